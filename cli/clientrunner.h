#pragma once

#include "detectionlevels.h"
#include "eventboundary.h"
#include "printer.h"
#include "request.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <optional>

class Tarvex;

namespace robotcli {

enum ExitCode : int {
    Success = 0,
    ConnectionFailed = 1, // refused, unreachable, rejected or lost
    BadArgument = 2,
    WrongPassword = 3,
    TimedOut = 4,
    NoValue = 5, // a reply came, but it carried no value
    NoImage = 6, // the server sent no picture, or it stopped half-way
    Interrupted = 130,
};

struct ConnectionOptions {
    enum class Mode { Plain, Acknowledged, Secured, Tls };

    // What is not given keeps the control's value: its default, or what
    // loadSettings gave it.
    std::optional<QString> host; // of both channels
    std::optional<qint32> port;
    std::optional<Mode> mode;
    std::optional<QByteArray> password;
    std::optional<qint32> managerPort;
    std::optional<bool> managerSecured;
    std::optional<bool> managerTls;
    // What a tls mode trusts: a CA file (empty: the system's CAs) or a pinned
    // certificate fingerprint. Neither is kept in a settings file.
    QString tlsCaFile;
    QString tlsFingerprint;
    std::optional<QByteArray> managerPassword;
    int timeoutMs = 5000;
    bool watch = false;
    bool reconnect = false; // with watch: AutoReconnect, each attempt printed
    bool stats = false;     // print the link's counters at the end
    QString imageDir; // where images go; empty: the current directory
    // Read the device table before the first servo or sensor read and refuse
    // a port whose device does not match.
    bool deviceCheck = true;
    QString loadSettings; // INI files of the control's saved settings
    QString saveSettings; // written when the requests are done
    QString joystickFolder; // empty: /dev/input
    // Detection in robot-cli's own units, turned into the control's thresholds
    // for each picture's size; the grid and the turn of pictures by 180
    // degrees keep the control's values when not given.
    DetectionLevels detectLevels;
    std::optional<QSize> detectGrid;
    std::optional<bool> flip;
    // JPEGs are turned into bitmaps when a run detects, zooms or rotates, or with this.
    bool jpegToBitmap = false;
    // Every image, zoom and rotation file under its own time-stamped name.
    bool archive = false;
};

// The progress bar's line for an image: "\r[###...] 42% 1.2 MiB of 2.9 MiB,
// 3.4 MiB/s, 1 s left", clearing what a longer line left behind.
QString progressLine(qint64 received, qint64 total, qint64 elapsedMs);

// The progress bar is redrawn at most this often, whatever the frame rate.
inline constexpr qint64 ProgressRedrawMs = 100;

// The group of a settings file that holds the control's settings, and the
// one of robot-cli's own (the joystick folder).
inline constexpr char SettingsGroup[] = "Tarvex";
inline constexpr char OwnSettingsGroup[] = "robot-cli";

// Drives one robot server through a Tarvex control: connect, pass the
// password, then one request at a time (send, wait for its event or the
// time-out, print, next). Ends with finished(exit code) exactly once.
class ClientRunner : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClientRunner)

public:
    ClientRunner(const ConnectionOptions &options, const QList<Request> &requests, const Printer &printer,
                 QObject *parent = nullptr);
    ~ClientRunner() override;

    void start();

    // The request table's handlers: each carries out one form of request,
    // sending it and then waiting for its reply or pausing before the next.
    void sendExtraImage(const Request &r);
    void sendExtraOutput(const Request &r);
    void sendExtraUpdate(const Request &r);
    void sendImage(const Request &r);
    void sendJoystick(const Request &r);
    void sendManagerLimit(const Request &r);
    void sendManagerPassword(const Request &r);
    void sendManagerPort(const Request &r);
    void sendManagerScript(const Request &r);
    void sendManagerStart(const Request &r);
    void sendManagerStop(const Request &r);
    void sendMove(const Request &r);
    void sendMultiMove(const Request &r);
    void sendRunExtScript(const Request &r);
    void sendRunScript(const Request &r);
    void sendSensor(const Request &r);
    void sendServoPosition(const Request &r);
    void sendSettings(const Request &r);
    void sendSpeed(const Request &r);
    void sendStopExtScript(const Request &r);
    void sendStopScript(const Request &r);
    void sendSwitchOff(const Request &r);
    void sendSwitchOn(const Request &r);
    void sendUpdateSettings(const Request &r);
    void sendWait(const Request &r);
    // zoom and rotate: the operation on the last image, its file reported.
    void transformImage(const Request &r);
    // SIGINT or SIGTERM: the end of a watch, an interruption otherwise.
    void interrupt();

signals:
    void finished(int exitCode);

private:
    enum class State { Idle, ManagerConnecting, Connecting, Waiting, Pausing, Watching, Joystick, Done };

    // Loads and applies the options; false when the run has ended.
    bool configure();
    // Keeps the settings in --save-settings's file; false, with the message, when that fails.
    bool saveSettings();
    void connectRobot();
    void connectManager();
    void connectManagerEvents();
    void startJoystick(qint32 id);
    void checkJoystick();
    void connectEvents();
    void watchEvents();
    void next();
    // Reads the device table when the run needs it, then checks the run.
    void startRequests();
    // Refuses the run when a request addresses a device the table lacks.
    void checkDevices();
    // Sends the current request.
    void proceed();
    void send(const Request &request);
    // A command sent without a reply to wait for: reported, then the pause before the next.
    void reportSent(const Request &r, const QString &text, QJsonObject object);
    void awaitReply();
    void complete(const QString &text, const QJsonObject &object);
    void onPortData(qint16 value);
    void onSettings(qint16 count);
    void onExtraImage(const QByteArray &payload);
    void onImageFrame(qint32 received, qint32 total);
    void onImage(const QString &file, const QByteArray &bytes);
    void onDetection(qint16 x, qint16 y, qint32 maxChange, qint32 total);
    void onImageFailed(const QString &what);
    void clearProgress();
    void onDeadline();
    void finish(int exitCode, const QString &error = {});
    // With --reconnect: a loss or failed attempt that no new attempt follows ends the run.
    void endUnlessReconnecting(const QString &error);
    void printStatistics();
    void event(const QString &name, const QString &text, const QJsonObject &fields);
    QString endpoint() const;
    QString managerEndpoint() const;
    QString modeName() const;
    QString managerModeName() const;
    // Most failures before the password exchange come from a mode mismatch.
    QString modeHint() const;

    // Runs a handler that Qt called; an error ends the run with a message.
    template <typename F>
    void guarded(F &&handler) noexcept;

    ConnectionOptions m_options;
    std::deque<Request> m_requests;
    Request m_current;
    Printer m_printer;
    Tarvex *m_tarvex;
    QTimer m_deadline;
    State m_state = State::Idle;
    bool m_transportUp = false;
    bool m_needRobot = false;
    bool m_needManager = false;
    bool m_managerPasswordSent = false;
    QTimer m_joystickCheck;
    qint32 m_joystickId = 0;
    QByteArray m_configuration;
    QByteArray m_extraImage;
    int m_extraChunks = 0;
    // The image being fetched.
    QElapsedTimer m_imageClock;
    int m_imageFrames = 0;
    QString m_imageText;
    QJsonObject m_imageObject;
    QString m_lastImageFile;
    QString m_keptImageFolder; // what a settings file keeps when --image-dir is not given
    // The second in which the last image, zoom or rotation file was made, by request kind.
    std::map<int, qint64> m_lastFileSecond;
    bool m_progressShown = false;
    qint64 m_lastProgressMs = 0;
    // The device table of this session, read once for the device check; a
    // settings request before any update-settings is answered from it.
    QByteArray m_deviceTable;
    qint16 m_deviceCount = 0;
    bool m_tableReadUsed = false;
    bool m_readingDeviceTable = false;
    bool m_bytesSeen = false;           // the server sent something on this connection
    QByteArray m_unreadReply;           // what arrived for the current port read
};

template <typename F>
void ClientRunner::guarded(F &&handler) noexcept
{
    robotlink::atEventBoundary(std::forward<F>(handler), [this](const char *what) {
        finish(ConnectionFailed, QStringLiteral("unexpected error: %1").arg(QString::fromLocal8Bit(what)));
    });
}

} // namespace robotcli
