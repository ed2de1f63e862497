/*
 * Draws a bright disc on a noisy gradient, with the disc's horizontal place following the object
 * servo, and encodes it as BMP or JPEG for camera image requests. imageFrames parses the request
 * and reads the servo position from the model. It returns the previous frames when width,
 * compression, position and packet size match the last call. Otherwise picture draws and encodes,
 * nudging pixels until no frame shows the end marker, and pictureFrames cuts the file. The scene
 * image persists and is reallocated only when its size changes.
 */
#include "syntheticcamera.h"

#include "robotmodel.h"

#include <QBuffer>
#include <QTransform>

namespace robotsim {

namespace {

// A small fixed generator: the same scene for the same request, and no
// dependence on a global random state.
quint32 nextNoise(quint32 &state)
{
    // The value returned is the top 8 bits of the state, 0 to 255.
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

QByteArray encode(const QImage &scene, int compression)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    if (compression == 0)
        scene.save(&buffer, "BMP"); // 24 bits: the scene has no alpha channel
    else
        // The camera sends JPEGs upside down, as the control's default turn
        // of JPEGs by 180 degrees expects; bitmaps come upright.
        scene.transformed(QTransform().rotate(180)).save(&buffer, "JPEG", 100 - 10 * compression);
    return out;
}

} // namespace

SyntheticCamera::SyntheticCamera(RobotModel &model)
    : m_model(model)
{
}

QPoint SyntheticCamera::objectCentre(int width, int height, int servoPosition)
{
    const int margin = width / 10;
    // Width 640 gives margin 64, so position 0 puts the centre at x 64 and MaxPosition at x 576.
    // The 64-bit product keeps the multiplication from overflowing.
    const int x = margin + int(qint64(width - 2 * margin) * servoPosition / RobotModel::MaxPosition);
    return {x, height / 2};
}

void SyntheticCamera::drawScene(int width, int height, int servoPosition)
{
    if (m_scene.width() != width || m_scene.height() != height)
        m_scene = QImage(width, height, QImage::Format_RGB32);
    // Every draw restarts from the same seed, so equal size and position give identical pixels.
    quint32 noise = 12345;
    const QPoint centre = objectCentre(width, height, servoPosition);
    const int radius = std::max(2, height / 8);
    const qint64 r2 = qint64(radius) * radius;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(m_scene.scanLine(y));
        const qint64 dy = y - centre.y();
        for (int x = 0; x < width; ++x) {
            const qint64 dx = x - centre.x();
            if (dx * dx + dy * dy <= r2) {
                line[x] = qRgb(250, 245, 220);
                continue;
            }
            // n spans -4 to 4, a slight grain on the gradient.
            const int n = int(nextNoise(noise) % 9) - 4;
            line[x] = qRgb(50 + 40 * x / width + n, 70 + 30 * y / height + n, 90 + 20 * (x + y) / (width + height) + n);
        }
    }
}

QByteArray SyntheticCamera::picture(const CameraRequest &request, int servoPosition, qint64 packetSize)
{
    drawScene(request.width, request.height, servoPosition);
    QByteArray file = encode(m_scene, request.compression);
    // Change one background pixel at a time until no frame would show the end
    // marker inside its content.
    for (int attempt = 0; attempt < 64 && holdsEndMarker(file, packetSize); ++attempt) {
        const int x = attempt % request.width;
        const int y = request.height - 1 - attempt / request.width;
        m_scene.setPixel(x, y, m_scene.pixel(x, y) ^ 0x010101);
        file = encode(m_scene, request.compression);
    }
    return file;
}

QList<QByteArray> SyntheticCamera::imageFrames(QByteArrayView parameters, bool)
{
    const std::optional<CameraRequest> request = CameraRequest::parse(parameters);
    if (!request)
        return {};
    const std::optional<DeviceType> type = m_model.typeOfPort(ObjectServoPort);
    const int position = type == DeviceType::Servo ? m_model.servoPosition(ObjectServoPort)
                                                   : RobotModel::CentrePosition;
    const Key key{request->width, request->compression, position, request->packetSize};
    // The key is checked before any drawing, so repeated identical requests cost no encoding.
    if (key == m_lastKey && !m_lastFrames.isEmpty())
        return m_lastFrames;

    const QByteArray file = picture(*request, position, request->packetSize);
    // A file that is empty, exceeds MaxPictureBytes, or still holds the marker after the tries
    // gives no frames, and the cache is left as it was.
    if (file.isEmpty() || file.size() > MaxPictureBytes || holdsEndMarker(file, request->packetSize))
        return {};
    m_lastKey = key;
    m_lastFrames = pictureFrames(file, request->compression == 0 ? 0 : 1, request->packetSize);
    return m_lastFrames;
}

} // namespace robotsim
