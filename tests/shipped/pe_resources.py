#!/usr/bin/env python3
"""Prints the string-table entries and version strings of a PE file, one per line:
  string <id> <language hex> <text>
  version <language hex> <key> <value>
"""
import re
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    coff = pe + 4
    sections, = struct.unpack_from("<H", data, coff + 2)
    optional_size, = struct.unpack_from("<H", data, coff + 16)
    optional = coff + 20
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (96 if magic == 0x10B else 112)
    resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        _, vsize, vaddr, rawsize, rawptr = struct.unpack_from("<8sIIII", data, table + 40 * i)
        spans.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in spans:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        sys.exit("RVA outside every section")

    base = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield name, target

    for type_id, type_dir in entries(0):
        for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
            for lang, leaf in entries(name_dir & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                blob = data[offset(rva):offset(rva) + size]
                if type_id == 6:
                    pos = 0
                    for index in range(16):
                        length, = struct.unpack_from("<H", blob, pos)
                        text = blob[pos + 2:pos + 2 + 2 * length].decode("utf-16-le")
                        pos += 2 + 2 * length
                        if length:
                            print("string %d %04x %s" % ((name_id - 1) * 16 + index, lang, text))
                elif type_id == 16:
                    text = blob.decode("utf-16-le", errors="replace")
                    for key in ("ProductName", "ProductVersion", "FileVersion"):
                        match = re.search(key + "\0+([^\0]+)", text)
                        if match:
                            print("version %04x %s %s" % (lang, key, match.group(1)))


if __name__ == "__main__":
    main(sys.argv[1])
