// Text of 1 to 500 MB put into a text box as Paste puts it (SelText), on
// one line and in lines, against the same text put into a plain
// QPlainTextEdit with insertPlainText, as Qt's own paste does.
//
// Each measurement runs in a fresh process of its own (this program
// started again with --child), so that no round inherits another's glyph
// caches or heap, and a crash of Qt's layout ends only that process. The
// child makes the text, shows a 640x480 edit, lowers its peak RSS to its
// present RSS (5 into /proc/self/clear_refs), and times the call until the
// first frame painted after it; the peak figure is how far VmHWM rose over
// that. Ours then reads the text back and checks it is the same.
//
// Rounds alternate which goes first; figures are medians of the rounds'
// ratios. The anchor is reported as crashed, or as having failed to lay
// the text out (Qt shows a line of more than about 68 million characters
// as one empty line), where it does; it is not run where it would need
// more than about 3 GB.
//
// Usage: bench_text_sizes [rounds, default 3]

#include "platform/backend/widgets/text_box.h"
#include "platform/runtime_error.h"

#include "process_status.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextBlock>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr double kTimeGoal = 1.15;
constexpr double kMemoryGoal = 1.0;
constexpr qint64 kSizes[] = {1, 10, 100, 140, 150, 250, 500};

enum class Shape { OneLine, Lines };

// `megabytes` million bytes of UTF-8: printable ASCII with one character
// in 64 of two, three or four bytes; in lines, lines of 0 to 120
// characters ended by runs of CR LF, LF and lone CR.
QString makeText(qint64 megabytes, Shape shape)
{
    const qint64 bytes = megabytes * 1000 * 1000;
    QString text(bytes, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    char16_t *const start = out;
    quint32 seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    qint64 used = 0;
    qint64 lineLeft = shape == Shape::Lines ? 40 : bytes;
    int kind = 0;
    int kindLeft = 0;
    while (used + 4 <= bytes) {
        if (lineLeft-- <= 0) {
            if (kindLeft-- <= 0) {
                kind = int(next() % 3);
                kindLeft = int(next() % 200);
            }
            if (kind == 0) {
                *out++ = u'\r';
                ++used;
            }
            *out++ = kind == 2 ? u'\r' : u'\n';
            ++used;
            lineLeft = next() % 121;
            continue;
        }
        switch (next() % 64) {
        case 0:
            *out++ = 0xD83D; // U+1F600
            *out++ = 0xDE00;
            used += 4;
            break;
        case 1:
            *out++ = u'中';
            used += 3;
            break;
        case 2:
            *out++ = u'é';
            used += 2;
            break;
        default:
            *out++ = char16_t(u'!' + next() % 94);
            ++used;
        }
    }
    for (; used < bytes; ++used)
        *out++ = u'.';
    text.resize(out - start);
    return text;
}

void resetPeak()
{
    if (FILE *file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

template <typename Edit>
class Watched : public Edit {
public:
    bool painted = false;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        Edit::paintEvent(event);
        painted = true;
    }
};

template <typename Edit>
void waitForFrame(QApplication &app, Watched<Edit> &edit)
{
    edit.painted = false;
    edit.viewport()->update();
    while (!edit.painted)
        app.processEvents(QEventLoop::AllEvents, 5);
}

// The child: one measurement, printed as "<status> <ms> <peak MB>".
int child(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool ours = std::strcmp(argv[2], "ours") == 0;
    const qint64 megabytes = std::atoll(argv[3]);
    const Shape shape = std::strcmp(argv[4], "lines") == 0 ? Shape::Lines : Shape::OneLine;
    const QString text = makeText(megabytes, shape);
    auto run = [&](auto &edit, const std::function<bool()> &put) {
        edit.resize(640, 480);
        edit.show();
        waitForFrame(app, edit);
        resetPeak();
        const qint64 base = statusKb("VmRSS");
        QElapsedTimer timer;
        timer.start();
        const bool taken = put();
        waitForFrame(app, edit);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        const double peak = double(statusKb("VmHWM") - base) * 1024 / 1e6;
        return std::tuple(taken, ms, peak);
    };
    if (ours) {
        Watched<platform::TextBox> box;
        const auto [taken, ms, peak] = run(box, [&] {
            try {
                box.setSelText(text);
                return true;
            } catch (const platform::RuntimeError &) {
                return false;
            }
        });
        const char *status = !taken ? "refused" : box.text() == text ? "exact" : "different";
        std::printf("%s %.1f %.1f\n", status, ms, peak);
    } else {
        Watched<QPlainTextEdit> edit;
        const auto [taken, ms, peak] = run(edit, [&] {
            edit.insertPlainText(text);
            return true;
        });
        // A layout that failed leaves the first line empty.
        const QTextBlock first = edit.document()->firstBlock();
        const bool laidOut = first.layout()->lineCount() > 0
            && (first.length() < 1000 || first.layout()->lineAt(0).textLength() > 0);
        std::printf("%s %.1f %.1f\n", taken && laidOut ? "shown" : "layout-failed", ms, peak);
    }
    return 0;
}

struct Result {
    QString status; // exact, refused, different, shown, layout-failed, crashed, not-run
    double ms = 0;
    double peakMb = 0;
};

Result measure(const char *self, bool ours, qint64 megabytes, Shape shape)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QString::fromLocal8Bit(self),
                  {QStringLiteral("--child"), ours ? QStringLiteral("ours") : QStringLiteral("qt"),
                   QString::number(megabytes), shape == Shape::Lines ? QStringLiteral("lines") : QStringLiteral("line")});
    if (!process.waitForFinished(600'000)) {
        process.kill();
        process.waitForFinished();
        return {QStringLiteral("timed-out")};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {QStringLiteral("crashed")};
    const QList<QByteArray> fields = process.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3)
        return {QStringLiteral("crashed")};
    return {QString::fromLatin1(fields[0]), fields[1].toDouble(), fields[2].toDouble()};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printLine(const QString &figure, const char *unit, const std::vector<double> &ours,
               const std::vector<double> &anchor, const QString &anchorNote, double goal)
{
    QString line = figure + QStringLiteral(", %1 | %2 | ").arg(QLatin1String(unit)).arg(median(ours), 0, 'f', 1);
    if (anchor.empty()) {
        line += anchorNote + QStringLiteral(" | - | - | <= %1 (no anchor)").arg(goal, 0, 'f', 2);
    } else {
        std::vector<double> ratios;
        for (size_t i = 0; i < std::min(ours.size(), anchor.size()); ++i)
            ratios.push_back(ours[i] / anchor[i]);
        const double ratio = median(ratios);
        line += QStringLiteral("%1 | %2 | %3-%4 | <= %5 (%6)")
                    .arg(median(anchor), 0, 'f', 1)
                    .arg(ratio, 0, 'f', 2)
                    .arg(*std::min_element(ratios.begin(), ratios.end()), 0, 'f', 2)
                    .arg(*std::max_element(ratios.begin(), ratios.end()), 0, 'f', 2)
                    .arg(goal, 0, 'f', 2)
                    .arg(ratio <= goal ? QStringLiteral("met") : QStringLiteral("MISSED"));
    }
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int parent(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    for (const qint64 megabytes : kSizes) {
        for (const Shape shape : {Shape::OneLine, Shape::Lines}) {
            const char *shapeName = shape == Shape::Lines ? "in lines" : "on one line";
            // Qt's own edit keeps some 350 bytes for each line besides the
            // text's UTF-16; at 500 MB in lines that is about 5 GB.
            const bool anchorRuns = megabytes < 500;
            std::vector<double> oursMs, oursPeak, anchorMs, anchorPeak;
            QString oursStatus, anchorStatus = anchorRuns ? QString() : QStringLiteral("not-run");
            const int count = megabytes >= 140 ? std::max(1, rounds / 2) : rounds;
            for (int round = 0; round < count; ++round) {
                for (int turn = 0; turn < 2; ++turn) {
                    const bool oursNow = (turn == 0) == (round % 2 == 0);
                    if (!oursNow && !anchorRuns)
                        continue;
                    const Result result = measure(argv[0], oursNow, megabytes, shape);
                    std::fprintf(stderr, "bench_text_sizes: %lld MB %s, %s: %s, %.1f ms, peak %.1f MB\n",
                                 qlonglong(megabytes), shapeName, oursNow ? "ours" : "QPlainTextEdit",
                                 qPrintable(result.status), result.ms, result.peakMb);
                    if (oursNow) {
                        oursStatus = result.status;
                        oursMs.push_back(result.ms);
                        oursPeak.push_back(result.peakMb);
                    } else {
                        anchorStatus = result.status;
                        if (result.status == u"shown") {
                            anchorMs.push_back(result.ms);
                            anchorPeak.push_back(result.peakMb);
                        }
                    }
                }
            }
            if (oursStatus == u"different") {
                std::fprintf(stderr, "bench_text_sizes: the text box changed %lld MB %s\n", qlonglong(megabytes),
                             shapeName);
                return 1;
            }
            const QString figure = QStringLiteral("%1 MB %2 into a text box (%3), to the first frame (anchor: "
                                                  "QPlainTextEdit::insertPlainText of the same text)")
                                       .arg(megabytes)
                                       .arg(QLatin1String(shapeName))
                                       .arg(oursStatus == u"refused" ? QStringLiteral("refused with a report")
                                                                     : QStringLiteral("reads back exactly"));
            const QString note = QStringLiteral("Qt: %1").arg(anchorStatus);
            printLine(figure, "ms", oursMs, anchorMs, note, kTimeGoal);
            printLine(figure + QStringLiteral(", peak RSS growth"), "MB", oursPeak, anchorPeak, note, kMemoryGoal);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 4 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    return parent(argc, argv);
}
