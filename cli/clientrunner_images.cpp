// The camera-image requests of ClientRunner: frames with their progress bar,
// the finished image and its detection, and the zoom and rotation of the last image.

#include "clientrunner.h"

#include "tarvex.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <exception>

#include <unistd.h>

namespace robotcli {

namespace {

using Kind = Request::Kind;

// A plain image and a detection image share the frame, image and failure handlers below; zooms and
// rotations never pass through them.
bool imageRequest(const Request &r)
{
    return r.kind == Kind::Image || r.kind == Kind::DetectImage;
}

// 512 bytes, 2.0 KiB, 1.5 MiB.
QString sizeText(double bytes)
{
    // Below 1024 the count is cut to whole bytes; above that one decimal is shown, e.g. 1536 gives
    // "1.5 KiB" and 3145728 gives "3.0 MiB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(qint64(bytes));
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024, 0, 'f', 1);
    return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024), 0, 'f', 1);
}

} // namespace

QString progressLine(qint64 received, qint64 total, qint64 elapsedMs)
{
    constexpr int Width = 30;
    // The percentage is integer-divided and capped at 100, and a total of zero or less shows as
    // 100%; e.g. 1,200,000 of 3,000,000 bytes gives 40.
    const int percent = total > 0 ? int(std::min<qint64>(100, received * 100 / total)) : 100;
    // With Width 30, 40% gives 12 '#' cells and leaves 18 dots.
    const int filled = percent * Width / 100;
    QString line = QStringLiteral("\r[%1%2] %3% %4 of %5")
                       .arg(QString(filled, QLatin1Char('#')), QString(Width - filled, QLatin1Char('.')))
                       .arg(percent, 3)
                       .arg(sizeText(double(received)), sizeText(double(total)));
    // The rate and time left need some elapsed time and some bytes, or the divisions below would
    // be by zero.
    if (elapsedMs > 0 && received > 0) {
        // Bytes per second: 1,200,000 bytes in 500 ms gives 2,400,000 B/s, shown as "2.3 MiB/s".
        const double rate = double(received) * 1000.0 / double(elapsedMs);
        // The bytes still to come over the rate, rounded to the nearest second: 1,800,000 left at
        // 2,400,000 B/s is 0.75, plus 0.5, so 1 s.
        const qint64 left = total > received ? qint64(double(total - received) / rate + 0.5) : 0;
        line += QStringLiteral(", %1/s, %2 s left").arg(sizeText(rate)).arg(left);
    }
    return line + QStringLiteral("\033[K");
}

// A bar on standard error while frames arrive, only when a person watches
// it, redrawn at most every ProgressRedrawMs, with the rate and the time left.
void ClientRunner::onImageFrame(qint32 received, qint32 total)
{
    // Frames that come outside an image request, or after the run has moved on, are ignored.
    if (m_state != State::Waiting || !imageRequest(m_current))
        return;
    ++m_imageFrames;
    // Because each frame restarts the deadline, the time-out limits the gap between frames, not
    // the whole transfer.
    m_deadline.start(m_options.timeoutMs); // each frame starts the wait afresh
    // Frames are still counted when standard error is not a terminal, so the report keeps its
    // frame count without any bar.
    if (!isatty(STDERR_FILENO))
        return;
    const qint64 now = m_imageClock.elapsed();
    // The first draw always happens because m_progressShown is false, and the last frame (received
    // equals total) is drawn even inside the interval, so the bar ends full.
    if (m_progressShown && now - m_lastProgressMs < ProgressRedrawMs && received < total)
        return;
    m_lastProgressMs = now;
    std::fputs(progressLine(received, total, now).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    m_progressShown = true;
}

void ClientRunner::clearProgress()
{
    // Nothing is written when no bar was drawn, so piped standard error gets no escape codes.
    if (!m_progressShown)
        return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_progressShown = false;
}

void ClientRunner::onImage(const QString &file, const QByteArray &bytes)
{
    if (m_state != State::Waiting || !imageRequest(m_current))
        return;
    // The bar is cleared before the report so the image line does not share the bar's line.
    clearProgress();
    // A later zoom works on this file.
    m_lastImageFile = file;
    const robotlink::ImageRecord image = m_tarvex->imageRecord();
    const QString kind = image.image_kind == 1 ? QStringLiteral("JPEG") : QStringLiteral("bitmap");
    const qint64 ms = m_imageClock.elapsed();
    // A detection image is recorded under the Image kind, so both kinds share one last-file
    // second.
    m_lastFileSecond[int(m_current.kind == Kind::DetectImage ? Kind::Image : m_current.kind)] =
        QDateTime::currentSecsSinceEpoch();
    // Built for both kinds; for a detection image the text and object wait here until onDetection
    // adds its results.
    m_imageText = QStringLiteral("image: %1 (%2x%3 %4 as sent, %5 bytes, %6 frames, %7 ms)")
                      .arg(file)
                      .arg(image.image_width)
                      .arg(image.image_rows)
                      .arg(kind)
                      .arg(bytes.size())
                      .arg(m_imageFrames)
                      .arg(ms);
    m_imageObject = {{QStringLiteral("file"), file},
                     {QStringLiteral("width"), image.image_width},
                     {QStringLiteral("height"), image.image_rows},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("bytes"), bytes.size()},
                     {QStringLiteral("frames"), m_imageFrames},
                     {QStringLiteral("ms"), ms},
                     {QStringLiteral("resolution"), image.resolution_code}};
    // A detection image is reported with the detection that follows it.
    if (m_current.kind == Kind::Image)
        complete(m_imageText, m_imageObject);
}

void ClientRunner::onDetection(qint16 x, qint16 y, qint32 maxChange, qint32 total)
{
    // sendImage clears m_imageText, so while it is empty this request's image has not come yet,
    // and a detection arriving before it is dropped.
    if (m_state != State::Waiting || m_current.kind != Kind::DetectImage || m_imageText.isEmpty())
        return;
    QJsonObject object = m_imageObject;
    object.insert(QStringLiteral("detect_x"), x);
    object.insert(QStringLiteral("detect_y"), y);
    object.insert(QStringLiteral("max_change"), maxChange);
    object.insert(QStringLiteral("detected"), total);
    complete(m_imageText + QStringLiteral("\n  detection: sector %1,%2, largest change %3, %4 sectors")
                               .arg(x).arg(y).arg(maxChange).arg(total),
             object);
}

void ClientRunner::onImageFailed(const QString &what)
{
    if (m_state != State::Waiting || !imageRequest(m_current))
        return;
    clearProgress();
    // The request's argument prefixes the reason, and NoImage ends the run.
    finish(NoImage, QStringLiteral("%1: %2").arg(m_current.argument, what));
}

void ClientRunner::transformImage(const Request &r)
{
    // Both work on the last image at once (letting events run meanwhile) and
    // say how it went through their events.
    QString file;
    QString status;
    // The picture worked on: a zoom enlarges the last image received; a
    // rotation turns the current image, which a zoom makes its own output.
    const QString source = r.kind == Kind::Zoom ? m_lastImageFile : m_tarvex->imageRecord().image_file;
    // The lambdas write into the local file and status, so every path out below removes all three
    // connections before those locals go away.
    const QMetaObject::Connection connections[] = {
        connect(m_tarvex, &Tarvex::DigitalZoomCompleted, this, [&file](const QString &name) { file = name; }),
        connect(m_tarvex, &Tarvex::DigitalZoomStatus, this,
                [&status](qint16, const QString &message) { status = message; }),
        connect(m_tarvex, &Tarvex::RotateImageEvent, this, [&file](const QString &name) { file = name; }),
    };
    const auto disconnectAll = [&] {
        for (const QMetaObject::Connection &c : connections)
            disconnect(c);
    };
    try {
        const QList<qint32> &n = r.numbers;
        // A rotation takes only its degrees; a zoom with three numbers uses the adjusting form,
        // and one with two numbers the plain form.
        if (r.kind == Kind::Rotate)
            m_tarvex->RotateImage(qint16(n[0]));
        else if (n.size() == 3)
            m_tarvex->DigitalZoomAdjust(qint16(n[0]), qint16(n[1]), qint16(n[2]));
        else
            m_tarvex->DigitalZoom(qint16(n[0]), qint16(n[1]));
    } catch (const std::exception &e) {
        disconnectAll();
        finish(NoImage, QStringLiteral("%1: %2").arg(r.argument, QString::fromLocal8Bit(e.what())));
        return;
    }
    disconnectAll();
    // No file event means nothing was made; a status message, when one came, is given as the
    // reason.
    if (file.isEmpty()) {
        finish(NoImage, QStringLiteral("%1: %2").arg(r.argument, status.isEmpty() ? QStringLiteral("no image to work on") : status));
        return;
    }
    // Zoom and rotation each keep their own last-file second, keyed by the request kind.
    m_lastFileSecond[int(r.kind)] = QDateTime::currentSecsSinceEpoch();
    // QFileInfo reports 0 bytes for a file it cannot find.
    const qint64 bytes = QFileInfo(file).size();
    QJsonObject object{{QStringLiteral("file"), file}, {QStringLiteral("source"), source}, {QStringLiteral("bytes"), bytes}};
    if (!status.isEmpty())
        object.insert(QStringLiteral("status"), status);
    if (r.kind == Kind::Rotate) {
        object.insert(QStringLiteral("degrees"), r.numbers[0]);
        complete(QStringLiteral("rotated %1 by %2 degrees: %3 (%4 bytes)").arg(source).arg(r.numbers[0]).arg(file).arg(bytes),
                 object);
        return;
    }
    // The factor serves both as the zoom and as the size of the region grid, e.g. factor 3 with
    // region 1,2 reads "region 1,2 of 3 x 3".
    const qint32 factor = zoomFactor(r);
    object.insert(QStringLiteral("factor"), factor);
    object.insert(QStringLiteral("region"), QJsonArray{r.numbers[0], r.numbers[1]});
    complete(QStringLiteral("zoomed %1 by %2 into region %3,%4 of %2 x %2: %5 (%6 bytes)")
                 .arg(source).arg(factor).arg(r.numbers[0]).arg(r.numbers[1]).arg(file).arg(bytes),
             object);
}

} // namespace robotcli
