#pragma once

#include "event_wait.h"
#include "picture.h"
#include "picture_structure.h"
#include "shown_part.h"

#include "platform/runtime_error.h"

#include <QSize>
#include <QString>

#include <memory>
#include <optional>

namespace platform::backend {

class ArrivingBytes;
class BackgroundDecode;

// Reading a picture, in steps on worker threads: its bytes arrive (from its
// file, on a reader thread), and meanwhile the part that picture boxes show
// is decoded from the first of them where the format allows; once they are
// all there, the structure is checked; then the whole picture is decoded
// beside the window, after a part or preview that needs the whole data.
// The one who asked waits for the checks and the part only: on the GUI
// thread the window keeps its events meanwhile.
class PictureLoad : public std::enable_shared_from_this<PictureLoad> {
public:
    static Picture fromFile(const QString &path);
    static Picture fromBytes(const QByteArray &bytes, const QString &origin);

    PictureLoad(QString origin, QSize part);

private:
    // Each runs with the mutex held.
    bool ready() const;
    void startWholeDecodeWhenDue();

    void decodeEarlyPart();
    void check();
    void makeLatePart(const QByteArray &bytes, const Format &format, const Layout &layout);
    Picture result();

    const QString m_origin;
    const QSize m_partSize;
    std::shared_ptr<ArrivingBytes> m_bytes;
    JpegMarkers m_markers; // noted by the readers of a JPEG file
    EventWait m_wait;
    // Guarded by m_wait.mutex():
    bool m_checked = false;
    std::optional<RuntimeError> m_refusal;
    std::optional<Format> m_format;
    Layout m_layout;
    bool m_classified = false; // the kind of part is known, and an early part made
    PartKind m_kind = PartKind::None;
    bool m_partSettled = false;
    ShownPart m_part;
    std::shared_ptr<BackgroundDecode> m_decode;
};

} // namespace platform::backend
