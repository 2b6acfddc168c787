// Times 10 MiB of Chinese text with CR LF breaks going to and from other
// programs through the X clipboard, on an Xvfb of its own:
//  - served: xclip reads the text from our clipboard owner
//    (Clipboard::SetText), against xclip reading it from another xclip;
//  - pasted: the text taken from an xclip owner into a text box
//    (Clipboard::GetText, then TextBox::setSelText) to the box's first frame,
//    against the same text put into a plain QPlainTextEdit with
//    insertPlainText, as Qt's own paste does. The pasted text must come back
//    from the box with every break unchanged.
// Each round times both, which goes first alternating; each figure is the
// median of the rounds' ratios.
//
// Prints one table line per figure: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_text_clipboard [served runs] [pasted runs]

#include "pictures.h"

#include "platform/runtime.h"
#include "platform/clipboard.h"
#include "platform/backend/widgets/text_box.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype kTextBytes = 10 * 1024 * 1024;
constexpr double kServedGoal = 1.05;
constexpr double kPastedGoal = 1.15;

// Thrown on any failure, so that the X server and xclip processes are
// still stopped on the way out.
[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(what);
}

// An Xvfb on a display it picks itself, stopped when this goes away.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            fail("cannot make a pipe for Xvfb");
        m_pid = ::fork();
        if (m_pid < 0)
            fail("cannot start Xvfb");
        if (m_pid == 0) {
            ::close(pipeFds[0]);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen",
                     "0", "1280x1024x24", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string number;
        char ch = 0;
        while (::read(pipeFds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        ::close(pipeFds[0]);
        if (number.empty()) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            fail("Xvfb did not report its display");
        }
        m_display = ":" + number;
    }
    ~VirtualDisplay()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    const std::string &display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Lines of 4 to 60 common Chinese characters, with some full-width and
// ASCII punctuation, each ended by CR LF, until the UTF-8 form is 10 MiB.
QString chineseText()
{
    QString text;
    text.reserve(kTextBytes / 3 + 4096);
    quint32 seed = 2024;
    auto next = [&seed](quint32 range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    qsizetype bytes = 0;
    while (bytes < kTextBytes) {
        const quint32 length = 4 + next(57);
        for (quint32 i = 0; i < length && bytes < kTextBytes; ++i) {
            const quint32 pick = next(40);
            if (pick == 0) {
                text += u'，';
                bytes += 3;
            } else if (pick == 1) {
                text += u' ';
                bytes += 1;
            } else {
                text += QChar(char16_t(0x4E00 + next(0x5000)));
                bytes += 3;
            }
        }
        if (bytes + 2 <= kTextBytes) {
            text += u"\r\n";
            bytes += 2;
        } else {
            while (bytes < kTextBytes) {
                text += u'.';
                ++bytes;
            }
        }
    }
    return text;
}

void waitUntil(const std::function<bool()> &done, int timeoutMs, const char *what)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            fail(what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Runs `program` to its end while this process keeps serving its events,
// as a clipboard owner must; returns the milliseconds it took.
double runToEnd(const QString &program, const QStringList &arguments, const QString &outputFile)
{
    QProcess process;
    process.setStandardOutputFile(outputFile);
    process.setStandardErrorFile(QProcess::nullDevice());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        fail("xclip -o did not finish cleanly");
    return ms;
}

// An xclip serving `file` as the clipboard's UTF-8 text until it is stopped.
// Ours takes the clipboard first, so that losing it shows that xclip owns it.
std::unique_ptr<QProcess> startXclipOwner(const QString &file)
{
    platform::Clipboard::SetText(QStringLiteral("-"));
    waitUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5000,
              "could not take the clipboard");
    auto owner = std::make_unique<QProcess>();
    owner->setStandardOutputFile(QProcess::nullDevice());
    owner->setStandardErrorFile(QProcess::nullDevice());
    owner->start(QStringLiteral("xclip"), {QStringLiteral("-i"), QStringLiteral("-quiet"),
                                           QStringLiteral("-selection"), QStringLiteral("clipboard"), file});
    waitUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }, 10000,
              "xclip did not take the clipboard");
    return owner;
}

void stop(std::unique_ptr<QProcess> &process)
{
    process->kill();
    process->waitForFinished(5000);
    process.reset();
}

// A widget that notes when it has painted its viewport.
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
std::unique_ptr<Watched<Edit>> shownEdit()
{
    auto edit = std::make_unique<Watched<Edit>>();
    edit->resize(640, 480);
    edit->show();
    waitUntil([&] { return edit->painted; }, 10000, "the edit never painted");
    edit->painted = false;
    return edit;
}

template <typename Edit>
void waitForFrame(Watched<Edit> &edit)
{
    edit.viewport()->update();
    waitUntil([&] { return edit.painted; }, 120000, "no frame after the paste");
    QCoreApplication::processEvents();
}

// Each round ran both, one after the other, so ours[i] and anchor[i] pair.
void report(const char *figure, std::vector<double> &ours, std::vector<double> &anchor, double goal,
            const char *oursName, const char *anchorName)
{
    bench::Paired paired;
    for (size_t i = 0; i < std::min(ours.size(), anchor.size()); ++i)
        paired.add(ours[i], anchor[i]);
    const QByteArray line = QStringLiteral("%1 (ours: %2; anchor: %3)")
                                .arg(QLatin1String(figure), QLatin1String(oursName), QLatin1String(anchorName))
                                .toUtf8();
    paired.print(line.constData(), "ms", goal);
}

int run(int argc, char **argv)
{
    const int servedRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    const int pastedRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    const VirtualDisplay display;
    qputenv("DISPLAY", display.display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    // As the program does at start-up: the X11 clipboard services that serve
    // large text in chunks and pictures from the off-thread encoding.
    platform::startWindowSystemServices();

    QTemporaryDir work;
    if (!work.isValid())
        fail("cannot make a temporary folder");
    const QString text = chineseText();
    const QByteArray utf8 = text.toUtf8();
    const QString input = work.filePath(QStringLiteral("input.txt"));
    const QString output = work.filePath(QStringLiteral("output.txt"));
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly) || file.write(utf8) != utf8.size())
            fail("cannot write the text file");
    }
    std::fprintf(stderr, "bench_text_clipboard: %lld characters, %lld UTF-8 bytes, %lld lines; display %s\n",
                 qlonglong(text.size()), qlonglong(utf8.size()), qlonglong(text.count(u'\n')),
                 display.display().c_str());

    const QStringList reader = {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")};
    auto readBack = [&](bool check) {
        QFile file(output);
        if (file.size() != utf8.size())
            fail("xclip -o read the wrong number of bytes");
        if (check && (!file.open(QIODevice::ReadOnly) || file.readAll() != utf8))
            fail("xclip -o read different bytes");
    };

    {
        // Served: one untimed round of each warms the caches.
        std::vector<double> ours;
        std::vector<double> anchor;
        for (int run = -1; run < servedRuns; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (turn == 0) == bench::Paired::oursFirst(run + 2);
                double ms = 0;
                if (oursNow) {
                    platform::Clipboard::SetText(text);
                    waitUntil([] { return QGuiApplication::clipboard()->ownsClipboard(); }, 5000,
                              "could not take the clipboard");
                    ms = runToEnd(QStringLiteral("xclip"), reader, output);
                } else {
                    auto owner = startXclipOwner(input);
                    ms = runToEnd(QStringLiteral("xclip"), reader, output);
                    stop(owner);
                }
                readBack(run < 1);
                if (run >= 0)
                    (oursNow ? ours : anchor).push_back(ms);
            }
        }
        report("10 MiB CJK text served to xclip -o", ours, anchor, kServedGoal, "Clipboard::SetText owner",
               "xclip -i owner");

        // Pasted.
        ours.clear();
        anchor.clear();
        for (int run = 0; run < pastedRuns; ++run) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool oursNow = (turn == 0) == bench::Paired::oursFirst(run + 2);
                auto owner = startXclipOwner(input);
                QElapsedTimer timer;
                if (oursNow) {
                    auto box = shownEdit<platform::TextBox>();
                    timer.start();
                    box->setSelText(platform::Clipboard::GetText());
                    waitForFrame(*box);
                    ours.push_back(double(timer.nsecsElapsed()) / 1e6);
                    if (box->text() != text)
                        fail("the text box changed the pasted text or its line breaks");
                } else {
                    auto edit = shownEdit<QPlainTextEdit>();
                    timer.start();
                    edit->insertPlainText(QGuiApplication::clipboard()->text());
                    waitForFrame(*edit);
                    anchor.push_back(double(timer.nsecsElapsed()) / 1e6);
                    if (edit->document()->characterCount() < 1000)
                        fail("the plain-text edit did not get the text");
                }
                stop(owner);
            }
        }
        std::fprintf(stderr, "  pasted text equals the input, every line break included\n");
        report("10 MiB CJK text pasted from xclip to first frame", ours, anchor, kPastedGoal,
               "TextBox paste", "QPlainTextEdit insertPlainText");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_text_clipboard: %s\n", error.what());
        return 1;
    }
}
