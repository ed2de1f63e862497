#pragma once

#include "link/replyreader.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace robotlink {

// The frames of one camera image in the reply buffer: "rr1-" payload "-iss1".
// The first frame's payload starts with a 4-byte header, the file size in 3
// bytes (most significant first) and the kind (1 JPEG, 0 bitmap);
// "rr1-ERROR-iss1" instead of a first frame means the server has no picture.
//
// Plain code over the buffer: a frame is read once both of its markers are
// in, the search for the end marker resumes where it stopped, and nothing is
// taken from the buffer: the caller consumes a frame once it has used it.
class FrameReader
{
public:
    // The most an image may hold: what a 3-byte size can announce.
    static constexpr qint32 MaxImageSize = 0xFFFFFF;
    static constexpr qsizetype HeaderSize = 4;

    enum class Status {
        Frame,       // a frame was read
        NeedMore,    // no complete frame yet
        NoPicture,   // the server answered "rr1-ERROR" instead of a first frame
        ShortHeader, // the first frame is shorter than its header
        TooLarge     // the frame would take the image beyond MaxImageSize
    };

    struct Frame {
        QByteArrayView content; // the payload after any header, a view into the buffer
        qsizetype end = 0;      // buffer offset just past the end marker
        qint32 announced = 0;   // first frame: the size in its header
        qint16 kind = 0;        // first frame: the kind in its header
    };

    // A new image: the next frame is a first frame.
    void start();
    bool firstPending() const { return m_first; }

    // Reads the next frame of the image from the buffer, `received` being the
    // bytes of the image taken so far. The size limit is checked before the
    // caller appends anything: a frame that cannot fit is refused as soon as
    // its bytes show it, complete or not. Any status other than NeedMore
    // makes the next read a later frame's.
    Status read(const ReplyReader &buffer, qint32 received, Frame &frame);

    // The reason a status ends the image, for imageError(); empty for Frame
    // and NeedMore.
    static QString errorText(Status status);

    // get_file_size: the size in the first three bytes of a header; 0 for
    // missing bytes.
    static qint32 announcedSize(QByteArrayView header);

private:
    bool m_first = true;
    ReplyReader::Resume m_resume;
};

} // namespace robotlink
