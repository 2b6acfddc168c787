"""Pictures for the tests: PNG made and read without other libraries, JPEG sizes, and the sample pictures of drive E."""

import os
import shutil
import struct
import subprocess
import zlib


SAMPLE_NAMES = ("qdh_nr_x.jpg", "sstg_x.jpg")

# Sizes of the pictures made up when the sample files are still empty.
_STAND_IN_SIZES = {"qdh_nr_x.jpg": (150, 200), "sstg_x.jpg": (120, 90)}

def png_size(data):
    """The width and height in the IHDR chunk of PNG `data`."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"not a PNG: {data[:16]!r}")
    return struct.unpack(">II", data[16:24])


def make_png(width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is the (r, g, b) of pixel(x, y)."""
    rows = b"".join(
        b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def png_pixels(data):
    """Decodes an 8-bit, non-interlaced RGB or RGBA PNG into rows of (r, g, b, a)."""
    width, height = png_size(data)
    depth, colour_type, _, _, interlace = struct.unpack(">BBBBB", data[24:29])
    if depth != 8 or colour_type not in (2, 6) or interlace:
        raise AssertionError(f"PNG layout not handled here: depth {depth}, "
                             f"colour type {colour_type}, interlace {interlace}")
    channels = 3 if colour_type == 2 else 4
    compressed, pos = b"", 8
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IDAT":
            compressed += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(compressed)
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                best = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + best) & 0xFF
        rows.append([tuple(line[x * channels:(x + 1) * channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
        previous = line
    return rows


def jpeg_size(path):
    """The width and height in the frame header of the JPEG file at `path`."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"\xff\xd8":
        raise AssertionError(f"{path} is not a JPEG file")
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            pos += 1
            continue
        marker = data[pos + 1]
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7 or marker == 0xFF:
            pos += 1 if marker == 0xFF else 2
            continue
        length = struct.unpack(">H", data[pos + 2:pos + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[pos + 5:pos + 9])
            return width, height
        pos += 2 + length
    raise AssertionError(f"no frame header in {path}")


def prepare_drive_e(root):
    """Makes `root` the E: drive: the two sample pictures in its VB folder.

    The pictures come from $MENUDESIGN_SAMPLES (directly or from its VB
    folder); while a sample is missing or empty, ImageMagick draws a stand-in.
    """
    samples = os.environ.get("MENUDESIGN_SAMPLES", "")
    folder = os.path.join(root, "VB")
    os.makedirs(folder, exist_ok=True)
    for name in SAMPLE_NAMES:
        target = os.path.join(folder, name)
        for source in (os.path.join(samples, "VB", name), os.path.join(samples, name)):
            if samples and os.path.isfile(source) and os.path.getsize(source) > 0:
                shutil.copyfile(source, target)
                break
        else:
            width, height = _STAND_IN_SIZES[name]
            subprocess.run(["convert", "-size", f"{width}x{height}", "gradient:red-blue",
                            "-quality", "90", target], check=True, timeout=30,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return root
