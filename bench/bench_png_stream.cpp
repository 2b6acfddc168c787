// Times another program (xclip -o) getting a 6000 x 4000 picture as
// image/png from the clipboard, from the moment the picture is copied.
//
// Ours: this process takes the clipboard, starts the streamed PNG encoder
// and the reader at once, and serves the bytes over INCR as the strips
// finish. Anchor: `xclip -i` serving the PNG that ImageMagick's `convert`
// makes of the same picture with its default settings (made beforehand,
// not timed), read the same way; its clock starts once xclip owns the
// clipboard. Both readers write to a file in /dev/shm.
//
// The rounds alternate which side goes first; each figure is the median of
// the rounds' ratios. Every figure is measured on all CPUs and again with
// this process, its X server and both xclips on CPUs 0 and 1. Then the
// peak memory of encoding, in a fresh process per run, against the
// picture's own pixels (width x height x 4), for both pictures and for the
// photo with an alpha channel.
//
// Prints table lines: figure | ours | anchor | ratio | spread | goal.
// Usage: bench_png_stream [runs] | --encode (the encoder alone, on stderr)

#include "pictures.h"
#include "virtual_display.h"

#include "platform/backend/png_stream.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <xcb/xcb.h>

extern char **environ;

namespace {

constexpr double kGoalAllCpus = 1.30;
constexpr double kGoalTwoCpus = 2.0;
constexpr double kGoalPeak = 0.8;
constexpr qsizetype kChunk = 1 << 20; // bytes per INCR step

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

pid_t spawn(const std::vector<std::string> &arguments, const char *output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether `pid` has ended, and then whether it succeeded.
bool ended(pid_t pid, bool *ok)
{
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid)
        return false;
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return true;
}

std::vector<std::string> reader(const std::string &display)
{
    return {"xclip", "-display", display, "-o", "-selection", "clipboard", "-t", "image/png"};
}

// The clipboard side of this process: a window that owns CLIPBOARD and
// answers image/png requests from a PngStream over INCR, a step at a time
// as the reader deletes the property and as more bytes become ready.
class Server {
public:
    explicit Server(const std::string &display)
    {
        m_connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_png = atom("image/png");
        m_incr = atom("INCR");
        m_maxBytes = qsizetype(xcb_get_maximum_request_length(m_connection)) * 4 - 1024;
        if (::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            m_wake[0] = m_wake[1] = -1;
        m_ok = m_maxBytes > 0 && m_wake[0] >= 0;
    }

    ~Server()
    {
        if (m_wake[0] >= 0) {
            ::close(m_wake[0]);
            ::close(m_wake[1]);
        }
        xcb_disconnect(m_connection);
    }

    bool ok() const { return m_ok; }

    void take()
    {
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        xcb_flush(m_connection);
    }

    bool owns()
    {
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const bool result = reply && reply->owner == m_window;
        free(reply);
        return result;
    }

    // Whether someone other than this window and nobody owns the clipboard.
    bool someoneElseOwns()
    {
        xcb_get_selection_owner_reply_t *reply =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const bool result = reply && reply->owner != m_window && reply->owner != XCB_NONE;
        free(reply);
        return result;
    }

    // Called on an encoder thread: wakes serve().
    void wake() const
    {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
    }

    // Serves `stream` until the process `pid` ends; returns whether it
    // succeeded.
    bool serve(const platform::PngStream &stream, pid_t pid)
    {
        m_transfers.clear();
        for (;;) {
            bool success = false;
            if (ended(pid, &success))
                return success;
            pollfd fds[2] = {{xcb_get_file_descriptor(m_connection), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            ::poll(fds, 2, 2);
            char drain[256];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                handle(event, stream);
                free(event);
            }
            for (auto &[key, transfer] : m_transfers) {
                if (transfer.waiting)
                    step(key.first, key.second, transfer, stream);
            }
            std::erase_if(m_transfers, [](const auto &entry) { return entry.second.finished; });
            xcb_flush(m_connection);
            if (xcb_connection_has_error(m_connection))
                return false;
        }
    }

private:
    struct Transfer {
        qsizetype sent = 0;
        bool waiting = false; // the property is deleted and nothing new was ready
        bool finished = false;
    };

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : XCB_NONE;
        free(reply);
        return result;
    }

    void notify(const xcb_selection_request_event_t &request, xcb_atom_t property)
    {
        xcb_selection_notify_event_t notice{};
        notice.response_type = XCB_SELECTION_NOTIFY;
        notice.time = request.time;
        notice.requestor = request.requestor;
        notice.selection = request.selection;
        notice.target = request.target;
        notice.property = property;
        xcb_send_event(m_connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&notice));
    }

    void handle(xcb_generic_event_t *event, const platform::PngStream &stream)
    {
        switch (event->response_type & 0x7f) {
        case XCB_SELECTION_REQUEST: {
            const auto &request = *reinterpret_cast<xcb_selection_request_event_t *>(event);
            const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
            if (request.target == m_targets) {
                const xcb_atom_t list[2] = {m_targets, m_png};
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                                    32, 2, list);
                notify(request, property);
            } else if (request.target == m_png) {
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(m_connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
                const uint32_t size = uint32_t(std::max<qsizetype>(stream.bytesReadyUpTo(), 1));
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, property, m_incr, 32, 1,
                                    &size);
                m_transfers[{request.requestor, property}] = Transfer{};
                notify(request, property);
            } else {
                notify(request, XCB_NONE);
            }
            break;
        }
        case XCB_PROPERTY_NOTIFY: {
            const auto &change = *reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (change.state != XCB_PROPERTY_DELETE)
                break;
            const auto found = m_transfers.find({change.window, change.atom});
            if (found != m_transfers.end())
                step(change.window, change.atom, found->second, stream);
            break;
        }
        default:
            break;
        }
    }

    // The reader has taken the last step: the next one, the end, or a wait
    // for the encoder.
    void step(xcb_window_t window, xcb_atom_t property, Transfer &transfer, const platform::PngStream &stream)
    {
        const QByteArrayView ready = stream.readyBytes();
        const bool done = stream.isDone() || stream.hasFailed();
        if (transfer.sent < ready.size()) {
            const qsizetype count = std::min({ready.size() - transfer.sent, kChunk, m_maxBytes});
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, m_png, 8, uint32_t(count),
                                ready.data() + transfer.sent);
            transfer.sent += count;
            transfer.waiting = false;
        } else if (done && transfer.sent == stream.bytesReadyUpTo()) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, m_png, 8, 0, nullptr);
            transfer.finished = true;
            transfer.waiting = false;
        } else {
            transfer.waiting = true;
        }
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_targets = 0, m_png = 0, m_incr = 0;
    qsizetype m_maxBytes = 0;
    int m_wake[2] = {-1, -1};
    bool m_ok = false;
    std::map<std::pair<xcb_window_t, xcb_atom_t>, Transfer> m_transfers;
};

// In a child: the growth of the peak RSS while encoding, in bytes.
qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int measurePeak(const QImage &image)
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return 1;
    clear.close();
    const qint64 before = statusKb("VmHWM");
    const std::unique_ptr<platform::PngStream> stream = platform::PngStream::start(image);
    const QByteArray png = stream->whole();
    const qint64 after = statusKb("VmHWM");
    if (png.isEmpty() || before < 0 || after < 0)
        return 1;
    std::printf("%lld\n", static_cast<long long>((after - before) * 1024));
    return 0;
}

struct Picture {
    const char *name;
    QImage image;
    QString anchorPng;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--peak") == 0) {
        const QByteArray which = argv[2];
        return measurePeak(which == "photo"        ? bench::photoLike()
                           : which == "alpha photo" ? bench::photoLike().convertToFormat(QImage::Format_ARGB32)
                                                    : bench::screenshotLike());
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    if (argc > 1 && std::strcmp(argv[1], "--encode") == 0) {
        // Diagnostics: the encoder alone, from start to the whole PNG.
        for (const QImage &image : {bench::photoLike(), bench::screenshotLike()}) {
            for (int run = 0; run < 5; ++run) {
                const Clock::time_point start = Clock::now();
                const std::unique_ptr<platform::PngStream> stream = platform::PngStream::start(image);
                const qsizetype size = stream->whole().size();
                const auto how = stream->choice();
                std::fprintf(stderr, "  encoded in %.1f ms: %.2f MB, level %d, filter %d, stored share %.2f\n",
                             msSince(start), double(size) / 1e6, how.level, int(how.filter), how.storedShare);
            }
        }
        return 0;
    }

    QTemporaryDir scratch(QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm/bench-XXXXXX")
                                                                    : QDir::tempPath() + QStringLiteral("/bench-XXXXXX"));
    if (!scratch.isValid())
        return 1;
    std::vector<Picture> pictures = {{"photo", bench::photoLike(), {}}, {"screenshot", bench::screenshotLike(), {}}};
    for (Picture &picture : pictures) {
        const QString ppm = scratch.filePath(QStringLiteral("%1.ppm").arg(QLatin1String(picture.name)));
        picture.anchorPng = scratch.filePath(QStringLiteral("%1.png").arg(QLatin1String(picture.name)));
        if (!picture.image.save(ppm, "PPM")
            || QProcess::execute(QStringLiteral("convert"), {ppm, picture.anchorPng}) != 0) {
            std::fprintf(stderr, "cannot make ImageMagick's PNG of the %s\n", picture.name);
            return 1;
        }
        QFile::remove(ppm);
        std::fprintf(stderr, "bench_png_stream: %s %dx%d, ImageMagick's PNG %.2f MB\n", picture.name,
                     picture.image.width(), picture.image.height(),
                     double(QFileInfo(picture.anchorPng).size()) / 1e6);
    }
    const std::string received = scratch.filePath(QStringLiteral("received.png")).toStdString();

    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    struct Setting {
        const char *name;
        bool twoCpus;
        double goal;
    };
    const Setting settings[] = {{"all CPUs", false, kGoalAllCpus}, {"2 CPUs", true, kGoalTwoCpus}};
    for (const Setting &setting : settings) {
        cpu_set_t set = all;
        if (setting.twoCpus) {
            CPU_ZERO(&set);
            CPU_SET(0, &set);
            CPU_SET(1, &set);
        }
        sched_setaffinity(0, sizeof set, &set);
        const bench::VirtualDisplay display;
        Server server(display.name());
        if (display.name().empty() || !server.ok()) {
            std::fprintf(stderr, "cannot start Xvfb\n");
            return 1;
        }
        for (const Picture &picture : pictures) {
            bench::Paired paired;
            qint64 ourBytes = 0;
            QString chosen;
            for (int round = 0; round < runs; ++round) {
                double ours = 0;
                double anchor = 0;
                for (int turn = 0; turn < 2; ++turn) {
                    if ((turn == 0) == bench::Paired::oursFirst(round)) {
                        const Clock::time_point start = Clock::now();
                        server.take();
                        std::unique_ptr<platform::PngStream> stream = platform::PngStream::start(
                            picture.image, platform::PngStream::Options{}, [&server] { server.wake(); });
                        const pid_t pid = spawn(reader(display.name()), received.c_str());
                        if (pid < 0 || !server.serve(*stream, pid)) {
                            std::fprintf(stderr, "xclip could not read our PNG\n");
                            return 1;
                        }
                        ours = msSince(start);
                        const QByteArray png = stream->whole();
                        ourBytes = png.size();
                        const auto how = stream->choice();
                        chosen = how.level == 0 ? QStringLiteral("stored")
                                                : QStringLiteral("level %1, filter %2, %3% of the strips stored")
                                                      .arg(how.level)
                                                      .arg(int(how.filter))
                                                      .arg(how.storedShare * 100, 0, 'f', 0);
                        QFile file(QString::fromStdString(received));
                        if (!file.open(QIODevice::ReadOnly) || file.readAll() != png) {
                            std::fprintf(stderr, "xclip did not get our PNG\n");
                            return 1;
                        }
                        if (round == 0 && QImage::fromData(png, "PNG") != picture.image) {
                            std::fprintf(stderr, "our PNG is not the picture\n");
                            return 1;
                        }
                    } else {
                        const pid_t owner = spawn({"xclip", "-display", display.name(), "-i", "-quiet", "-loops", "1",
                                                   "-selection", "clipboard", "-t", "image/png",
                                                   picture.anchorPng.toStdString()},
                                                  "/dev/null");
                        const Clock::time_point waiting = Clock::now();
                        while (!server.someoneElseOwns()) {
                            if (msSince(waiting) > 10000) {
                                std::fprintf(stderr, "xclip did not take the clipboard\n");
                                return 1;
                            }
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                        }
                        const Clock::time_point start = Clock::now();
                        const pid_t pid = spawn(reader(display.name()), received.c_str());
                        int status = 0;
                        waitpid(pid, &status, 0);
                        anchor = msSince(start);
                        waitpid(owner, nullptr, 0);
                        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0
                            || QFileInfo(QString::fromStdString(received)).size()
                                   != QFileInfo(picture.anchorPng).size()) {
                            std::fprintf(stderr, "xclip could not read xclip's PNG\n");
                            return 1;
                        }
                    }
                }
                paired.add(ours, anchor);
            }
            std::fprintf(stderr, "  our PNG %.2f MB (%s), ImageMagick's %.2f MB\n", double(ourBytes) / 1e6,
                         qPrintable(chosen), double(QFileInfo(picture.anchorPng).size()) / 1e6);
            const QByteArray figure = QStringLiteral("%1 %2x%3 to xclip as PNG from Copy, %4 (anchor: xclip serving ImageMagick's PNG)")
                                          .arg(QLatin1String(picture.name))
                                          .arg(picture.image.width())
                                          .arg(picture.image.height())
                                          .arg(QLatin1String(setting.name))
                                          .toUtf8();
            paired.print(figure.constData(), "ms", setting.goal);
        }
    }
    sched_setaffinity(0, sizeof all, &all);

    // The peak has no run of its own to pair with: its anchor is the fixed
    // size of the picture's pixels.
    // A picture with an alpha channel is larger stored than its pixels, so
    // its stored strips must give way to compressed ones.
    pictures.push_back({"alpha photo", pictures[0].image.convertToFormat(QImage::Format_ARGB32), {}});
    for (const Picture &picture : pictures) {
        bench::Paired peak;
        const double pixels = double(picture.image.width()) * picture.image.height() * 4;
        for (int run = 0; run < std::min(runs, 5); ++run) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--peak"), QLatin1String(picture.name)});
            if (!child.waitForFinished(120000) || child.exitCode() != 0) {
                std::fprintf(stderr, "the measuring process failed\n");
                return 1;
            }
            peak.add(child.readAllStandardOutput().trimmed().toDouble() / 1e6, pixels / 1e6);
        }
        const QByteArray figure = QStringLiteral("peak RSS growth encoding the %1's PNG (anchor: its pixels, w x h x 4)")
                                      .arg(QLatin1String(picture.name))
                                      .toUtf8();
        peak.print(figure.constData(), "MB", kGoalPeak);
    }
    return 0;
}
