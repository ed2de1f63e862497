#include "imageoperations.h"

#include "bitmapheader.h"
#include "controlerror.h"
#include "digitalzoom.h"
#include "imagefiles.h"
#include "imagetables.h"
#include "pageblock.h"
#include "rotatepicture.h"
#include "yieldbudget.h"
#include "zoomoutput.h"

#include <QDateTime>

#include <utility>

namespace robotlink {

namespace {

const QString ZoomStem = QStringLiteral("CamOV528Zoom");

} // namespace

struct ImageOperations::Shared
{
    imaging::ImageTables tables;
    bool running = false;
    std::function<void()> whenIdle; // run once when the running operation ends
};

// Marks an operation as running for its lifetime and keeps the tables alive;
// a second operation started from inside a yield is refused, as both would
// share the tables. Whoever waits for the tables is told when it ends.
class ImageOperations::RunningGuard
{
public:
    explicit RunningGuard(std::shared_ptr<Shared> shared) : m_shared(std::move(shared))
    {
        if (m_shared->running)
            throw ControlError(ControlError::Code::InvalidArgument, "an image operation is already running");
        m_shared->running = true;
    }
    ~RunningGuard()
    {
        m_shared->running = false;
        if (std::function<void()> done = std::exchange(m_shared->whenIdle, {}))
            done();
    }
    RunningGuard(const RunningGuard &) = delete;
    RunningGuard &operator=(const RunningGuard &) = delete;

    imaging::ImageTables &tables() const { return m_shared->tables; }

private:
    std::shared_ptr<Shared> m_shared;
};

// What a zoom reads of the last sweep, taken when it starts.
struct ImageOperations::ZoomImage
{
    qint32 width = 0;
    qint32 rows = 0;
    QByteArray header;
    bool mirrored = false;
};

ImageOperations::ImageOperations(std::function<void()> yield, std::chrono::nanoseconds yieldInterval)
    : m_yield(std::move(yield)), m_yieldInterval(yieldInterval)
{
}

ImageOperations::~ImageOperations() = default;

ImageOperations::Shared &ImageOperations::shared()
{
    if (!m_shared)
        m_shared = std::make_shared<Shared>();
    return *m_shared;
}

imaging::ImageTables &ImageOperations::tables()
{
    return shared().tables;
}

bool ImageOperations::busy() const
{
    return m_shared && m_shared->running;
}

void ImageOperations::whenIdle(std::function<void()> done)
{
    if (busy())
        m_shared->whenIdle = std::move(done);
    else
        done();
}

imaging::YieldBudget ImageOperations::budget() const
{
    return imaging::YieldBudget(m_yield, m_yieldInterval);
}

bool ImageOperations::turns(qint16 imageKind) const
{
    return imageKind == 1 ? m_options.jpegFlip : imageKind == 0 ? m_options.bmpFlip : false;
}

bool ImageOperations::mirroredColumns(qint16 imageKind) const
{
    return (imageKind == 0 && !m_options.bmpFlip) || (imageKind == 1 && m_options.jpegFlip);
}

imaging::FlipOutcome ImageOperations::jpgflip(const QString &imageFile, const QString &image2File,
                                              qint16 imageKind, qint16 xSectors, qint16 ySectors,
                                              QByteArray &imageBuffer, bool &imageValid, bool bufferIsFile)
{
    imaging::FlipRequest request;
    request.imageFile = imageFile;
    request.image2File = image2File;
    request.imageKind = imageKind;
    request.jpegFlip = m_options.jpegFlip;
    request.bmpFlip = m_options.bmpFlip;
    request.xSectors = xSectors;
    request.ySectors = ySectors;
    request.bufferIsFile = bufferIsFile;
    imaging::FlipOutcome outcome;
    shared();
    const RunningGuard running(m_shared);
    try {
        outcome = imaging::jpgflip(request, running.tables(), imageBuffer);
    } catch (...) {
        // The tables may hold part of this image: nothing may read them as valid.
        imageValid = false;
        m_swept = false;
        throw;
    }
    if (!outcome.ran)
        return outcome;
    m_bitmapHeader = outcome.header;
    imageValid = outcome.valid;
    // An image without a usable header leaves nothing to enlarge, not the
    // previous image's pixels under this header.
    m_swept = outcome.valid;
    if (outcome.valid) {
        m_width = outcome.geometry.width;
        m_rows = outcome.geometry.rows;
    }
    return outcome;
}

void ImageOperations::imageVariancePro(qint16 starter, qint16 xs, qint16 ys)
{
    imaging::image_variance_pro(tables(), starter, xs, ys, m_options.detection, m_result);
}

void ImageOperations::imageVariancePlacement(qint16 xs, qint16 ys)
{
    imaging::image_variance_placement(tables(), xs, ys, m_result);
}

void ImageOperations::convertColumn(qint16 imageKind, qint16 detectXSectors)
{
    m_result.xAxis = imaging::convertDetectedColumn(m_result.xAxis, m_result.yAxis, detectXSectors, turns(imageKind));
}

bool ImageOperations::objectDetectInSector(qint16 x, qint16 y)
{
    return imaging::ObjectDetectInSector(tables(), x, y);
}

qint32 ImageOperations::objectVarianceInSector(qint16 x, qint16 y)
{
    return imaging::ObjectVarianceInSector(tables(), x, y);
}

ImageOperations::ZoomStatus ImageOperations::digitalZoom(qint16 factor, qint16 sx, qint16 sy, bool checkDivisible,
                                                         const ZoomContext &context, QString &file)
{
    const bool available = context.postprocessed &&
                           (context.imageKind == 0 || (context.imageKind == 1 && context.jpeg2BMP));
    // The pixel table must hold the image that was post-processed: a sweep
    // that failed or found no width left no image to enlarge.
    if (!available || !m_swept)
        return ZoomStatus::Unavailable;
    if (checkDivisible && (m_rows % factor != 0 || m_width % factor != 0))
        return ZoomStatus::InvalidRequest;
    shared();
    // Both stages and the output are one operation: no image is swept into
    // the tables between them.
    const RunningGuard running(m_shared);
    const ZoomImage image = zoomImage(context.imageKind);
    zoomStages(running, image, factor, imaging::clampRegion(sx, factor), imaging::clampRegion(sy, factor));
    file = zoomOutput(running, image, context.archive, context.folder);
    return ZoomStatus::Done;
}

ImageOperations::ZoomImage ImageOperations::zoomImage(qint16 imageKind) const
{
    if (!m_swept)
        throw ControlError(ControlError::Code::InvalidArgument, "digital zoom: no image in the pixel table");
    return {m_width, m_rows, m_bitmapHeader, mirroredColumns(imageKind)};
}

void ImageOperations::zoomStages(const RunningGuard &running, const ZoomImage &image, qint16 factor, qint16 sx,
                                 qint16 sy)
{
    imaging::YieldBudget yield = budget();
    // Nothing of this object is touched after a yield: the control may be gone.
    imaging::digital_zoom(running.tables(), image.width, image.rows, factor, sx, sy, image.mirrored, yield);
}

QString ImageOperations::zoomOutput(const RunningGuard &running, const ZoomImage &image, bool archive,
                                    const QString &folder)
{
    imaging::YieldBudget yield = budget();
    imaging::ImageTables &t = running.tables();
    imaging::digital_create_str_interpol(t, image.header, image.width, image.rows, image.mirrored, t.outputBytes,
                                         yield);
    const QString stamp = archive ? imaging::timeStamp(QDateTime::currentDateTime()) : QString();
    const QString file = imaging::imageFileName(folder, imaging::FolderForm::TrailingSlashDropped, ZoomStem, stamp);
    imaging::writeWholeFile(file, {QByteArrayView(t.outputBytes)});
    return file;
}

void ImageOperations::digitalZoomStages(qint16 factor, qint16 sx, qint16 sy, qint16 imageKind)
{
    const ZoomImage image = zoomImage(imageKind);
    shared();
    const RunningGuard running(m_shared);
    zoomStages(running, image, factor, sx, sy);
}

QString ImageOperations::writeZoomOutput(qint16 imageKind, bool archive, const QString &folder)
{
    const ZoomImage image = zoomImage(imageKind);
    shared();
    const RunningGuard running(m_shared);
    return zoomOutput(running, image, archive, folder);
}

void ImageOperations::clearZoomResult(qint32 xs, qint32 ys)
{
    imaging::create_str_clear_resize(tables(), xs, ys);
}

void ImageOperations::rotateFile(const QString &source, const QString &target, float angle)
{
    shared();
    const RunningGuard running(m_shared);
    imaging::ImageTables &t = running.tables();
    // The picture comes from the robot: its size is the peer's to choose, and
    // the rotation's tables grow with it; loading refuses anything above what
    // the other tables hold.
    // The previous pictures' storage is reused when no one else holds them.
    imaging::loadPicture(source, t.fileBytes, m_picture1);
    // The drawn picture is painted whole by the rotation (black where it
    // leaves a point), so its previous content does not matter.
    QImage to = std::move(m_picture2);
    m_picture2 = QImage();
    if (!to.isDetached() || to.format() != QImage::Format_RGB32 || to.size() != m_picture1.size())
        to = imaging::largePicture(m_picture1.width(), m_picture1.height(), QImage::Format_RGB32);
    if (to.isNull())
        throw ControlError(ControlError::Code::InvalidArgument, "rotation: no memory for the drawn picture");
    // The pictures are the operation's own while it runs.
    const QImage from = m_picture1;
    showPictures();
    imaging::YieldBudget yield = budget();
    // Nothing of this object is touched after a yield unless the loop returns.
    t.rotationMap.rotateOntoBlank(from, to, angle, t.rotation, yield);
    imaging::savePictureAsBitmap(to, target, t.outputBytes);
    m_picture2 = to;
    showPictures();
}

void ImageOperations::showPictures()
{
    if (m_shown)
        m_shown(m_picture1, m_picture2);
}

// ---------------------------------------------------------------------------
// The steps of the processing block

bool ImageOperationSteps::busy() const
{
    return m_ops.busy();
}

bool ImageOperationSteps::rotatePicture(const QString &source, const QString &target, float angle)
{
    m_ops.rotateFile(source, target, angle);
    return true;
}

bool ImageOperationSteps::flip(ImageRecord &image, bool bufferIsFile)
{
    const ImageOperations::Options &options = m_ops.options();
    const imaging::FlipOutcome outcome = m_ops.jpgflip(image.image_file, image.image2_file, image.image_kind,
                                                       options.xSectors, options.ySectors, image.image_buffer,
                                                       image.image_valid, bufferIsFile);
    if (outcome.ran)
        image.image_width = imaging::getxwidth(outcome.header);
    if (outcome.valid)
        image.image_rows = outcome.geometry.rows;
    return outcome.rewritten;
}

bool ImageOperationSteps::detectObject() const
{
    return m_ops.options().detectObject;
}

void ImageOperationSteps::detect(ImageRecord &image, bool compare)
{
    const ImageOperations::Options &options = m_ops.options();
    const qint16 xs = options.xSectors;
    m_ops.imageVariancePro(compare ? 1 : 0, xs, options.ySectors);
    if (compare)
        m_ops.convertColumn(image.image_kind, xs);
}

DetectionReport ImageOperationSteps::detectionReport() const
{
    const imaging::DetectionResult &r = m_ops.result();
    return {r.xAxis, r.yAxis, r.maxThreshold, r.total};
}

} // namespace robotlink
