#!/usr/bin/env python3
"""Writes the preview window's loading animation: twelve dots on a ring, the
bright one going round, as an endlessly looping GIF with a transparent
background. Usage: make_loading_gif.py OUT.gif"""
import math
import struct
import sys

SIZE = 48
FRAMES = 12
DELAY_CS = 8  # hundredths of a second per frame
# Index 0 is transparent; the others fade from the light dot to the dim ones.
PALETTE = [(0, 0, 0)] + [(int(255 - i * 20), int(255 - i * 20), int(255 - i * 20)) for i in range(8)]
while len(PALETTE) < 16:
    PALETTE.append((0, 0, 0))


def frame_pixels(step):
    pixels = bytearray(SIZE * SIZE)
    centre = (SIZE - 1) / 2
    for dot in range(FRAMES):
        age = (step - dot) % FRAMES
        shade = 1 + min(age, 7)
        angle = 2 * math.pi * dot / FRAMES
        cx = centre + 17 * math.sin(angle)
        cy = centre - 17 * math.cos(angle)
        radius = 4.2 - age * 0.18
        for y in range(int(cy - 6), int(cy + 7)):
            for x in range(int(cx - 6), int(cx + 7)):
                if 0 <= x < SIZE and 0 <= y < SIZE and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2:
                    pixels[y * SIZE + x] = shade
    return pixels


def lzw(pixels, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    bits = 0
    nbits = 0
    width = min_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table = {(i,): i for i in range(clear)}
    next_code = end + 1
    emit(clear)
    current = ()
    for p in pixels:
        candidate = current + (p,)
        if candidate in table:
            current = candidate
            continue
        emit(table[current])
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear)
            table = {(i,): i for i in range(clear)}
            next_code = end + 1
            width = min_size + 1
        current = (p,)
    if current:
        emit(table[current])
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def main():
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", SIZE, SIZE, 0xF3, 0, 0)  # global table of 16 colours
    for r, g, b in PALETTE:
        gif += bytes((r, g, b))
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for step in range(FRAMES):
        gif += b"\x21\xF9\x04" + struct.pack("<BHBB", 0x09, DELAY_CS, 0, 0)  # restore to background, transparent 0
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        gif += b"\x04" + sub_blocks(lzw(frame_pixels(step), 4))
    gif += b"\x3B"
    with open(sys.argv[1], "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main()
