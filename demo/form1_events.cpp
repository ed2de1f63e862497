// The event displays of the demo window: each handled event of Tarvex1
// writes its arguments into its text box or shows a picture; the progress
// bar, the status line and the live view follow the same events.

#include "form1.h"

#include "displaybox.h"
#include "imageview.h"
#include "statusline.h"

#include <robotlink/tarvex.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QTime>
#include <QTimer>

namespace vantry {

namespace {

QString now(const char *format)
{
    // Formats the current local time with a QTime pattern, such as "hh:mm:ss " for a timestamp
    // followed by a space.
    return QTime::currentTime().toString(QLatin1String(format));
}

// Received byte strings, one character per byte.
QString bytesText(const QByteArray &bytes)
{
    // Latin-1 maps each byte from 0 to 255 to the code point of the same value, so no byte is
    // dropped or merged.
    return QString::fromLatin1(bytes);
}

} // namespace

QString Form1::robotEndpoint() const
{
    return QStringLiteral("%1:%2").arg(m_options.host).arg(m_options.port);
}

void Form1::connectEvents()
{
    Tarvex *t = m_tarvex;
    // Handlers only write into displays and the status line; the robot state text moves from
    // connecting to connected, then to password verified, rejected or disconnected as those events
    // arrive.
    connect(t, &Tarvex::Connected, this, [this](const QString &msg1, const QString &ipst) {
        m_display[1]->setText(now("hh:mm:ss ") + msg1 + QStringLiteral(" for ") + ipst);
        m_status->setRobotState(tr("Robot: connected to %1, checking the password").arg(ipst));
    });
    // The configuration lands in the entry Text2, so Send2 can send it back after editing.
    connect(t, &Tarvex::ConfigurationArrived, this,
            [this](const QByteArray &configstr) { m_text[2]->setText(bytesText(configstr)); });
    connect(t, &Tarvex::PortDataArrived, this,
            [this](qint16 data1) { m_display[5]->setText(QString::number(data1)); });
    connect(t, &Tarvex::MaxDevArrived, this,
            [this](qint16 devmax) { m_display[6]->setText(QString::number(devmax)); });
    // Text7 gets the bytes and Text12 their count, so a payload with unprintable bytes still shows
    // its true length.
    connect(t, &Tarvex::DataArrived, this, [this](const QByteArray &buff1) {
        m_display[7]->setText(bytesText(buff1));
        m_display[12]->setText(QString::number(buff1.size()));
    });
    connect(t, &Tarvex::Rejected, this, [this](const QString &msg1) {
        m_display[7]->setText(msg1);
        m_status->setRobotState(tr("Robot: rejected"));
        m_status->error(msg1);
    });
    connect(t, &Tarvex::PasswordVerified, this, [this](const QString &msg1) {
        m_display[8]->setText(msg1);
        m_status->setRobotState(tr("Robot: %1, password verified").arg(robotEndpoint()));
    });
    connect(t, &Tarvex::Disconnected, this, [this](const QString &msg1) {
        m_display[8]->setText(msg1);
        m_status->setRobotState(tr("Robot: disconnected (%1)").arg(msg1));
        stopLive(tr("the robot channel closed"));
    });
    connect(t, &Tarvex::ManagerConnected, this, [this](const QString &msg1) {
        m_display[9]->setText(msg1);
        m_status->setManagerState(tr("Manager: %1:%2, password verified").arg(m_options.host).arg(m_options.managerPort));
    });
    connect(t, &Tarvex::ManagerConnecting, this, [this](const QString &msg1) { m_display[10]->setText(msg1); });
    connect(t, &Tarvex::JoystickTriggered, this, [this](qint32 xaxis, qint32 yaxis, qint32 zaxis, qint16 button) {
        m_display[11]->setText(QStringLiteral("%1, %2, %3, %4").arg(xaxis).arg(yaxis).arg(zaxis).arg(button));
    });
    connect(t, &Tarvex::ImageDetectionArrived, this,
            [this](qint16 xaxis1, qint16 yaxis1, qint32 ThreshMax, qint32 DetectedTotal) {
                m_display[13]->setText(QString::number(xaxis1));
                m_display[14]->setText(QString::number(yaxis1));
                m_display[20]->setText(QString::number(ThreshMax));
                m_display[21]->setText(QString::number(DetectedTotal));
                m_display[16]->setText(now("hh:mm:ss"));
            });
    // A received picture goes through pictureArrived, which also drives the progress text and the
    // live loop; a zoom result below is only shown.
    connect(t, &Tarvex::ImageFileReceived, this,
            [this](const QString &filename1, const QByteArray &) { pictureArrived(filename1); });
    connect(t, &Tarvex::DigitalZoomCompleted, this, [this](const QString &FileName) { showPicture(FileName); });
    // Nothing is shown of a picture that stopped half-way; the status line says why.
    connect(t, &Tarvex::ImageFileReceivedwithError, this,
            [this](const QString &, const QByteArray &) { transferEnded(tr("the picture stopped half-way")); });
    connect(t, &Tarvex::ImageFileNotReceived, this, [this] { transferEnded(tr("no picture came")); });
    connect(t, &Tarvex::ImageFileIncomming, this,
            [this](const QByteArray &, qint32 received, qint32 total) { showProgress(received, total); });
    connect(t, &Tarvex::DigitalZoomStatus, this, [this](qint16 StatusError, const QString &StatusMsg) {
        // Only a non-zero status is an error; zero passes silently.
        if (StatusError != 0)
            m_status->error(tr("Zoom: %1").arg(StatusMsg));
    });
    connect(t, &Tarvex::callFailed, this, [this](const QString &member, const QString &message) {
        // An empty member name gives the bare message; otherwise the text reads "member: message".
        m_status->error(member.isEmpty() ? message : QStringLiteral("%1: %2").arg(member, message));
    });
}

void Form1::showPicture(const QString &fileName)
{
    QString why;
    // On failure the view keeps its previous picture and the reason goes to the status line.
    if (!m_image1->load(fileName, &why))
        m_status->error(why);
}

void Form1::pictureArrived(const QString &fileName)
{
    showPicture(fileName);
    // The maximum is the total that showProgress set for this transfer, so the bar then reads, for
    // example, "102400 bytes received".
    m_progress->setFormat(tr("%1 bytes received").arg(m_progress->maximum()));
    if (!m_live.running())
        return;
    m_live.pictureArrived();
    m_status->setRate(tr("Live: %1 fps").arg(m_live.rate(), 0, 'f', 1));
    // The next request leaves once the control has finished with this picture.
    QTimer::singleShot(0, this, [this] {
        if (m_live.running())
            getImage();
    });
}

void Form1::transferEnded(const QString &what)
{
    // The control's own reason is appended when it has one, for example "no picture came:
    // <reason>".
    const QString reason = m_tarvex->imageError();
    m_status->error(reason.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, reason));
    m_progress->setFormat(tr("transfer failed"));
    stopLive(what);
}

void Form1::showProgress(qint32 received, qint32 total)
{
    // A total of zero or less carries no size, and setRange(0, 0) would turn the bar into a busy
    // indicator, so such events are ignored.
    if (total <= 0)
        return;
    // A transfer counts as new when the total differs from the bar's maximum or the count has gone
    // backwards.
    const bool newTransfer = m_progress->maximum() != total || received < m_progress->value();
    // A bar repaints at once when its value moves: a picture of thousands of
    // frames updates it a few times a second, and always at the end.
    if (!newTransfer && received < total && m_progressClock.isValid() && m_progressClock.elapsed() < 100)
        return;
    // Restarting the clock only when the bar is drawn makes the 100 ms count from the last drawn
    // update: with chunks every 10 ms, about one in ten is shown.
    m_progressClock.start();
    if (m_progress->maximum() != total)
        m_progress->setRange(0, total);
    // "%p% of %m bytes" reads, for example, "50% of 102400 bytes" at 51200 received; min() keeps
    // an overshooting count at 100%.
    m_progress->setFormat(tr("%p% of %m bytes"));
    m_progress->setValue(std::min(received, total));
}

} // namespace vantry
