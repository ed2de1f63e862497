#pragma once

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
    enum class Mode { Plain, Acknowledged, Secured };

    // What is not given keeps the control's value: its default, or what
    // loadSettings gave it.
    std::optional<QString> host; // of both channels
    std::optional<qint32> port;
    std::optional<Mode> mode;
    std::optional<QByteArray> password;
    std::optional<qint32> managerPort;
    std::optional<bool> managerSecured;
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
    QString saveSettings;
    QString joystickFolder; // empty: /dev/input
};

// The group of a settings file that holds the control's settings.
inline constexpr char SettingsGroup[] = "Tarvex";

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
    // SIGINT or SIGTERM: the end of a watch, an interruption otherwise.
    void interrupt();

signals:
    void finished(int exitCode);

private:
    enum class State { Idle, ManagerConnecting, Connecting, Waiting, Pausing, Watching, Joystick, Done };

    // Loads, applies the options, saves; false when the run has ended.
    bool configure();
    void connectRobot();
    void connectManager();
    void connectManagerEvents();
    void startJoystick(qint32 id);
    void checkJoystick();
    void connectEvents();
    void watchEvents();
    void next();
    // Sends the current request, after the device check it may need.
    void proceed();
    void send(const Request &request);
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
    // zoom and rotate: the operation on the last image, its file reported.
    void transformImage(const Request &r);
    void event(const QString &name, const QString &text, const QJsonObject &fields);
    QString endpoint() const;
    QString managerEndpoint() const;
    QString modeName() const;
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
    bool m_progressShown = false;
    // The device table of this session, read once for the device check.
    QByteArray m_deviceTable;
    bool m_deviceTableKnown = false;
    bool m_readingDeviceTable = false;
    bool m_bytesSeen = false;           // the server sent something on this connection
    QByteArray m_unreadReply;           // what arrived for the current port read
    bool m_reconnecting = false;        // an attempt was announced since the last loss
};

} // namespace robotcli
