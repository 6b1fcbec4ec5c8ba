#!/usr/bin/env bash
# Installs the cross compilers, Wine (64-bit and 32-bit), the display and the fax/TIFF tools when they are
# missing, and makes 32-bit Wine runnable on machines whose kernel refuses i386 programs.
#
# Safe to run again at any time; after a reboot it only registers the i386 emulator again (the kernel
# forgets binfmt registrations).
set -euo pipefail
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
say() { echo "install-deps: $*"; }

updated=""
apt_update() { [ -n "$updated" ] || { $SUDO apt-get update -q >/dev/null; updated=1; }; }

# --- 1. The i386 architecture, so that Wine's 32-bit half can be installed.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  say "adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
fi

# --- 2. A user-mode i386 emulator. Bookworm's own QEMU 7.2 ignores MAP_FIXED_NOREPLACE and spends minutes
# per Wine start; the backports QEMU starts a 32-bit Wine process in well under a second. Backports are
# pinned low by Debian, so nothing else is taken from there.
backports=/etc/apt/sources.list.d/tolvane-bookworm-backports.sources
if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  say "adding the bookworm-backports suite (for QEMU's user-mode emulator)"
  mirror="$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/\?$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1)"
  [ -n "$mirror" ] || mirror="http://deb.debian.org/debian"
  printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" | $SUDO tee "$backports" >/dev/null
fi
qemu_ok() {
  installed qemu-user && [ -x /usr/libexec/qemu-binfmt/i386-binfmt-P ] &&
    dpkg --compare-versions "$(dpkg-query -W -f='${Version}' qemu-user)" ge 1:8
}
if ! qemu_ok; then
  say "installing qemu-user from bookworm-backports"
  apt_update
  if installed qemu-user-static; then $SUDO apt-get remove -y -q qemu-user-static >/dev/null; fi
  $SUDO apt-get install -y -q --no-install-recommends -t bookworm-backports qemu-user >/dev/null
fi

# --- 3. Register the emulator for i386 ELF programs (gone after every reboot).
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/tolvane-i386" ]; then
  say "registering QEMU's i386 emulator with binfmt_misc"
  # ELF, 32-bit, little-endian, version 1; type EXEC or DYN (the mask lets both through); machine 3.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":tolvane-i386:M::${magic}:${mask}:/usr/libexec/qemu-binfmt/i386-binfmt-P:POF" | $SUDO tee "$binfmt/register" >/dev/null
fi

# --- 4. Everything else. wine32:i386 comes after the emulator: its dependencies' scripts run i386 helpers.
pkgs=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 googletest cmake xvfb x11-apps
      imagemagick libtiff-tools ghostscript hylafax-server hylafax-client procps python3 iproute2 openssl strace)
missing=()
for p in "${pkgs[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  apt_update
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi
