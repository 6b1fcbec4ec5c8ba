#!/usr/bin/env bash
# Draws the applet icon (a fax page with an arrow towards a server) and writes Tolvanepanel.ico with
# 48, 32 and 16 pixel images in 24-bit, 8-bit and 4-bit colour and a 48 pixel two-colour image.
# Run by hand when the drawing changes; the build uses the committed .ico.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

convert -size 48x48 xc:'#1f4e9c' \
  -fill white -stroke '#0b2247' -strokewidth 1 -draw 'rectangle 6,4 30,43' \
  -stroke '#5a6f95' -draw 'line 10,12 26,12' -draw 'line 10,18 26,18' -draw 'line 10,24 26,24' \
  -draw 'line 10,30 22,30' \
  -fill '#f5b400' -stroke '#7a5a00' -draw 'polygon 28,20 38,20 38,14 46,26 38,38 38,32 28,32' \
  "$tmp/base.png"

frames=()
for size in 48 32 16; do
  convert "$tmp/base.png" -resize ${size}x${size} -alpha off -type TrueColor "BMP3:$tmp/t$size.bmp"
  convert "$tmp/base.png" -resize ${size}x${size} -alpha off -colors 256 -type Palette "BMP3:$tmp/p$size.bmp"
  convert "$tmp/base.png" -resize ${size}x${size} -alpha off -colors 16 -type Palette "BMP3:$tmp/s$size.bmp"
  frames+=("$tmp/t$size.bmp" "$tmp/p$size.bmp" "$tmp/s$size.bmp")
done
convert "$tmp/base.png" -alpha off -colorspace Gray -threshold 55% -type Bilevel "BMP3:$tmp/m48.bmp"
frames+=("$tmp/m48.bmp")
convert "${frames[@]}" Tolvanepanel.ico
# ImageMagick writes the true-colour images with 32 bits per pixel; they are kept at 24 bits (the alpha byte
# dropped, the AND mask kept).
python3 - Tolvanepanel.ico <<'PYTHON'
import struct, sys
path = sys.argv[1]
d = open(path, 'rb').read()
count = struct.unpack('<H', d[4:6])[0]
entries, images = [], []
for i in range(count):
    w, h, c, r, planes, bits, size, offset = struct.unpack('<BBBBHHII', d[6 + 16 * i:22 + 16 * i])
    image = d[offset:offset + size]
    if bits == 32:
        header = list(struct.unpack('<IiiHHIIiiII', image[:40]))
        width, height = header[1], header[2] // 2
        stride = width * 4
        pixels = image[40:40 + stride * height]
        rows = []
        for y in range(height):
            row = pixels[y * stride:(y + 1) * stride]
            bgr = b''.join(row[x * 4:x * 4 + 3] for x in range(width))
            rows.append(bgr + b'\0' * (-len(bgr) % 4))
        header[4] = 24
        header[6] = sum(len(r) for r in rows)
        image = struct.pack('<IiiHHIIiiII', *header) + b''.join(rows) + image[40 + stride * height:]
        bits = 24
    entries.append([w, h, c, r, planes, bits, len(image)])
    images.append(image)
out = bytearray(d[:6])
offset = 6 + 16 * count
for e, image in zip(entries, images):
    out += struct.pack('<BBBBHHII', *e, offset)
    offset += len(image)
for image in images:
    out += image
open(path, 'wb').write(bytes(out))
PYTHON
