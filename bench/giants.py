"""Giant picture files for bench/picture-memory, made with zlib alone (no
image library): palette, 16-bit and interlaced PNGs, an animated GIF,
progressive and CMYK JPEGs, each of one colour (the JPEGs' scans code every
block by its DC alone, the GIF's codes stay 9 bits wide)."""
import struct
import zlib


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def _png(width, height, depth, colour_type, rows, extra=b"", interlace=0):
    """rows: (row bytes without the filter byte, count) pairs, in file order."""
    z = zlib.compressobj(6)
    parts = []
    for row, count in rows:
        line = b"\0" + row
        block = line * max(1, (1 << 20) // len(line))
        per = len(block) // len(line)
        while count >= per:
            parts.append(z.compress(block))
            count -= per
        if count:
            parts.append(z.compress(line * count))
    parts.append(z.flush())
    data = b"".join(parts)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    idat = b"".join(_chunk(b"IDAT", data[i:i + (1 << 24)]) for i in range(0, len(data), 1 << 24))
    return b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", ihdr) + extra + idat + _chunk(b"IEND", b"")


def palette_png(width, height, rgb):
    """8-bit indexed: every pixel index 0 of a 256-colour palette."""
    palette = bytes(rgb) + bytes(255 * 3)
    return _png(width, height, 8, 3, [(bytes(width), height)], _chunk(b"PLTE", palette))


def png16(width, height, rgb):
    """16 bits a channel, RGB."""
    pixel = b"".join(struct.pack(">H", c * 257) for c in rgb)
    return _png(width, height, 16, 2, [(pixel * width, height)])


def interlaced_png(width, height, rgba):
    """Adam7-interlaced RGBA, 8 bits a channel."""
    passes = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
    rows = []
    for x0, y0, dx, dy in passes:
        w = (width - x0 + dx - 1) // dx if width > x0 else 0
        h = (height - y0 + dy - 1) // dy if height > y0 else 0
        if w and h:
            rows.append((bytes(rgba) * w, h))
    return _png(width, height, 8, 6, rows, interlace=1)


def _pack9(codes):
    """LZW codes of 9 bits each, least significant bit first, the last byte
    filled with zeros."""
    acc = bits = 0
    out = bytearray()
    for c in codes:
        acc |= c << bits
        bits += 9
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def animated_gif(width, height, frames):
    """frames: one RGB colour each, the whole screen; 9-bit codes, a clear code every 254 pixels."""
    palette = b"".join(bytes(c) for c in frames) + bytes(3 * (256 - len(frames)))
    out = [b"GIF89a", struct.pack("<HHBBB", width, height, 0xF7, 0, 0), palette,
           b"!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"]
    pixels = width * height
    for index in range(len(frames)):
        # One run: the clear code (256) and 254 codes of the index, 9 bits
        # each; eight runs end on a byte.
        unit = _pack9(([256] + [index] * 254) * 8)
        runs, rest = divmod(pixels, 254)
        stream = unit * (runs // 8)
        tail = [256] + [index] * 254
        tail = tail * (runs % 8) + ([256] + [index] * rest if rest else []) + [257]
        stream += _pack9(tail)
        blocks = b"".join(bytes([len(stream[i:i + 255])]) + stream[i:i + 255] for i in range(0, len(stream), 255))
        out += [b"!\xf9\x04\x04\x32\x00\x00\x00", b",", struct.pack("<HHHHB", 0, 0, width, height, 0), b"\x08",
                blocks, b"\x00"]
    out.append(b";")
    return b"".join(out)


def _category(v):
    v = abs(v)
    n = 0
    while v:
        n += 1
        v >>= 1
    return n


def _segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def jpeg(width, height, samples, progressive=False):
    """samples: one 8-bit value a component (3: YCbCr, 4: CMYK with the
    Adobe marker); width and height multiples of 8."""
    n = len(samples)
    dcs = [8 * (s - 128) for s in samples]  # the DC of a flat block, quantised by 1
    cats = sorted({_category(d) for d in dcs} - {0})
    # DC table: category 0 '0', the first blocks' categories 4 bits each;
    # AC table: EOB '0' (and ZRL '10' so that the table has two codes).
    dc_bits = [1, 0, 0, len(cats)] + [0] * 12
    dht = (bytes([0x00]) + bytes(dc_bits) + bytes([0] + cats) +
           bytes([0x10]) + bytes([1, 1] + [0] * 14) + bytes([0x00, 0xF0]))
    dc_codes = {0: (0, 1)}
    for i, c in enumerate(cats):
        dc_codes[c] = (8 + i, 4)

    def first_bits(with_ac):
        bits = []
        for d in dcs:
            c = _category(d)
            code, length = dc_codes[c]
            bits += [(code >> (length - 1 - k)) & 1 for k in range(length)]
            if c:
                v = d if d > 0 else d + (1 << c) - 1
                bits += [(v >> (c - 1 - k)) & 1 for k in range(c)]
            if with_ac:
                bits.append(0)
        return bits

    def scan(bits_first, zeros):
        """Entropy-coded bytes: the first MCU's bits, then zeros bits of 0, padded with ones."""
        total_bits = len(bits_first) + zeros
        head = bytearray()
        acc = 0
        for i, b in enumerate(bits_first):
            acc = acc << 1 | b
            if i % 8 == 7:
                head.append(acc)
                acc = 0
        used = len(bits_first) % 8
        rest = total_bits - len(bits_first)
        # Complete the partial byte with zero bits of the rest.
        if used:
            take = min(8 - used, rest)
            acc <<= take
            rest -= take
            used += take
            if used == 8:
                head.append(acc)
                used = 0
                acc = 0
        body = bytes(rest // 8)
        rest %= 8
        tail = bytearray()
        if used:
            tail.append((acc << (8 - used)) | ((1 << (8 - used)) - 1))
        elif rest:
            tail.append((1 << (8 - rest)) - 1)
        out = bytes(head) + body + bytes(tail)
        return out.replace(b"\xff", b"\xff\x00")

    blocks = (width // 8) * (height // 8)
    out = [b"\xff\xd8"]
    if n == 4:
        out.append(_segment(0xEE, b"Adobe" + struct.pack(">HHHB", 100, 0, 0, 0)))
    out.append(_segment(0xDB, bytes([0]) + bytes([1] * 64)))
    sof = struct.pack(">BHHB", 8, height, width, n) + b"".join(bytes([i + 1, 0x11, 0]) for i in range(n))
    out.append(_segment(0xC2 if progressive else 0xC0, sof))
    out.append(_segment(0xC4, dht))
    if not progressive:
        sos = bytes([n]) + b"".join(bytes([i + 1, 0x00]) for i in range(n)) + bytes([0, 63, 0])
        out += [_segment(0xDA, sos), scan(first_bits(True), 2 * n * (blocks - 1))]
    else:
        sos = bytes([n]) + b"".join(bytes([i + 1, 0x00]) for i in range(n)) + bytes([0, 0, 0])
        out += [_segment(0xDA, sos), scan(first_bits(False), n * (blocks - 1))]
        for i in range(n):
            sos = bytes([1, i + 1, 0x00, 1, 63, 0])
            out += [_segment(0xDA, sos), scan([0], blocks - 1)]
    out.append(b"\xff\xd9")
    return b"".join(out)
