#pragma once

// The image operations of Tarvex: the flip sweep, the detection, the digital
// zoom and the rotation, with the state they keep between images (the tables,
// the last sweep's geometry, the detection settings and results, the two
// picture surfaces). Plain code over the imaging library; Tarvex forwards its
// members here and raises the events.

#include "reception/imagesteps.h"
#include "imagevariance.h"
#include "jpgflip.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace robotlink::imaging {
struct ImageTables;
class YieldBudget;
}

namespace robotlink {

class ImageOperations
{
public:
    // yield runs when a long operation has worked for yieldInterval since the
    // start or the last yield; it may throw to abandon the operation.
    explicit ImageOperations(std::function<void()> yield,
                             std::chrono::nanoseconds yieldInterval = std::chrono::milliseconds(15));
    ~ImageOperations();
    ImageOperations(const ImageOperations &) = delete;
    ImageOperations &operator=(const ImageOperations &) = delete;

    void setYieldInterval(std::chrono::nanoseconds interval) { m_yieldInterval = interval; }

    // An operation (sweep, zoom, rotation) is running: the tables, the last
    // sweep's geometry and the picture surfaces are its own until it ends.
    bool busy() const;
    // Runs done once, when the running operation ends (at once when none runs).
    // It may outlive this object, so it must check that its target still exists.
    void whenIdle(std::function<void()> done);

    static constexpr qint16 MinXSectors = 2;
    static constexpr qint16 MaxXSectors = 640;
    static constexpr qint16 MinYSectors = 2;
    static constexpr qint16 MaxYSectors = 480;

    // The saved values of the image operations; these initialisers are their
    // defaults. The sector grid is the sweep's working grid of every image.
    struct Options {
        bool jpegFlip = true;                 // Jpeg_Flip_Image_180
        bool bmpFlip = false;                 // BMP_Flip_Image_180
        bool detectObject = false;            // DetectObject
        imaging::DetectionSettings detection; // FilterAmbientLight, Detect_Threshhold_Lower/Upper
        qint16 xSectors = 8;                  // DetectXSectors
        qint16 ySectors = 8;                  // DetectYSectors
    };

    // Stored as given: the ranges are the setters' of the control.
    const Options &options() const { return m_options; }
    void setOptions(const Options &options) { m_options = options; }
    // The detection's results (DetectXaxis, DetectYaxis, DetectMaxThreshold,
    // DetectionTotal), which are saved too.
    const imaging::DetectionResult &result() const { return m_result; }
    void setResult(const imaging::DetectionResult &result) { m_result = result; }

    // Whether the sweep turned images of this kind (the flip property of its origin).
    bool turns(qint16 imageKind) const;

    // The flip sweep of imageFile (see imaging::jpgflip). imageValid is set from
    // the header, and false when the sweep fails; on success the pixel table
    // holds this image (width and rows in the outcome's geometry). bufferIsFile:
    // imageBuffer holds exactly the file's bytes, which are swept from there.
    imaging::FlipOutcome jpgflip(const QString &imageFile, const QString &image2File, qint16 imageKind,
                                 qint16 xSectors, qint16 ySectors, QByteArray &imageBuffer, bool &imageValid,
                                 bool bufferIsFile = false);

    // Detection over the last sweep's sector sums; starter 0 takes a reference.
    void imageVariancePro(qint16 starter, qint16 xs, qint16 ys);
    void imageVariancePlacement(qint16 xs, qint16 ys);
    // After a comparison: the column as seen on the picture.
    void convertColumn(qint16 imageKind, qint16 detectXSectors);
    bool objectDetectInSector(qint16 x, qint16 y);
    qint32 objectVarianceInSector(qint16 x, qint16 y);

    // What the zoom needs to know of the current image and the folder.
    struct ZoomContext
    {
        bool postprocessed = false;
        qint16 imageKind = -1;
        bool jpeg2BMP = false;
        bool archive = false;
        QString folder;
    };
    enum class ZoomStatus { Done = 0, InvalidRequest = 1, Unavailable = 2 };
    // The zoom by factor of region (sx, sy), limited to 1..factor, written to
    // the zoom file; file receives its name when it succeeds. checkDivisible:
    // refuse an image whose size is not a multiple of the factor.
    ZoomStatus digitalZoom(qint16 factor, qint16 sx, qint16 sy, bool checkDivisible, const ZoomContext &context,
                           QString &file);
    // The two stages and the output of the last image in the pixel table,
    // each an operation of its own.
    void digitalZoomStages(qint16 factor, qint16 sx, qint16 sy, qint16 imageKind);
    QString writeZoomOutput(qint16 imageKind, bool archive, const QString &folder);
    void clearZoomResult(qint32 xs, qint32 ys);

    // Rotation of the picture in source by angle radians (see
    // imaging::rotationAngle) into a bitmap at target: source is loaded into
    // the first picture surface, the second gets its size with a blank
    // surface, the loop paints it, and it is saved.
    void rotateFile(const QString &source, const QString &target, float angle);

    // The last rotation's pictures: the source and the drawn one.
    const QImage &picture1() const { return m_picture1; }
    const QImage &picture2() const { return m_picture2; }
    // Told each time those pictures change, so the control can show them.
    void setPicturesShown(std::function<void(const QImage &, const QImage &)> shown) { m_shown = std::move(shown); }

private:
    struct Shared;
    class RunningGuard;

    Shared &shared();
    imaging::ImageTables &tables();
    imaging::YieldBudget budget() const;
    bool mirroredColumns(qint16 imageKind) const;
    // The stages and the output of a zoom under one running operation.
    struct ZoomImage;
    ZoomImage zoomImage(qint16 imageKind) const;
    void zoomStages(const RunningGuard &running, const ZoomImage &image, qint16 factor, qint16 sx, qint16 sy);
    QString zoomOutput(const RunningGuard &running, const ZoomImage &image, bool archive, const QString &folder);

    void showPictures();

    Options m_options;
    imaging::DetectionResult m_result;
    // What the last flip sweep read.
    QByteArray m_bitmapHeader;
    std::function<void()> m_yield;
    std::chrono::nanoseconds m_yieldInterval;
    // The tables, allocated on first use. A running operation holds them too,
    // so that they outlive a control destroyed while the operation yields.
    std::shared_ptr<Shared> m_shared;
    // The pixel table holds an image: its size, as the last sweep found it.
    bool m_swept = false;
    qint32 m_width = 0;
    qint32 m_rows = 0;
    QImage m_picture1;
    QImage m_picture2;
    std::function<void(const QImage &, const QImage &)> m_shown;
};

// Rotation, flip and detection of each received image, for the processing
// block of the image reception: the steps done by the image operations.
class ImageOperationSteps : public ImageSteps
{
public:
    // The sweep's sector grid is the operations' own, read at each image.
    explicit ImageOperationSteps(ImageOperations &operations) : m_ops(operations) {}

    bool busy() const override;
    bool rotatePicture(const QString &source, const QString &target, float angle) override;
    bool flip(ImageRecord &image, bool bufferIsFile) override;
    bool detectObject() const override;
    void detect(ImageRecord &image, bool compare) override;
    DetectionReport detectionReport() const override;

private:
    ImageOperations &m_ops;
};

} // namespace robotlink
