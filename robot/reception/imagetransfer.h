#pragma once

#include "reception/framereader.h"
#include "reception/imageprocessing.h"
#include "reception/imagesteps.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

namespace robotlink {

class ReplyReader;

// Reception of one camera image over the robot channel, as plain code: the
// request text, the phases of the transfer, the image file written frame by
// frame, the record, the watchdog driven by ticks and the events. Frames are
// read by FrameReader; a complete image goes through ImageProcessing. What the
// control has to show for it goes out through Host.
class ImageTransfer
{
public:
    enum class Kind : qint16 { Image = 4, Detection = 5 };

    // The control around the transfer. Calls come in the order the host of
    // the control must see them; a call may re-enter the control (a new
    // request, its destruction) and the transfer copes with both.
    class Host
    {
    public:
        virtual ~Host() = default;
        // The transfer is over: no more frames are expected (pending_reply -1).
        virtual void transferEnded() = 0;
        // Timer1 on or off.
        virtual void watchdogRunning(bool running) = 0;
        virtual void imageFileIncomming(const QByteArray &frame, qint32 received, qint32 total) = 0;
        // Whether anyone receives imageFileIncomming's frame: when no one
        // does, the frame's bytes are not copied for it.
        virtual bool framesWatched() const { return true; }
        virtual void imageFileReceived(const QString &file, const QByteArray &buffer) = 0;
        virtual void imageFileNotReceived() = 0;
        virtual void imageFileReceivedwithError(const QString &file, const QByteArray &buffer) = 0;
        virtual void imageDetectionArrived(const DetectionReport &report) = 0;
        // A completed image waits until the image operations are idle: call
        // resume() then, from the event loop.
        virtual void processingWaits() = 0;
    };

    struct Options {
        QString folder;                     // ImageFilePath, used as it stands
        bool archive = false;               // ImageArchive: time-stamped names
        bool jpeg2bmp = false;              // Jpeg2BMP
        bool resetCamera = false;           // ResetCameraAfterJPG: command 40 instead of 29
        qint16 rotate = 0;                  // RotateImageArray, degrees
        qint32 firstFrameTimeoutMs = 10000; // ImageFirstFrameTimeout
    };

    static constexpr int TickMs = 50;
    // The watchdog ends a stalled transfer on the tick that takes
    // frame_ticks above this, the 11th without a frame.
    static constexpr qint16 WatchdogTicks = 10;

    ImageTransfer(Host &host, ImageSteps &steps);
    ~ImageTransfer();
    Q_DISABLE_COPY_MOVE(ImageTransfer)

    // Imageparms_fn: resolution in two digits, compression digit, colour
    // digit, packet size in decimal, with the clamps of the request.
    static QByteArray parameterBlock(qint16 resolution, qint16 compression, qint32 packetSize, qint16 colour);

    // A request: stores the resolution. When `send` is true (the link is
    // validated) a transfer starts and the command text is returned; without
    // it nothing else changes and the result is empty.
    QByteArray request(Kind kind, qint16 resolution, qint32 packetSize, qint16 compression, qint16 colour,
                       bool send);

    // The reply buffer holds new bytes of an image reply: takes every
    // complete frame in it.
    void receive(ReplyReader &buffer);
    // A Timer1 tick.
    void tick(ReplyReader &buffer);
    // Processes and reports the completed images that waited for a zoom or
    // rotation to end, in the order they completed.
    void resume();
    // A transfer is under way (a request was sent and it has not ended).
    bool active() const { return m_phase != Phase::Idle; }
    Kind kind() const { return m_kind; }

    const Options &options() const { return m_options; }
    void setOptions(const Options &options) { m_options = options; }
    const ImageRecord &image() const { return m_image; }
    // For the hidden members that set a field (get_file_size, getxwidth,
    // jpgflip) and the zoom, which names a new current file.
    void setImage(const ImageRecord &image) { m_image = image; }
    // The file that the processing block would name as rotated right now.
    QString rotatedFile() const;
    // The reason the last transfer or processing failed; empty when it did not.
    QString lastError() const { return m_lastError; }

    // Where the time of the time-stamped names comes from (local time).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

private:
    enum class Phase { Idle, FirstFrame, Frames };
    enum class Next { Continue, Stop };
    // How a transfer ends, and the event that says so.
    enum class Ending { NotReceived, ReceivedWithError, Received };
    static constexpr qsizetype WholeBuffer = -1;

    // The files a transfer named at its first frame.
    struct Files {
        QString image;
        QString bmp;
        QString image2;
        QString rotated;
    };
    // A completed transfer on its way to its events: its own record and
    // files, so that neither a new request nor an image operation changes
    // what it processes.
    struct Completion {
        ImageRecord record;
        QString rotatedFile;
        Kind kind = Kind::Image;
        quint32 generation = 0;
        bool singleFrame = false;
        bool frameReported = false; // the last frame's ImageFileIncomming was raised
        QByteArray frame;
    };

    // Reads and handles the next frame; Stop when there is none or the
    // transfer is over.
    Next nextFrame(ReplyReader &buffer);
    // The first frame's header: names and opens the file, takes the storage.
    bool beginImage(const FrameReader::Frame &frame);
    // Writes the bytes of the image buffer not yet in the file, in one write.
    bool writeArrived();
    // Writes what arrived and closes the file, if one is open.
    void closeFile();
    // How a transfer whose file could not be written ends.
    Ending writeFailure() const;
    void nameFiles();
    QDateTime now() const;
    // The frame's content is in the file and in image_buffer: takes the frame
    // out of the buffer, then reports it or completes the image.
    Next frameTaken(ReplyReader &buffer, const FrameReader::Frame &frame, bool first);
    Next complete(ReplyReader &buffer, bool singleFrame, QByteArray frame);
    // Processes a completed image and raises its last events; false when the
    // control is gone.
    bool report(Completion &done);
    // Every way a transfer ends: the file is closed, the watchdog stops, the
    // host hears that no frame is expected, the buffer loses `consumed` bytes
    // (WholeBuffer: all it holds); a failure records `error` and raises its event.
    Next finish(ReplyReader &buffer, Ending ending, const QString &error, qsizetype consumed = WholeBuffer);
    QString fileError(const QString &what) const;
    // Raises one event; false when the control is gone after it.
    template <typename Raise>
    bool survives(Raise &&event);
    // Raises one event; Stop when the transfer or the control is gone after it.
    template <typename Raise>
    Next raise(Raise &&event);

    Host &m_host;
    Options m_options;
    ImageRecord m_image;
    Files m_files;
    std::deque<Completion> m_parked; // completed, waiting for the image operations
    int m_reporting = 0;             // completions being processed and reported
    Kind m_kind = Kind::Image;
    Phase m_phase = Phase::Idle;
    QFile m_file;          // unbuffered: written from the image buffer
    qsizetype m_written = 0; // bytes of the image buffer in the file
    qsizetype m_firstFrameBytes = 0; // the first frame's content
    FrameReader m_reader;
    ImageProcessing m_processing;
    QByteArray m_frame; // the content of the frame being reported
    qint32 m_firstFrameTicks = 0;
    quint32 m_generation = 0; // counts requests, so a loop sees a new one
    QString m_lastError;
    std::function<QDateTime()> m_clock;
    QString m_stamp; // the time stamp of the image's archived names
    std::shared_ptr<bool> m_alive;
};

} // namespace robotlink
