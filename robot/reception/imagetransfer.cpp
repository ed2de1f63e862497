#include "imagetransfer.h"

#include "controlerror.h"
#include "imagefiles.h"
#include "link/replyreader.h"
#include "rotatepicture.h"

#include <array>
#include <cstring>

namespace robotlink {

namespace {

constexpr QByteArrayView FrameOpen("rr1-");
constexpr QByteArrayView FrameClose("-iss1");
// What stands before the end marker when the server has no picture.
constexpr QByteArrayView ErrorText("rr1-ERROR");
constexpr qsizetype HeaderBytes = 4;

struct Resolution {
    qint32 code;
    qint32 width;
    qint32 height;
};

constexpr std::array<Resolution, 8> Resolutions = {{
    {1, 80, 60},
    {3, 160, 120},
    {5, 320, 240},
    {7, 640, 480},
    {8, 800, 600},
    {9, 1024, 768},
    {16, 1280, 960},
    {17, 1600, 1200},
}};

const Resolution *findResolution(qint32 code)
{
    for (const Resolution &r : Resolutions) {
        if (r.code == code)
            return &r;
    }
    return nullptr;
}

const Resolution &resolutionOf(qint32 code)
{
    const Resolution *r = findResolution(code);
    return r ? *r : Resolutions[1];
}

// The first end marker at or after `from`, or -1. The marker's "-" is rare in
// picture data, so a byte scan for it (vectorised in the C library) with a
// check of the four bytes after each hit runs near memory speed.
qsizetype findEndMarker(QByteArrayView data, qsizetype from)
{
    const char *const begin = data.data();
    const char *at = begin + from;
    const char *const last = begin + data.size() - FrameClose.size(); // last possible start
    while (at <= last) {
        at = static_cast<const char *>(std::memchr(at, '-', size_t(last - at + 1)));
        if (!at)
            return -1;
        if (std::memcmp(at + 1, FrameClose.data() + 1, size_t(FrameClose.size() - 1)) == 0)
            return at - begin;
        ++at;
    }
    return -1;
}

QString reason(const QFile &file)
{
    return file.errorString();
}

} // namespace

ImageTransfer::ImageTransfer(Host &host, ImageSteps &steps)
    : m_host(host)
    , m_steps(steps)
    , m_alive(std::make_shared<bool>(true))
{
}

ImageTransfer::~ImageTransfer()
{
    *m_alive = false;
}

// ---------------------------------------------------------------------------
// Request

QByteArray ImageTransfer::parameterBlock(qint16 resolution, qint16 compression, qint32 packetSize, qint16 colour)
{
    if (compression < 0 || compression > 9)
        compression = 0;
    if (colour < 1 || colour > 6)
        colour = 1;
    QByteArray block;
    block.reserve(16);
    if (resolution < 10)
        block.append('0');
    block.append(QByteArray::number(resolution));
    block.append(char('0' + compression));
    block.append(char('0' + colour));
    block.append(QByteArray::number(packetSize));
    return block;
}

qint32 ImageTransfer::fileSize(QByteArrayView header)
{
    qint32 size = 0;
    for (qsizetype i = 0; i < 3; ++i)
        size = size * 256 + (i < header.size() ? uchar(header[i]) : 0);
    return size;
}

QByteArray ImageTransfer::request(Kind kind, qint16 resolution, qint32 packetSize, qint16 compression,
                                  qint16 colour, bool send)
{
    const Resolution &r = resolutionOf(resolution);
    m_image.resolution_code = r.code;
    m_image.pixel_count = r.width * r.height;
    m_image.image_width = r.width;
    m_image.image_rows = r.height;
    if (!send)
        return {};

    // A new request replaces an unfinished transfer; its file stays as far as
    // it got.
    if (m_file.isOpen())
        m_file.close();
    ++m_generation;
    m_kind = kind;
    m_phase = Phase::FirstFrame;
    m_image.first_frame_pending = true;
    m_firstFrameTicks = 0;
    m_scanFrom = 0;
    m_lastError.clear();
    // Timer1 also bounds the wait for the first frame: a camera that never
    // answers must not hold the transfer open for ever.
    m_host.watchdogRunning(true);

    const bool reset = kind == Kind::Image && m_options.resetCamera;
    return QByteArray(reset ? "rr1-40--" : "rr1-29--")
        + parameterBlock(qint16(r.code), compression, packetSize, colour) + "--0-ss1";
}

// ---------------------------------------------------------------------------
// Frames

template <typename Raise>
ImageTransfer::Next ImageTransfer::raise(Raise &&event)
{
    const std::shared_ptr<bool> alive = m_alive;
    const quint32 generation = m_generation;
    event();
    // The receiver may have destroyed the control, or started a new request
    // whose frames are not this loop's business.
    if (!*alive || generation != m_generation)
        return Next::Stop;
    return Next::Continue;
}

bool ImageTransfer::findFrame(QByteArrayView data, QByteArrayView &payload, qsizetype &end)
{
    const qsizetype open = data.indexOf(FrameOpen);
    if (open < 0)
        return false;
    // Bytes already searched are not searched again when the rest of a large
    // frame arrives. Between two arrivals the buffer only grows, unless
    // someone else took bytes from it: then the search starts over.
    if (data.size() < m_scannedSize)
        m_scanFrom = 0;
    m_scannedSize = data.size();
    const qsizetype from = std::max(open + FrameOpen.size(), m_scanFrom);
    const qsizetype close = findEndMarker(data, from);
    if (close >= 0) {
        payload = data.sliced(open + FrameOpen.size(), close - open - FrameOpen.size());
        end = close + FrameClose.size();
        return true;
    }
    m_scanFrom = std::max(open + FrameOpen.size(), data.size() - (FrameClose.size() - 1));
    return false;
}

void ImageTransfer::receive(ReplyReader &buffer)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Every complete frame is taken: frames that the network merged into one
    // arrival must not wait for an arrival that may never come.
    for (;;) {
        Next next = Next::Stop;
        if (m_phase == Phase::FirstFrame)
            next = firstFrame(buffer);
        else if (m_phase == Phase::Frames)
            next = laterFrame(buffer);
        if (!*alive)
            return;
        if (next == Next::Stop)
            break;
    }
    // Frames are written through the file's buffer; what arrived is on disk
    // by the time the event loop runs again.
    if (m_phase == Phase::Frames && !m_file.flush())
        writeFailed(buffer);
}

ImageTransfer::Next ImageTransfer::firstFrame(ReplyReader &buffer)
{
    const QByteArrayView data = buffer.buffered();
    QByteArrayView payload;
    qsizetype next = 0;
    // The header is read only once both markers are in, so a first frame
    // split across arrivals keeps its header.
    if (!findFrame(data, payload, next))
        return Next::Stop;
    const qsizetype close = next - FrameClose.size();
    const bool serverError = close >= ErrorText.size() && data.sliced(close - ErrorText.size(), ErrorText.size()) == ErrorText;
    if (serverError || payload.size() < HeaderBytes) {
        m_lastError = serverError ? QStringLiteral("the server has no picture")
                                  : QStringLiteral("the first frame is shorter than its 4-byte header");
        // The answer is used up; what stays belongs to whatever comes next.
        buffer.consume(next);
        m_scanFrom = 0;
        end();
        return raise([this] { m_host.imageFileNotReceived(); });
    }

    m_image.first_frame_pending = false;
    m_image.image_size = fileSize(payload);
    m_image.image_kind = qint16(uchar(payload[3]));
    const QByteArrayView content = payload.sliced(HeaderBytes);
    nameFiles();

    m_file.setFileName(m_image.image_file);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_lastError = QStringLiteral("cannot create %1: %2").arg(m_image.image_file, reason(m_file));
        buffer.clear();
        m_scanFrom = 0;
        end();
        return raise([this] { m_host.imageFileNotReceived(); });
    }

    // The whole file is held in memory as well; its storage is taken once,
    // at the announced size, and reused when nobody else holds it.
    QByteArray &whole = m_image.image_buffer;
    const qsizetype wanted = std::max<qsizetype>(m_image.image_size, content.size());
    if (!whole.isDetached() || whole.capacity() < wanted)
        whole = QByteArray();
    whole.resize(0);
    whole.reserve(wanted);

    if (m_file.write(content.data(), content.size()) != content.size()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(m_image.image_file, reason(m_file));
        buffer.clear();
        m_scanFrom = 0;
        end();
        return raise([this] { m_host.imageFileNotReceived(); });
    }
    whole.append(content);
    m_image.bytes_received = qint32(content.size());
    return frameTaken(buffer, content, next, true);
}

ImageTransfer::Next ImageTransfer::frameTaken(ReplyReader &buffer, QByteArrayView content, qsizetype end, bool first)
{
    m_frame.resize(0);
    m_frame.append(content); // before the bytes leave the buffer
    buffer.consume(end);
    m_scanFrom = 0;
    m_image.frame_ticks = 0;
    if (m_image.bytes_received >= m_image.image_size)
        return complete(buffer, first, m_frame);

    if (first) {
        m_image.image_complete = false;
        m_phase = Phase::Frames;
        m_host.watchdogRunning(true);
    }
    const QByteArray frame = m_frame;
    const qint32 received = m_image.bytes_received;
    const qint32 total = m_image.image_size;
    return raise([&] { m_host.imageFileIncomming(frame, received, total); });
}

ImageTransfer::Next ImageTransfer::laterFrame(ReplyReader &buffer)
{
    QByteArrayView payload;
    qsizetype next = 0;
    if (!findFrame(buffer.buffered(), payload, next))
        return Next::Stop;

    if (m_file.write(payload.data(), payload.size()) != payload.size())
        return writeFailed(buffer);
    m_image.image_buffer.append(payload);
    // At most 16 MiB are announced and a frame is at most what the reply
    // buffer holds, so the sum fits; it is still checked, never wrapped.
    m_image.bytes_received = checkedNarrow<qint32>(qint64(m_image.bytes_received) + payload.size(), "bytes received");
    return frameTaken(buffer, payload, next, false);
}

ImageTransfer::Next ImageTransfer::writeFailed(ReplyReader &buffer)
{
    // The partial file stays, as after a stall.
    m_lastError = QStringLiteral("cannot write %1: %2").arg(m_image.image_file, reason(m_file));
    buffer.clear();
    m_scanFrom = 0;
    end();
    const QString file = m_image.image_file;
    const QByteArray whole = m_image.image_buffer;
    return raise([&] { m_host.imageFileReceivedwithError(file, whole); });
}

void ImageTransfer::end()
{
    if (m_file.isOpen())
        m_file.close();
    m_phase = Phase::Idle;
    m_image.first_frame_pending = false;
    m_host.watchdogRunning(false);
    m_host.transferEnded();
}

ImageTransfer::Next ImageTransfer::complete(ReplyReader &buffer, bool singleFrame, QByteArray frame)
{
    if (!m_file.flush())
        return writeFailed(buffer);
    if (singleFrame && m_kind == Kind::Image)
        m_image.image_valid = true;
    m_image.image_complete = true;
    end();
    buffer.clear();
    m_scanFrom = 0;

    const qint32 received = m_image.bytes_received;
    const qint32 total = m_image.image_size;
    const auto incoming = [&] { m_host.imageFileIncomming(frame, received, total); };

    // A single-frame image is processed before its frame is reported; the
    // last frame of a longer one is reported first.
    if (singleFrame) {
        if (process() == Next::Stop)
            return Next::Stop;
        if (raise(incoming) == Next::Stop)
            return Next::Stop;
    } else {
        if (raise(incoming) == Next::Stop)
            return Next::Stop;
        if (process() == Next::Stop)
            return Next::Stop;
    }

    const QString file = m_image.image_file;
    const QByteArray whole = m_image.image_buffer;
    if (raise([&] { m_host.imageFileReceived(file, whole); }) == Next::Stop)
        return Next::Stop;
    if (m_kind == Kind::Detection) {
        const DetectionReport report = m_steps.detectionReport();
        return raise([&] { m_host.imageDetectionArrived(report); });
    }
    return Next::Continue;
}

// ---------------------------------------------------------------------------
// Processing block

ImageTransfer::Next ImageTransfer::process()
{
    ImageRecord &image = m_image;
    const bool smallEnough = image.resolution_code < 8;
    const bool runs = (((m_options.jpeg2bmp && image.image_kind == 1) || m_options.rotate > 0) && smallEnough)
        || image.image_kind == 0;
    if (!runs) {
        image.image_postprocessed = false;
        return Next::Continue;
    }

    const QString received = image.image_file;
    // Each step may let the event loop run; the control may be gone or a new
    // request under way when it returns.
    const std::shared_ptr<bool> alive = m_alive;
    const quint32 generation = m_generation;
    const auto gone = [&] { return !*alive || generation != m_generation; };
    try {
        if (image.image_kind == 1) {
            // The JPEG stays; from here on the image is the bitmap.
            m_conversion.convert(image.image_file, image.bmp_file);
            image.image_file = image.bmp_file;
        }
        image.image_postprocessed = true;

        if (m_options.rotate > 0 && smallEnough) {
            // More than a full turn draws the picture unturned.
            const float angle = imaging::rotationAngle(m_options.rotate);
            const QString target = rotatedFile();
            const bool rotated = m_steps.rotatePicture(image.image_file, target, angle);
            if (gone())
                return Next::Stop;
            if (rotated)
                image.image_file = target;
        }

        const bool rewritten = m_steps.flip(image);
        if (gone())
            return Next::Stop;
        // The event names a file; its bytes must be that file's, also when a
        // step other than the flip (conversion, rotation) produced it.
        if (!rewritten && image.image_file != received) {
            QFile named(image.image_file);
            if (!named.open(QIODevice::ReadOnly))
                throw ControlError(ControlError::Code::FileError,
                                   "cannot read " + image.image_file.toLocal8Bit().toStdString() + ": "
                                       + named.errorString().toLocal8Bit().toStdString());
            image.image_buffer = named.readAll();
        }

        if (m_steps.detectObject() && image.image_valid) {
            m_steps.detect(image, m_kind == Kind::Detection);
            if (gone())
                return Next::Stop;
        }
    } catch (const std::exception &e) {
        if (*alive)
            m_lastError = QString::fromLocal8Bit(e.what());
        throw;
    }
    return Next::Continue;
}

// ---------------------------------------------------------------------------
// Watchdog

void ImageTransfer::tick(ReplyReader &buffer)
{
    switch (m_phase) {
    case Phase::Idle:
        m_host.watchdogRunning(false);
        return;
    case Phase::FirstFrame: {
        ++m_firstFrameTicks;
        if (qint64(m_firstFrameTicks) * TickMs < m_options.firstFrameTimeoutMs)
            return;
        m_lastError = QStringLiteral("no first frame within %1 ms").arg(m_options.firstFrameTimeoutMs);
        buffer.clear(); // the partial first frame is dropped
        m_scanFrom = 0;
        end();
        raise([this] { m_host.imageFileNotReceived(); });
        return;
    }
    case Phase::Frames:
        break;
    }

    ++m_image.frame_ticks;
    if (m_image.frame_ticks <= WatchdogTicks)
        return;
    m_lastError = QStringLiteral("no frame for %1 ms").arg((WatchdogTicks + 1) * TickMs);
    buffer.clear();
    m_scanFrom = 0;
    end();
    if (!m_image.image_complete) {
        const QString file = m_image.image_file;
        const QByteArray whole = m_image.image_buffer;
        raise([&] { m_host.imageFileReceivedwithError(file, whole); });
    }
}

// ---------------------------------------------------------------------------
// File names

QDateTime ImageTransfer::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void ImageTransfer::nameFiles()
{
    // One clock reading names every file of the image, the rotated one included.
    m_stamp = m_options.archive ? imaging::timeStamp(now()) : QString();
    const QString &folder = m_options.folder;
    const auto name = [&](QStringView stem, QStringView extension) {
        return imaging::imageFileName(folder, imaging::FolderForm::AsItStands, stem, m_stamp, extension);
    };
    if (m_image.image_kind == 1) {
        m_image.image_file = name(u"image", u".jpg");
        m_image.bmp_file = name(u"image", u".bmp");
        m_image.image2_file = name(u"image2", u".bmp");
    } else {
        m_image.image_file = name(u"image", u".bmp");
    }
}

QString ImageTransfer::rotatedFile() const
{
    // Before any image was named under the archive option the clock is read here.
    const QString stamp = !m_options.archive ? QString() : !m_stamp.isEmpty() ? m_stamp : imaging::timeStamp(now());
    return imaging::imageFileName(m_options.folder, imaging::FolderForm::TrailingSlashDropped, u"ImageR", stamp);
}

} // namespace robotlink
