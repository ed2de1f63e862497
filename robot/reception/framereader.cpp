#include "framereader.h"

namespace robotlink {

namespace {

constexpr QByteArrayView FrameOpen("rr1-");
constexpr QByteArrayView FrameClose("-iss1");
// What stands before the end marker when the server has no picture.
constexpr QByteArrayView ErrorText("rr1-ERROR");

} // namespace

void FrameReader::start()
{
    m_first = true;
    m_resume = {};
}

qint32 FrameReader::announcedSize(QByteArrayView header)
{
    qint32 size = 0;
    for (qsizetype i = 0; i < 3; ++i)
        size = size * 256 + (i < header.size() ? uchar(header[i]) : 0);
    return size;
}

FrameReader::Status FrameReader::read(const ReplyReader &buffer, qint32 received, Frame &frame)
{
    const QByteArrayView data = buffer.buffered();
    const qsizetype open = data.indexOf(FrameOpen);
    if (open < 0)
        return Status::NeedMore;
    const qsizetype payloadStart = open + FrameOpen.size();
    // A first frame's header does not count towards the image.
    const qsizetype header = m_first ? HeaderSize : 0;
    const qsizetype room = qsizetype(MaxImageSize) - received + header;

    const qsizetype close = buffer.find(FrameClose, payloadStart, m_resume);
    if (close < 0) {
        // The end marker may still arrive; the payload so far, less the part
        // of a marker that may stand at its end, already counts.
        if (data.size() - payloadStart - (FrameClose.size() - 1) > room) {
            m_first = false;
            return Status::TooLarge;
        }
        return Status::NeedMore;
    }

    const QByteArrayView payload = data.sliced(payloadStart, close - payloadStart);
    frame.end = close + FrameClose.size();
    const bool first = m_first;
    m_first = false;
    if (first) {
        if (close >= ErrorText.size() && data.sliced(close - ErrorText.size(), ErrorText.size()) == ErrorText)
            return Status::NoPicture;
        if (payload.size() < HeaderSize)
            return Status::ShortHeader;
    }
    if (payload.size() > room)
        return Status::TooLarge;
    frame.announced = first ? announcedSize(payload) : 0;
    frame.kind = first ? qint16(uchar(payload[3])) : 0;
    frame.content = payload.sliced(header);
    return Status::Frame;
}

QString FrameReader::errorText(Status status)
{
    switch (status) {
    case Status::NoPicture:
        return QStringLiteral("the server has no picture");
    case Status::ShortHeader:
        return QStringLiteral("the first frame is shorter than its 4-byte header");
    case Status::TooLarge:
        return QStringLiteral("the image is larger than %1 bytes").arg(MaxImageSize);
    case Status::Frame:
    case Status::NeedMore:
        break;
    }
    return {};
}

} // namespace robotlink
