#include "cameraframes.h"

#include "commandparser.h"

namespace robotsim {

namespace {

constexpr QByteArrayView EndMarker("-iss1");

struct Size {
    int code;
    int width;
    int height;
};

constexpr Size Sizes[] = {
    {1, 80, 60},     {3, 160, 120},   {5, 320, 240},    {7, 640, 480},
    {8, 800, 600},   {9, 1024, 768},  {16, 1280, 960},  {17, 1600, 1200},
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Smaller packets are sent at this size: a request for 1-byte packets would
// otherwise make millions of frames of one picture.
constexpr qint64 MinPacketSize = 256;

qsizetype pieceSize(qsizetype total, qint64 packetSize)
{
    if (packetSize <= 0 || packetSize >= total)
        return std::max<qsizetype>(total, 1);
    return qsizetype(std::max(packetSize, MinPacketSize));
}

} // namespace

std::optional<CameraRequest> CameraRequest::parse(QByteArrayView parameters)
{
    if (parameters.size() < 4)
        return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        if (!isDigit(parameters[i]))
            return std::nullopt;
    }
    CameraRequest r;
    r.resolution = (parameters[0] - '0') * 10 + (parameters[1] - '0');
    r.compression = parameters[2] - '0';
    r.colour = parameters[3] - '0';
    const QByteArrayView packet = parameters.sliced(4);
    if (!packet.isEmpty()) {
        const std::optional<qint32> n = parseNumber(packet);
        if (!n)
            return std::nullopt;
        r.packetSize = *n;
    }
    const Size *size = &Sizes[1];
    for (const Size &s : Sizes) {
        if (s.code == r.resolution)
            size = &s;
    }
    r.resolution = size->code;
    r.width = size->width;
    r.height = size->height;
    return r;
}

QList<QByteArray> pictureFrames(QByteArrayView file, int kind, qint64 packetSize)
{
    const qsizetype piece = pieceSize(file.size(), packetSize);
    QList<QByteArray> frames;
    frames.reserve(file.size() / piece + 1);
    qsizetype at = 0;
    do {
        const qsizetype n = std::min(piece, file.size() - at);
        QByteArray frame;
        frame.reserve(4 + 4 + n + EndMarker.size());
        frame.append("rr1-");
        if (at == 0) {
            const auto size = quint32(file.size());
            frame.append(char((size >> 16) & 0xFF));
            frame.append(char((size >> 8) & 0xFF));
            frame.append(char(size & 0xFF));
            frame.append(char(kind));
        }
        frame.append(file.sliced(at, n));
        frame.append(EndMarker);
        frames.append(std::move(frame));
        at += n;
    } while (at < file.size());
    return frames;
}

bool holdsEndMarker(QByteArrayView file, qint64 packetSize)
{
    if (file.indexOf(EndMarker) >= 0)
        return true;
    // "rr1-" ends with "-": a later piece that starts with "iss1" completes a
    // marker. (The first piece follows the header, whose kind byte is no "-".)
    const qsizetype piece = pieceSize(file.size(), packetSize);
    for (qsizetype at = piece; at < file.size(); at += piece) {
        if (file.sliced(at).startsWith("iss1"))
            return true;
    }
    // A first frame that ends in "rr1-ERROR" reads as the server's refusal.
    return file.first(std::min(piece, file.size())).endsWith("rr1-ERROR");
}

} // namespace robotsim
