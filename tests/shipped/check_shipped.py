#!/usr/bin/env python3
"""Checks the shipped folder as a Windows engineer would before release, without running anything:
the folder holds the three shipped binaries and nothing else, each is stripped with its debug information
beside it (bin/.debug, found through the binary's debug link), the test programs' copies are the same
bytes, every imported function is one that Windows 2000 has (the committed list), and the launcher imports
only libraries that Windows without Windows Installer has too.

    check_shipped.py <arch> <shipped folder> <test-programs folder> <imports list>
"""
import os
import re
import subprocess
import sys

SHIPPED = ["Tolvane.dll", "Tolvanepanel.cpl", "Tolvanestart.exe"]

# The launcher's checks must run, and tell the user what is missing, on every Windows that can start a
# 32-bit program, those without Windows Installer included (Windows 95, 98, NT 4.0): it imports only the
# system's own libraries and the C runtime, and reaches everything else (msi.dll above all) while it runs.
LAUNCHER = "Tolvanestart.exe"
LAUNCHER_DLLS = {"kernel32.dll", "user32.dll", "advapi32.dll", "shell32.dll", "msvcrt.dll"}

failures = []


def fail(text):
    failures.append(text)


def objdump(arch, *args):
    return subprocess.run([f"{arch}-w64-mingw32-objdump", *args], check=True, capture_output=True,
                          text=True).stdout


def sections(arch, path):
    return re.findall(r"^\s*\d+\s+(\S+)\s", objdump(arch, "-h", path), re.M)


def imports(arch, path):
    """(dll, function) for every import; an import by ordinal is reported as the function '#ordinal'."""
    found, dll = [], None
    for line in objdump(arch, "-p", path).splitlines():
        m = re.match(r"^\s*DLL Name:\s*(\S+)", line)
        if m:
            dll = m.group(1).lower()
            continue
        if dll is None:
            continue
        m = re.match(r"^\t[0-9a-f]+\t\s*(\d+)\s+(\S+)\s*$", line)
        if m:
            found.append((dll, m.group(2)))
            continue
        m = re.match(r"^\t[0-9a-f]+\t\s*<none>\s+([0-9a-f]+)", line)
        if m:
            found.append((dll, "#" + m.group(1)))
            continue
        if not line.strip():
            dll = None
    return found


def debug_link(arch, path):
    dump = objdump(arch, "-s", "-j", ".gnu_debuglink", path)
    text = "".join(bytes.fromhex("".join(m.group(1).split())).decode("latin-1")
                   for m in re.finditer(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", dump, re.M))
    return text.split("\0", 1)[0]


def main():
    arch, shipped_dir, test_dir, list_file = sys.argv[1:5]
    allowed = set()
    with open(list_file, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                dll, function = line.split()
                allowed.add((dll.lower(), function))

    present = sorted(name for name in os.listdir(shipped_dir) if name != ".debug")
    if present != sorted(SHIPPED):
        fail(f"{shipped_dir} holds {present}, not only {SHIPPED}")

    for name in SHIPPED:
        path = os.path.join(shipped_dir, name)
        if not os.path.isfile(path):
            fail(f"{name} missing")
            continue
        names = sections(arch, path)
        if any(s.startswith(".debug") for s in names):
            fail(f"{name} is not stripped: {[s for s in names if s.startswith('.debug')]}")
        if ".gnu_debuglink" not in names:
            fail(f"{name} has no debug link")
        else:
            link = debug_link(arch, path)
            debug_file = os.path.join(shipped_dir, ".debug", link)
            if link != name + ".debug" or not os.path.isfile(debug_file):
                fail(f"{name} links to '{link}', which is not in {shipped_dir}/.debug")
            elif ".debug_info" not in sections(arch, debug_file):
                fail(f"{debug_file} holds no debug information")
        copy = os.path.join(test_dir, name)
        with open(path, "rb") as a, open(copy, "rb") as b:
            if a.read() != b.read():
                fail(f"{copy} differs from the shipped {path}")
        found = imports(arch, path)
        for dll, function in found:
            if (dll, function) not in allowed:
                fail(f"{name} imports {dll} {function}, which is not on the Windows 2000 list")
        if name == LAUNCHER:
            extra = sorted({dll for dll, _ in found} - LAUNCHER_DLLS)
            if extra:
                fail(f"{name} imports {extra}: Windows without them would refuse to start it")

    for text in failures:
        print("FAIL:", text)
    if failures:
        return 1
    print("ok:", ", ".join(SHIPPED))
    return 0


if __name__ == "__main__":
    sys.exit(main())
