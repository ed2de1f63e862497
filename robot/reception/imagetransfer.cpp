#include "imagetransfer.h"

#include "controlerror.h"
#include "imagefiles.h"
#include "link/replyreader.h"
#include "pageblock.h"

#include <QScopeGuard>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace robotlink {

namespace {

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

} // namespace

ImageTransfer::ImageTransfer(Host &host, ImageSteps &steps)
    : m_host(host)
    , m_processing(steps)
    , m_alive(std::make_shared<bool>(true))
{
}

ImageTransfer::~ImageTransfer()
{
    // A partial file keeps the frames that arrived, as it does when a new
    // request replaces the transfer.
    closeFile();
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
    // it got, frames of the current arrival included.
    closeFile();
    ++m_generation;
    m_kind = kind;
    m_phase = Phase::FirstFrame;
    m_image.first_frame_pending = true;
    m_firstFrameTicks = 0;
    m_reader.start();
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
bool ImageTransfer::survives(Raise &&event)
{
    const std::shared_ptr<bool> alive = m_alive;
    event();
    return *alive;
}

template <typename Raise>
ImageTransfer::Next ImageTransfer::raise(Raise &&event)
{
    const quint32 generation = m_generation;
    // The receiver may have destroyed the control, or started a new request
    // whose frames are not this loop's business.
    if (!survives(std::forward<Raise>(event)) || generation != m_generation)
        return Next::Stop;
    return Next::Continue;
}

void ImageTransfer::receive(ReplyReader &buffer)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Bytes of the first frame arrived: its time-out counts from the last of
    // them, so a large first frame on a slow link is not cut off.
    if (m_phase == Phase::FirstFrame)
        m_firstFrameTicks = 0;
    // Every complete frame is taken: frames that the network merged into one
    // arrival must not wait for an arrival that may never come.
    while (m_phase != Phase::Idle) {
        const Next next = nextFrame(buffer);
        if (!*alive)
            return;
        if (next == Next::Stop)
            break;
    }
    // The frames of an arrival are written at once from the image buffer;
    // what arrived is on disk by the time the event loop runs again.
    if (m_phase == Phase::Frames && !writeArrived())
        finish(buffer, writeFailure(), fileError(QStringLiteral("write")));
}

bool ImageTransfer::writeArrived()
{
    const QByteArray &whole = m_image.image_buffer;
    const qsizetype pending = whole.size() - m_written;
    if (pending <= 0)
        return true;
    // A write that stops short sets no errno: what it holds then is this write's.
    errno = 0;
    const qint64 wrote = m_file.write(whole.constData() + m_written, pending);
    if (wrote > 0)
        m_written += wrote;
    return wrote == pending;
}

void ImageTransfer::closeFile()
{
    if (!m_file.isOpen())
        return;
    writeArrived();
    m_file.close();
}

ImageTransfer::Ending ImageTransfer::writeFailure() const
{
    // An image whose file never held its whole first frame was not received,
    // however its frames were grouped into arrivals.
    return m_written < m_firstFrameBytes ? Ending::NotReceived : Ending::ReceivedWithError;
}

QString ImageTransfer::fileError(const QString &what) const
{
    // A write that stops part-way (a file-size limit, a full disk) leaves the
    // file without a reason; the system's own is still in errno.
    const int code = errno;
    const QString reason = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : m_file.errorString();
    return QStringLiteral("cannot %1 %2: %3").arg(what, m_image.image_file, reason);
}

ImageTransfer::Next ImageTransfer::nextFrame(ReplyReader &buffer)
{
    const bool first = m_phase == Phase::FirstFrame;
    FrameReader::Frame frame;
    const FrameReader::Status status = m_reader.read(buffer, first ? 0 : m_image.bytes_received, frame);
    switch (status) {
    case FrameReader::Status::NeedMore:
        return Next::Stop;
    case FrameReader::Status::NoPicture:
    case FrameReader::Status::ShortHeader:
        // The answer is used up; what stays belongs to whatever comes next.
        return finish(buffer, Ending::NotReceived, FrameReader::errorText(status), frame.end);
    case FrameReader::Status::TooLarge:
        return finish(buffer, first ? Ending::NotReceived : Ending::ReceivedWithError,
                      FrameReader::errorText(status));
    case FrameReader::Status::Frame:
        break;
    }

    if (first && !beginImage(frame))
        return finish(buffer, Ending::NotReceived, fileError(QStringLiteral("create")));
    // The one copy of the frame: into the image buffer, from which the file
    // is written once per arrival.
    m_image.image_buffer.append(frame.content);
    // The frame reader keeps the image within 16 MiB, so the sum fits; it is
    // still checked, never wrapped.
    m_image.bytes_received = checkedNarrow<qint32>(qint64(m_image.bytes_received) + frame.content.size(),
                                                   "bytes received");
    return frameTaken(buffer, frame, first);
}

bool ImageTransfer::beginImage(const FrameReader::Frame &frame)
{
    m_image.first_frame_pending = false;
    m_image.image_size = frame.announced;
    m_image.image_kind = frame.kind;
    m_image.bytes_received = 0;
    nameFiles();

    m_file.setFileName(m_image.image_file);
    m_written = 0;
    m_firstFrameBytes = frame.content.size();
    // The image starts as an empty file, a new one where the old file allows;
    // a new file keeps the old one's permissions, as a truncated one would.
    const int mode = imaging::makeWayForNewFile(m_image.image_file);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    if (mode >= 0)
        ::fchmod(m_file.handle(), mode_t(mode));

    // The whole file is held in memory as well; its storage is taken once,
    // at the announced size, and reused when nobody else holds it.
    QByteArray &whole = m_image.image_buffer;
    const qsizetype wanted = std::max<qsizetype>(m_image.image_size, frame.content.size());
    if (!whole.isDetached())
        whole = QByteArray();
    whole.resize(0);
    imaging::reserveLarge(whole, wanted);
    return true;
}

ImageTransfer::Next ImageTransfer::frameTaken(ReplyReader &buffer, const FrameReader::Frame &frame, bool first)
{
    // The frame's bytes are kept for imageFileIncomming, before they leave
    // the buffer, when someone receives them now; an image's last frame is
    // always kept, since its event may wait behind earlier processing while
    // a host connects.
    m_frame.resize(0);
    if (m_host.framesWatched() || m_image.bytes_received >= m_image.image_size)
        m_frame.append(frame.content);
    buffer.consume(frame.end);
    m_image.frame_ticks = 0;
    if (m_image.bytes_received >= m_image.image_size)
        return complete(buffer, first, m_frame);

    if (first) {
        m_image.image_complete = false;
        m_phase = Phase::Frames;
        m_host.watchdogRunning(true);
    }
    const QByteArray content = m_frame;
    const qint32 received = m_image.bytes_received;
    const qint32 total = m_image.image_size;
    return raise([&] { m_host.imageFileIncomming(content, received, total); });
}

ImageTransfer::Next ImageTransfer::finish(ReplyReader &buffer, Ending ending, const QString &error,
                                          qsizetype consumed)
{
    if (!error.isEmpty())
        m_lastError = error;
    if (consumed == WholeBuffer)
        buffer.clear();
    else
        buffer.consume(consumed);
    // The partial file of a failed transfer stays as far as it got.
    closeFile();
    m_phase = Phase::Idle;
    m_image.first_frame_pending = false;
    m_host.watchdogRunning(false);
    m_host.transferEnded();

    switch (ending) {
    case Ending::NotReceived:
        return raise([this] { m_host.imageFileNotReceived(); });
    case Ending::ReceivedWithError: {
        const QString file = m_files.image;
        const QByteArray whole = m_image.image_buffer;
        return raise([&] { m_host.imageFileReceivedwithError(file, whole); });
    }
    case Ending::Received:
        break;
    }
    return Next::Continue;
}

ImageTransfer::Next ImageTransfer::complete(ReplyReader &buffer, bool singleFrame, QByteArray frame)
{
    // A first frame that cannot be written ends the image as not received,
    // as its creation failing does.
    if (!writeArrived())
        return finish(buffer, writeFailure(), fileError(QStringLiteral("write")));
    if (singleFrame && m_kind == Kind::Image)
        m_image.image_valid = true;
    m_image.image_complete = true;
    finish(buffer, Ending::Received, QString());

    Completion done;
    done.record = m_image;
    // The files named at the first frame, whatever a zoom named since.
    done.record.image_file = m_files.image;
    done.record.bmp_file = m_files.bmp;
    done.record.image2_file = m_files.image2;
    done.rotatedFile = m_files.rotated;
    done.kind = m_kind;
    done.generation = m_generation;
    done.singleFrame = singleFrame;
    done.frame = std::move(frame);

    // The last frame of a longer image is reported before its processing, a
    // single frame after it.
    if (!singleFrame) {
        const qint32 received = done.record.bytes_received;
        const qint32 total = done.record.image_size;
        if (!survives([&] { m_host.imageFileIncomming(done.frame, received, total); }))
            return Next::Stop;
        done.frameReported = true;
    }
    const quint32 generation = done.generation;
    if (m_processing.busy() || m_reporting > 0 || !m_parked.empty()) {
        // A zoom or rotation holds the image tables, or an earlier image is
        // on its way: this one is processed after them.
        m_parked.push_back(std::move(done));
        m_host.processingWaits();
    } else if (!report(done)) {
        return Next::Stop;
    }
    // Frames of a request made meanwhile are not this loop's business.
    return generation == m_generation ? Next::Continue : Next::Stop;
}

void ImageTransfer::resume()
{
    while (!m_parked.empty() && !m_processing.busy() && m_reporting == 0) {
        Completion done = std::move(m_parked.front());
        m_parked.pop_front();
        if (!report(done))
            return;
    }
    if (!m_parked.empty() && m_reporting == 0)
        m_host.processingWaits();
}

// ---------------------------------------------------------------------------
// Processing block

bool ImageTransfer::report(Completion &done)
{
    const std::shared_ptr<bool> alive = m_alive;
    ImageRecord &image = done.record;
    // A failed step ends the image with the file and the bytes as received.
    const QString receivedFile = image.image_file;
    const QByteArray receivedBytes = image.image_buffer;
    QString failure;
    ImageProcessing::Request request;
    request.jpeg2bmp = m_options.jpeg2bmp;
    request.rotate = m_options.rotate;
    request.rotatedFile = done.rotatedFile;
    request.compare = done.kind == Kind::Detection;
    {
        // Images that complete while this one is processed wait for it.
        ++m_reporting;
        const auto reported = qScopeGuard([&] {
            if (*alive)
                --m_reporting;
        });
        // Each step may let the event loop run; the control may be gone when
        // it returns. The record is this image's own, so nothing else changed.
        try {
            if (!m_processing.run(image, request, [&] { return !*alive; }))
                return false;
        } catch (const std::exception &e) {
            if (!*alive)
                return false;
            failure = QString::fromLocal8Bit(e.what());
        }
    }
    // A newer request leaves the record to its own transfer; the tables hold
    // this image either way.
    if (done.generation == m_generation) {
        m_image = image;
    } else {
        m_image.image_postprocessed = image.image_postprocessed;
        m_image.image_valid = image.image_valid;
    }

    if (!failure.isEmpty())
        m_lastError = failure;
    if (!done.frameReported) {
        const qint32 received = image.bytes_received;
        const qint32 total = image.image_size;
        if (!survives([&] { m_host.imageFileIncomming(done.frame, received, total); }))
            return false;
    }
    if (!failure.isEmpty()) {
        if (!survives([&] { m_host.imageFileReceivedwithError(receivedFile, receivedBytes); }))
            return false;
    } else if (!survives([&] { m_host.imageFileReceived(image.image_file, image.image_buffer); })) {
        return false;
    }
    if (failure.isEmpty() && done.kind == Kind::Detection) {
        const DetectionReport detection = m_processing.detectionReport();
        if (!survives([&] { m_host.imageDetectionArrived(detection); }))
            return false;
    }
    if (!m_parked.empty() && m_reporting == 0)
        m_host.processingWaits();
    return true;
}

// ---------------------------------------------------------------------------
// Watchdog

void ImageTransfer::tick(ReplyReader &buffer)
{
    switch (m_phase) {
    case Phase::Idle:
        m_host.watchdogRunning(false);
        return;
    case Phase::FirstFrame:
        ++m_firstFrameTicks;
        if (qint64(m_firstFrameTicks) * TickMs < m_options.firstFrameTimeoutMs)
            return;
        // The partial first frame is dropped.
        finish(buffer, Ending::NotReceived,
               QStringLiteral("no first frame within %1 ms").arg(m_options.firstFrameTimeoutMs));
        return;
    case Phase::Frames:
        break;
    }

    ++m_image.frame_ticks;
    if (m_image.frame_ticks <= WatchdogTicks)
        return;
    finish(buffer, Ending::ReceivedWithError, QStringLiteral("no frame for %1 ms").arg((WatchdogTicks + 1) * TickMs));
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
    m_files = {m_image.image_file, m_image.bmp_file, m_image.image2_file, rotatedFile()};
}

QString ImageTransfer::rotatedFile() const
{
    // Before any image was named under the archive option the clock is read here.
    const QString stamp = !m_options.archive ? QString() : !m_stamp.isEmpty() ? m_stamp : imaging::timeStamp(now());
    return imaging::imageFileName(m_options.folder, imaging::FolderForm::TrailingSlashDropped, u"ImageR", stamp);
}

} // namespace robotlink
