#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace robotsim {

// An image request's parameter block: resolution code in two digits, the
// compression digit, the colour digit, then the packet size in decimal.
struct CameraRequest {
    int resolution = 3;
    int width = 160;
    int height = 120;
    int compression = 0; // 0: bitmap; 1 to 9: JPEG, the higher the smaller
    int colour = 1;
    qint64 packetSize = 0; // content bytes per frame; 0 or less: one frame

    // Unknown resolution codes give 160x120, as the client takes them.
    static std::optional<CameraRequest> parse(QByteArrayView parameters);
    // JPEG quality for a compression digit.
    int jpegQuality() const { return 100 - 10 * compression; }
};

// The largest file the 3-byte size of the first frame can announce.
inline constexpr qsizetype MaxPictureBytes = 0xFFFFFF;

// The frames that carry a picture file: "rr1-" payload "-iss1", the first
// payload starting with the size in three bytes and the kind (1 JPEG, 0 bitmap).
QList<QByteArray> pictureFrames(QByteArrayView file, int kind, qint64 packetSize);

// True when the framed file would show the end marker "-iss1" anywhere but at
// the end of a frame, which would cut the picture short at the client.
bool holdsEndMarker(QByteArrayView file, qint64 packetSize);

} // namespace robotsim
