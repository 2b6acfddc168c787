/*
 * Drives the two picture Insert menu commands against files that must be refused and checks that
 * each failure is reported and leaves everything else unchanged. A data table pairs a way of
 * spoiling the file with a fragment of the expected reason; makeBadFile() creates that state under
 * the name each command reads, and the test then chooses both commands and inspects the reports,
 * boxes and clipboard. Alongside this, an allocation counter shared by all threads records the
 * largest single request, so the counter has to be cleared while the workers are idle and read
 * only once they are idle again.
 */
#include "tst_pictures_helpers.h"

#include "support/form_fixture.h"

#include "platform/clipboard.h"
#include "platform/backend/pictures/worker_pools.h"
#include "platform/backend/widgets/picture_box.h"

#include <atomic>
#include <cstddef>
#include <optional>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace pictest;

// The largest single allocation that any thread has made since it was last
// cleared: seen through the sanitizer's hooks in a sanitized build, and
// through malloc itself in any other build on glibc.
static std::atomic<std::size_t> largestAllocation{0};

static void noteAllocation(std::size_t size)
{
    // A failed exchange reloads `largest` with the value another thread stored, so the loop ends
    // as soon as that value is at least `size`. With 100 stored and threads noting 300 and 200,
    // the result is 300 in either order. Relaxed order is enough because no other data is
    // published through the counter. This runs inside malloc, so it must not allocate.
    std::size_t largest = largestAllocation.load(std::memory_order_relaxed);
    while (size > largest && !largestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define ALLOCATIONS_BY_HOOKS
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALLOCATIONS_BY_HOOKS
#endif
#endif

#if defined(ALLOCATIONS_BY_HOOKS)
// As the sanitizers' allocator_interface.h declares it (GCC ships no such header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, std::size_t),
                                                         void (*free_hook)(const volatile void *));
// Installed during static initialization, before main() runs. A result of 0 means that the hooks
// were not accepted, and the test then skips its check on allocation size.
static const bool kAllocationsSeen = [] {
    return __sanitizer_install_malloc_and_free_hooks(
               [](const volatile void *, std::size_t size) { noteAllocation(size); }, [](const volatile void *) {})
        != 0;
}();
#elif defined(__GLIBC__)
extern "C" void *__libc_malloc(std::size_t size);
// Defined in the executable, this takes the place of the library's malloc for the whole process,
// including calls made before main(). That early use works because the counter is
// constant-initialized.
extern "C" void *malloc(std::size_t size) noexcept
{
    // Noted before the memory is requested, so that a huge request counts even when it fails.
    noteAllocation(size);
    // Calling malloc here would recurse without end; __libc_malloc is glibc's own entry to the
    // same allocator.
    return __libc_malloc(size);
}
static const bool kAllocationsSeen = true;
#else
// Without a way to see allocations the counter stays 0, which would pass any limit, so the test
// has to know not to consult it.
static const bool kAllocationsSeen = false;
#endif

namespace {

#ifdef Q_OS_LINUX
// Makes this thread reach files as an ordinary user while it lives, so that
// file permissions apply even when the tests run as root.
class FilesAsOrdinaryUser {
public:
    static constexpr uid_t kNobody = 65534;
    // setfsuid() returns the previous id, which the destructor puts back. On Linux, moving this id
    // from 0 to another value also takes away root's capabilities to override file permissions,
    // and moving back to 0 restores them. Copying is deleted because two objects would both
    // restore the id.
    FilesAsOrdinaryUser() : m_previous(uid_t(setfsuid(kNobody))) {}
    ~FilesAsOrdinaryUser() { setfsuid(m_previous); }
    FilesAsOrdinaryUser(const FilesAsOrdinaryUser &) = delete;
    FilesAsOrdinaryUser &operator=(const FilesAsOrdinaryUser &) = delete;

private:
    uid_t m_previous;
};
#endif

// The state that makeBadFile() leaves at the path. Only Bytes and Unreadable use the row's
// `bytes`; the other rows pass an empty array.
enum class Setup { Bytes, Nothing, NoFolder, Folder, Unreadable, NamedPipe, DeviceLink, Oversized };

} // namespace

// Lets the enum travel through a test data column; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Setup)

// What is refused, with the reason the report gives, leaving the boxes,
// the menus and the clipboard as they were.
class tst_PicturesRefused : public QObject {
    Q_OBJECT

private slots:
    void badFileIsReportedAndChangesNothing_data();
    void badFileIsReportedAndChangesNothing();
};

// `reason` is only a fragment that the report must contain, so the wording around it may change
// without touching the table.
void tst_PicturesRefused::badFileIsReportedAndChangesNothing_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray jpeg = encode(photoLike(), "jpeg");
    const QByteArray progressive = encode(photoLike(), "jpeg", Scan::Progressive);
    const QByteArray small = encode(quadrants(16, 16), "jpeg");
    const QString incomplete = QStringLiteral("不完整");
    const QString tooLarge = QStringLiteral("超过了允许的最大值 150,000,000 像素");

    QTest::newRow("missing file") << Setup::Nothing << QByteArray() << QStringLiteral("文件不存在");
    QTest::newRow("missing folder") << Setup::NoFolder << QByteArray() << QStringLiteral("文件夹不存在");
    QTest::newRow("folder at the path") << Setup::Folder << QByteArray() << QStringLiteral("是一个文件夹");
    // The bytes are a whole picture, so the missing permission is the only thing wrong with this
    // file.
    QTest::newRow("no read permission") << Setup::Unreadable << jpeg << QStringLiteral("没有读取该文件的权限");
    QTest::newRow("named pipe at the path") << Setup::NamedPipe << QByteArray() << QStringLiteral("不是普通文件");
    QTest::newRow("link to an endless device") << Setup::DeviceLink << QByteArray()
                                               << QStringLiteral("不是普通文件");
    QTest::newRow("file over the size limit") << Setup::Oversized << QByteArray() << QStringLiteral("文件过大");
    // QByteArray("") is empty but not null, which matters because the test takes a null array in a
    // Bytes row as a picture that could not be made.
    QTest::newRow("empty file") << Setup::Bytes << QByteArray("") << QStringLiteral("0 字节");
    QTest::newRow("jpeg cut in the middle") << Setup::Bytes << truncated(jpeg, 0.6) << incomplete;
    // Drops just the end marker, FF D9; the coded pixels are all still there.
    QTest::newRow("jpeg cut before its last two bytes") << Setup::Bytes << jpeg.chopped(2) << incomplete;
    QTest::newRow("jpeg cut inside its header") << Setup::Bytes << jpeg.left(40) << incomplete;
    QTest::newRow("progressive jpeg cut between scans") << Setup::Bytes << truncated(progressive, 0.5)
                                                        << incomplete;
    // Found by fuzzing: libpng only warns about a chunk longer than its
    // limit, and then allocates all the length claims; the part a box shows
    // is decoded from the first bytes, before the checks find the file short.
    const QByteArray png = encode(quadrants(), "png");
    // The length field claims 0x5C140025, or 1,544,814,629 bytes, while only 20 bytes of type and
    // text follow. The octal escape \000 uses up its three digits, so the text after the zero byte
    // is "2027".
    const QByteArray hugeText = bigEndian32(0x5C140025) + QByteArray("tEXtdate:create\0002027", 20);
    // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk, so the false chunk
    // lands directly after the header.
    QTest::newRow("png whose text chunk claims 1.5 GB") << Setup::Bytes << png.left(33) + hugeText + png.mid(33)
                                                        << incomplete;
    QTest::newRow("png cut in the middle") << Setup::Bytes << truncated(encode(photoLike(), "png"), 0.6)
                                           << incomplete;
    QTest::newRow("bmp cut in the middle") << Setup::Bytes << truncated(encode(photoLike(), "bmp"), 0.6)
                                           << incomplete;
    QTest::newRow("run-length encoded bmp cut in its pixels")
        << Setup::Bytes << fixture(QStringLiteral("quadrants-rle8.bmp")).chopped(60) << incomplete;
    QTest::newRow("gif cut in its pixels") << Setup::Bytes << fixture(QStringLiteral("quadrants.gif")).chopped(20)
                                           << incomplete;
    // A segment length counts its own two bytes, so the 1 given here is below the smallest
    // possible value, 2.
    QTest::newRow("jpeg with a broken segment length")
        << Setup::Bytes << QByteArray("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8) << QStringLiteral("已损坏");
    QTest::newRow("jpeg with 12-bit samples") << Setup::Bytes << withPrecision12(small)
                                              << QStringLiteral("12 位精度");
    QTest::newRow("jpeg with over a thousand scans") << Setup::Bytes << withRepeatedScan(small, 1001)
                                                     << QStringLiteral("扫描段");
    QTest::newRow("text file named .jpg") << Setup::Bytes << QByteArray("This is not a picture.\r\n")
                                          << QStringLiteral("不是可识别的图片");
    QTest::newRow("jpeg claiming 65535 x 65535") << Setup::Bytes << withClaimedSize(small, 65535, 65535)
                                                 << tooLarge;
    // 15000 x 10001 is 150,015,000 pixels, one row of 15,000 more than the limit allows.
    QTest::newRow("jpeg claiming one row over the limit") << Setup::Bytes
                                                          << withClaimedSize(small, 15000, 10001) << tooLarge;
    // 15000 x 10000 is exactly 150,000,000 pixels, which the limit still allows, so the refusal
    // has to come from the missing end of the file instead.
    QTest::newRow("jpeg claiming the limit, with no data for it")
        << Setup::Bytes << withClaimedSize(small, 15000, 10000).chopped(2) << incomplete;
    QTest::newRow("png claiming 65535 x 65535") << Setup::Bytes << pngBomb() << tooLarge;
    QTest::newRow("gif claiming 65535 x 65535") << Setup::Bytes << gifBomb() << tooLarge;
    QTest::newRow("bmp claiming 65535 x 65535") << Setup::Bytes << bmpBomb() << tooLarge;
    // Found by fuzzing: an empty screen whose one frame stands far out on it.
    QTest::newRow("gif frame placed beyond a zero-height screen")
        << Setup::Bytes
        << QByteArray("GIF89a\x03&\0\0\0\0\0,\xf4\x89PNG\r\n\x1a\n\0\0\0\rIHD0R\0\xc6\xff\xff\xff`\0\0:\x06`\x82", 44)
        << tooLarge;
    QTest::newRow("gif whose screen and frame are 0 x 0")
        << Setup::Bytes << QByteArray("GIF89a\0\0\0\0\0\0\0\x2C\0\0\0\0\0\0\0\0\0\x02\x01\x2C\0;", 28)
        << QStringLiteral("没有任何像素");
    QTest::newRow("ppm named .jpg") << Setup::Bytes << encode(quadrants(), "ppm") << QStringLiteral("PNM 格式");
    QTest::newRow("tiff named .jpg") << Setup::Bytes << fixture(QStringLiteral("quadrants.tif"))
                                     << QStringLiteral("TIFF 格式");
    QTest::newRow("colour-mapped tga named .jpg") << Setup::Bytes << tga(1) << QStringLiteral("TGA 格式");
    QTest::newRow("true-colour tga named .jpg") << Setup::Bytes << tga(2) << QStringLiteral("TGA 格式");
    // At 10000 x 10000 the picture is within the pixel limit; the repeated scans over that area
    // are what make it too costly.
    QTest::newRow("progressive jpeg asking for too much decoding work")
        << Setup::Bytes << withClaimedSize(withRepeatedScan(encode(photoLike(), "jpeg", Scan::Progressive), 60),
                                           10000, 10000)
        << QStringLiteral("解码工作量");
    // 144,000,000 pixels pass the pixel limit, but four 16-bit channels take 8 bytes a pixel, so
    // the samples alone need 1,152,000,000 bytes.
    QTest::newRow("16-bit rgba png over the memory budget")
        << Setup::Bytes << pngHeaderOnly(12000, 12000, 16, 6) << QStringLiteral("内存");
}

namespace {

// Puts the bad file of `setup` at E:\VB\<name>.
void makeBadFile(const DriveE &drive, const QString &name, Setup setup, const QByteArray &bytes)
{
    // A failing QVERIFY in this helper returns only from the helper, so the caller has to ask
    // whether the test has failed before it goes on.
    const QString local = drive.vb(name);
    switch (setup) {
    case Setup::Bytes:
        QVERIFY(drive.write(name, bytes));
        break;
    case Setup::Nothing:
        break;
    case Setup::NoFolder:
        QVERIFY(QDir(drive.root()).rmdir(QStringLiteral("VB")));
        break;
    case Setup::Folder:
        QVERIFY(QDir().mkdir(local));
        break;
    case Setup::Unreadable:
        QVERIFY(drive.write(name, bytes));
        QVERIFY(QFile::setPermissions(local, QFileDevice::WriteOwner));
        break;
    case Setup::NamedPipe:
#ifdef Q_OS_LINUX
        // Opening a pipe for reading normally blocks until someone opens it for writing, so a
        // command that simply opened this path would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(local).constData(), 0644), 0);
#endif
        break;
    case Setup::DeviceLink:
        // /dev/zero never reaches an end, so reading the link until the end of the file would not
        // finish.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), local));
        break;
    case Setup::Oversized: {
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused.
        QVERIFY(file.resize(platform::kMaxPictureFileBytes + 1)); // sparse: takes no disk space
        break;
    }
    }
}

} // namespace

void tst_PicturesRefused::badFileIsReportedAndChangesNothing()
{
    QFETCH(Setup, setup);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    if (setup == Setup::Bytes)
        QVERIFY2(!bytes.isNull(), "the picture for this row could not be made");
#ifndef Q_OS_LINUX
    if (setup == Setup::NamedPipe || setup == Setup::DeviceLink || setup == Setup::Unreadable)
        QSKIP("this case is made with Linux file system calls");
#endif

    DriveE drive;
    QVERIFY(drive.isValid());
    // Both commands are tried on the same kind of bad file, each under its own name.
    for (const QString &name : {QStringLiteral("qdh_nr_x.jpg"), QStringLiteral("sstg_x.jpg")}) {
        makeBadFile(drive, name, setup, bytes);
        if (QTest::currentTestFailed())
            return;
    }

    // No one allocation of the commands below may pass the decode budget,
    // counting what their decoders still do after the report.
    platform::backend::waitUntilWorkersIdle();
    // Cleared only after the wait above, so that work left over from an earlier row, or from
    // making this one, is not charged to these commands.
    largestAllocation = 0;

    FormFixture fixture;
    // Picture1 starts with a picture and Picture2 stays empty, so the checks below would notice
    // either a replaced picture or a new one.
    const QImage previous = solid(QColor(10, 120, 10));
    fixture.pictureBox("Picture1")->setPicture(Picture(previous));
    fixture.focus("Picture1");

#ifdef Q_OS_LINUX
    // Root reads every file, so then the commands run with an ordinary
    // user's file rights; the folders have to let that user in.
    std::optional<FilesAsOrdinaryUser> asUser;
    if (setup == Setup::Unreadable && ::geteuid() == 0) {
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadOther | QFileDevice::ExeOther;
        // Both folders are opened up before the switch of user, while this thread still has the
        // right to change them. Execute permission is what lets another user pass through a
        // folder.
        QVERIFY(QFile::setPermissions(drive.root(), open));
        QVERIFY(QFile::setPermissions(drive.root() + QStringLiteral("/VB"), open));
        asUser.emplace();
        // If the file still opens, the permissions do not bind here and the row would prove
        // nothing, so it is skipped. Leaving early destroys `asUser`, which restores the previous
        // id.
        const int probe = ::open(QFile::encodeName(drive.vb(QStringLiteral("sstg_x.jpg"))).constData(), O_RDONLY);
        if (probe >= 0) {
            ::close(probe);
            QSKIP("running as root, and file permissions cannot be made to apply here");
        }
    }
#endif
    fixture.choose("MenuPicInsert1");
    fixture.choose("MenuPicInsert2");
#ifdef Q_OS_LINUX
    asUser.reset();
#endif

    // One report for each command, in the order in which they were chosen; the loop below relies
    // on that order.
    QCOMPARE(fixture.errors().size(), 2);
    const QStringList paths = {kInsert1Path, kInsert2Path};
    for (int i = 0; i < 2; ++i) {
        const QString &message = fixture.errors().at(i);
        QVERIFY2(message.contains(paths[i]), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        // A missing picture's report says where drive E was looked for;
        // no other report shows where the drive is.
        const bool namesTheDrive = setup == Setup::Nothing || setup == Setup::NoFolder;
        // Comparing the two truth values checks both directions: the drive's folder must appear
        // for the two missing cases and must be absent for every other one.
        QVERIFY2(message.contains(drive.root()) == namesTheDrive, qPrintable(message));
    }
    QVERIFY(sameImage(fixture.pictureBox("Picture1")->picture().image(), previous));
    QVERIFY(fixture.pictureBox("Picture2")->picture().isNull());
    QVERIFY(fixture.form().isVisible());
    QVERIFY(!fixture.action("MenuEditPaste")->isEnabled());
    QVERIFY(platform::Clipboard::GetText().isEmpty());
    QVERIFY(platform::Clipboard::GetData().isNull());
    // A decoder may go on working after its report, so the counter is final only once the workers
    // are idle.
    platform::backend::waitUntilWorkersIdle();
    if (kAllocationsSeen)
        QVERIFY2(qint64(largestAllocation.load()) <= platform::kMaxDecodeBytes,
                 qPrintable(QStringLiteral("one allocation took %1 bytes").arg(largestAllocation.load())));
}

QTEST_MAIN(tst_PicturesRefused)
#include "tst_pictures_refused.moc"
