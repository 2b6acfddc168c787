/*
 * Supplies sample pictures, fixed stream settings and the means to check a PNG from outside. The
 * pictures come from plain formulas, a fixed-seed generator or QPainter, and are handed to
 * PngStream::start(), often with settings from forced(). The finished file goes through runTool()
 * to an outside decoder, whose output is compared with rgbaOf() of the source. waitForMore() lets
 * a test follow a stream while it is still being written.
 */
#pragma once

// Pictures and helpers shared by the PNG stream's tests.

#include "platform/backend/png/png_stream.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>

// Waits, on any thread, until more than `have` bytes of `stream` are ready,
// it is done or failed, or `timeoutMs` passed; returns the bytes ready.
inline qsizetype waitForMore(const platform::PngStream &stream, qsizetype have, int timeoutMs)
{
    // The steady clock does not jump when the system time is changed, so the limit holds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Being done or failed ends the wait as well, since no more bytes will come; otherwise a
    // caller would sit out the full time.
    while (stream.bytesReadyUpTo() <= have && !stream.isDone() && !stream.hasFailed()
           && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The count is read again and may be no more than `have` after a timeout or a failure, so
    // callers compare it themselves.
    return stream.bytesReadyUpTo();
}
#include <new>
#include <stdexcept>
#include <vector>


using platform::PngStream;

namespace png_test {

// Parses the PNG's chunks, checks every CRC, inflates the IDATs as one zlib
// stream (which checks its Adler-32 and that nothing follows it), undoes
// every filter and prints the pixels as RGBA bytes.
const char *const kPythonDecoder = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat, header, ended = 8, b'', None, False
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc, = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
    assert zlib.crc32(kind + body) == crc, 'bad CRC'
    if kind == b'IHDR': header = struct.unpack('>IIBBBBB', body)
    elif kind == b'IDAT': idat += body
    elif kind == b'IEND': ended = True
    pos += 12 + length
assert ended and pos == len(data)
width, height, depth, colour, _, _, interlace = header
assert depth == 8 and interlace == 0
channels = {2: 3, 6: 4}[colour]
inflater = zlib.decompressobj()
raw = inflater.decompress(idat) + inflater.flush()
assert inflater.eof and not inflater.unused_data, 'the zlib stream does not end where the IDATs do'
stride = width * channels
assert len(raw) == height * (1 + stride)
out, previous = bytearray(), bytearray(stride)
for y in range(height):
    kind, line = raw[y * (1 + stride)], bytearray(raw[y * (1 + stride) + 1:(y + 1) * (1 + stride)])
    for i in range(stride):
        a = line[i - channels] if i >= channels else 0
        b, c = previous[i], previous[i - channels] if i >= channels else 0
        if kind == 1: line[i] = (line[i] + a) & 255
        elif kind == 2: line[i] = (line[i] + b) & 255
        elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        else: assert kind == 0, 'unknown filter'
    previous = line
    for x in range(width):
        px = line[x * channels:(x + 1) * channels]
        out += px if channels == 4 else px + b'\xff'
sys.stdout.buffer.write(out)
)";

// Smooth ramps with grain on top, which leaves a compressor little to gain. The same size gives
// the same picture each time.
QImage photoLike(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 noise = 99;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The top 4 bits, so the grain runs from 0 to 15.
            const int grain = int(noise >> 28);
            // The mask keeps each channel in a byte, also below zero: in row 0 a grain of 15 gives
            // -15 & 255 = 241 for green.
            image.setPixel(x, y, qRgb((x * 3 + grain) & 255, (y * 5 - grain) & 255, (x + y + grain * 7) & 255));
        }
    }
    return image;
}

// Large flat areas and repeated lines of text, which compress well. The text is drawn with the
// default font, so exact pixels can differ between machines and tests should not rely on them.
QImage screenshotLike(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x3a, 0x6e, 0xa5));
    QPainter painter(&image);
    painter.fillRect(QRect(10, 10, width / 2, height / 2), QColor(0xf0, 0xf0, 0xf0));
    painter.fillRect(QRect(11, 11, width / 2 - 2, 18), QColor(0, 0, 0x80));
    painter.setPen(Qt::black);
    for (int y = 40; y < height; y += 16)
        painter.drawText(14, y, QStringLiteral("File Edit View Caption Picture1"));
    // The painter must be finished before the image is converted.
    painter.end();
    return image.convertToFormat(QImage::Format_RGB32);
}

// Colour and alpha vary independently. Alpha is 0 along the first row and column, yet the straight
// format keeps the colour there: pixel (3, 0) is red 27, green 0, blue 3, alpha 0. An encoder that
// cleared hidden colours would fail the comparison.
QImage withAlpha(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 9 & 255, y * 13 & 255, (x ^ y) & 255, (x * y) & 255));
    return image;
}

// What a decoder must see: straight (not premultiplied) RGBA bytes.
QByteArray rgbaOf(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray bytes;
    // Takes width * 4 bytes from each row, so padding at the end of a scan line could not get in.
    for (int y = 0; y < rgba.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(rgba.constScanLine(y)), rgba.width() * 4);
    return bytes;
}

// Runs a program to its end and returns its standard output, or nothing if it could not start,
// took over 60 seconds, crashed or returned an error code. Callers notice the failure because they
// expect a picture's bytes.
QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Error messages go to the test's own error output, and stay out of the returned pixels.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    // Exit status and code mean something after the process has finished, so the wait comes first.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// Builds settings with a given choice, so a test does not depend on what the stream would pick.
// Level 0 stands for stored strips in the tests' rows; the storedShare argument mixes stored
// strips into a compressed file.
PngStream::Options forced(PngStream::Filter filter, int level, int stripRows, double storedShare = 0)
{
    PngStream::Options options;
    options.choice = PngStream::Choice{filter, level, storedShare};
    options.stripRows = stripRows;
    options.threads = 4;
    return options;
}

} // namespace

// Lets a QVariant hold these options, which the test tables need for their columns. The macro has
// to stand outside any namespace and before the first use of such a column.
Q_DECLARE_METATYPE(PngStream::Options)
