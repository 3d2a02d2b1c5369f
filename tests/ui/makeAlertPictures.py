# Writes the two picture fixtures of the progress alert tests: a 32x32 picture with alpha
# (its resource is the exact 4136 bytes the alert draws) and a 24-bit one of another size.
import struct, sys

def bmp(path, bits):
    w = h = 32
    row = w * bits // 8
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            if bits == 32:
                pixels += bytes((0, 0, 255, 255))  # opaque red (B, G, R, A)
            else:
                pixels += bytes((0, 0, 255))
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, 0, len(pixels), 0, 0, 0, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, 'wb') as f:
        f.write(head + info + pixels)

bmp(sys.argv[1], 32)
bmp(sys.argv[2], 24)
