#pragma once

// The pictures every picture benchmark uses, and the paired-ratio summary
// every benchmark prints.

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace bench {

// Smooth shading with fine texture and a little noise, so that a JPEG of it
// carries about as much entropy-coded data as a real photo of its size.
inline QImage photoLike(int width = 6000, int height = 4000)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 noise = 12345;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 27) - 16;
            const int texture = ((x / 7) ^ (y / 5)) & 31;
            line[x] = qRgb(qBound(0, 40 + x * 170 / width + texture + grain, 255),
                           qBound(0, 60 + y * 150 / height - texture / 2 + grain, 255),
                           qBound(0, 200 - (x + y) * 150 / (width + height) + texture + grain, 255));
        }
    }
    return image;
}

// A 16-bit RGBA picture of smooth shading and fading alpha, as a scan or a
// render keeps in 16 bits, which compresses to a file within the size limit
// even at the largest size the memory budget allows.
inline QImage deepShading(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = QRgba64::fromRgba64(quint16(x * 65535LL / width), quint16(y * 65535LL / height),
                                          quint16(40000 - (x + y) * 30000LL / (width + height)),
                                          quint16(65535 - y * 20000LL / height));
    }
    return image;
}

// What a screen looks like: flat window panels with title bars, borders,
// rows of antialiased text, a few icons with gradients, on a plain desktop.
inline QImage screenshotLike(int width = 6000, int height = 4000)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x3a, 0x6e, 0xa5));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    painter.setFont(font);
    quint32 seed = 777;
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(range));
    };
    const QString words = QStringLiteral(
        "File Edit View Insert Format Tools Window Help Open Save Close Picture Menu Caption Enabled Visible "
        "Checked Shortcut Index Name Properties Project Form1 Command1 Text1 Label1 Picture1 ");
    for (int panel = 0; panel < 24; ++panel) {
        const QRect frame(next(width - 1200), next(height - 900), 600 + next(1800), 400 + next(1400));
        painter.fillRect(frame, QColor(0xf0, 0xf0, 0xf0));
        painter.setPen(QColor(0x80, 0x80, 0x80));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        const QRect title(frame.left() + 1, frame.top() + 1, frame.width() - 2, 22);
        QLinearGradient gradient(title.topLeft(), title.topRight());
        gradient.setColorAt(0, QColor(0x00, 0x00, 0x80));
        gradient.setColorAt(1, QColor(0x10, 0x84, 0xd0));
        painter.fillRect(title, gradient);
        painter.setPen(Qt::white);
        painter.drawText(title.adjusted(6, 0, 0, 0), Qt::AlignVCenter, words.mid(next(80), 24));
        painter.setPen(Qt::black);
        for (int y = frame.top() + 40; y < frame.bottom() - 20; y += 20) {
            const int start = next(words.size() - 60);
            painter.drawText(frame.left() + 10, y, words.mid(start, 20 + next(40)));
        }
        for (int icon = 0; icon < 3; ++icon) {
            const QRect box(frame.left() + 20 + icon * 60, frame.bottom() - 70, 48, 48);
            QRadialGradient shine(box.center(), 30);
            shine.setColorAt(0, QColor(0xff, 0xe0, 0x80));
            shine.setColorAt(1, QColor(0xc0, 0x60, 0x20));
            painter.fillRect(box, shine);
        }
    }
    return image;
}

// Writes `image` as a GIF of 256 colours (3 bits of red and green, 2 of
// blue), its pixels as LZW codes that are all single pixels: a clear code
// every 254 pixels keeps the codes 9 bits wide. Quick to write at any size,
// as ImageMagick is not above 128 megapixels here, and as costly to decode
// per pixel as a GIF of a photo.
inline bool writeGif(const QString &path, const QImage &image)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray head("GIF89a", 6);
    const auto le16 = [](int value) { return QByteArray(1, char(value & 0xFF)) + char(value >> 8); };
    head += le16(image.width()) + le16(image.height()) + QByteArray("\xF7\0\0", 3);
    for (int i = 0; i < 256; ++i)
        head += QByteArray(1, char((i >> 5) * 255 / 7)) + char(((i >> 2) & 7) * 255 / 7) + char((i & 3) * 255 / 3);
    head += QByteArray("\x2C\0\0\0\0", 5) + le16(image.width()) + le16(image.height()) + QByteArray("\0\x08", 2);
    file.write(head);
    QByteArray out;
    out.reserve(1 << 20);
    QByteArray block;
    quint32 bits = 0;
    int count = 0;
    const auto code = [&](int value) {
        bits |= quint32(value) << count;
        count += 9;
        while (count >= 8) {
            block += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
            if (block.size() == 255) {
                out += char(255);
                out += block;
                block.clear();
            }
        }
    };
    int sinceClear = 0;
    code(256);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            code((qRed(line[x]) >> 5) << 5 | (qGreen(line[x]) >> 5) << 2 | qBlue(line[x]) >> 6);
            if (++sinceClear == 254) {
                code(256);
                sinceClear = 0;
            }
        }
        if (out.size() > (1 << 20) - 512) {
            file.write(out);
            out.clear();
        }
    }
    code(257);
    if (count > 0)
        block += char(bits & 0xFF);
    if (!block.isEmpty()) {
        out += char(block.size());
        out += block;
    }
    out += QByteArray("\0;", 2);
    return file.write(out) == out.size();
}

// A figure measured against an anchor, round by round. Within a round the
// two run one after the other, which goes first alternating from round to
// round, and the figure is the median of the rounds' ratios: a machine that
// slows down during the run slows both sides of a round alike.
struct Paired {
    std::vector<double> ours;
    std::vector<double> anchor;

    // Whether ours goes first in round `round`.
    static bool oursFirst(int round) { return round % 2 == 0; }

    void add(double oursValue, double anchorValue)
    {
        ours.push_back(oursValue);
        anchor.push_back(anchorValue);
    }

    static double median(std::vector<double> values)
    {
        if (values.empty())
            return NAN;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    std::vector<double> ratios() const
    {
        std::vector<double> result;
        for (size_t i = 0; i < std::min(ours.size(), anchor.size()); ++i)
            result.push_back(ours[i] / anchor[i]);
        return result;
    }

    // The ratios' spread as "min-max".
    QString spread() const
    {
        const std::vector<double> all = ratios();
        if (all.empty())
            return QStringLiteral("-");
        const auto [low, high] = std::minmax_element(all.begin(), all.end());
        return QStringLiteral("%1-%2").arg(*low, 0, 'f', 2).arg(*high, 0, 'f', 2);
    }

    // Every value of each side on stderr, then the table line on stdout:
    // figure | ours | anchor | ratio | spread | goal.
    void print(const char *figure, const char *unit, double goal) const
    {
        const auto all = [](const char *what, const std::vector<double> &values) {
            std::fprintf(stderr, "  %s:", what);
            for (const double value : values)
                std::fprintf(stderr, " %.2f", value);
            std::fprintf(stderr, "\n");
        };
        std::fprintf(stderr, "%s (%s)\n", figure, unit);
        all("ours", ours);
        all("anchor", anchor);
        all("ratio", ratios());
        const double ratio = median(ratios());
        std::printf("%s, %s | %.1f | %.1f | %.2f | %s | <= %.2f (%s)\n", figure, unit, median(ours), median(anchor),
                    ratio, qPrintable(spread()), goal, ratio <= goal ? "met" : "MISSED");
        std::fflush(stdout);
    }
};

} // namespace bench
