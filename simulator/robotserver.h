#pragma once

#include "commandexecutor.h"
#include "robotmodel.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>

class Kelvane;

namespace robotsim {

class CameraSource;
class RobotSession;

struct ServerSettings {
    // Built-in passwords of a new robot; anyone who reads this knows them.
    static constexpr char DefaultRobotPassword[] = "kiwi1";
    static constexpr char DefaultManagerPassword[] = "kiwi";

    QString listenAddress = QStringLiteral("127.0.0.1");
    qint32 robotPort = 4455;
    qint32 managerPort = 4456;
    bool robotSecured = false;
    bool managerSecured = true;
    // TLS on a channel instead of plain or secured: both channels use this
    // PEM certificate and key.
    bool robotTls = false;
    bool managerTls = false;
    QString tlsCertificateFile;
    QString tlsKeyFile;
    QByteArray robotPassword = DefaultRobotPassword;
    QByteArray managerPassword = DefaultManagerPassword;
    qint16 robotLimit = 4;
    qint16 managerLimit = 1;
    // A client that has not sent its password by then is closed.
    int passwordTimeoutMs = 10000;
    // Pause between two messages to one client where each must reach it as a
    // chunk of its own: every message of a secured channel (each encoded
    // message alone), and the chunks of an extra-image transfer. Plain
    // replies go out at once.
    int pacingMs = 30;
    // Messages waiting for one client; a client that sends requests faster
    // than they can be answered beyond this is closed.
    int maxQueuedMessages = 1000;
    int scriptStepMs = 200;
    // Faults for testing clients, 0 for none: close a robot client after
    // this many commands; stop answering a robot client after this many.
    int dropAfterCommands = 0;
    int stallAfterCommands = 0;
};

// The robot server: the robot channel and the management channel, each a
// Kelvane listener, in front of one simulated robot. Every connection, command
// and decision is reported as one line through logLine.
//
// Connections are kept by socket value, since a listener renumbers its indexes
// when one ends; delayed work also checks the connection's own number, because
// the system reuses socket values.
class RobotServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RobotServer)

public:
    explicit RobotServer(const ServerSettings &settings, QObject *parent = nullptr);
    ~RobotServer() override;

    // Starts both listeners; false, with the reason, when either cannot listen.
    bool start(QString *why);
    void stop();

    quint16 robotPort() const;
    quint16 managerPort() const;
    bool robotListening() const;
    int robotClientCount() const;

    RobotModel &model() { return m_model; }
    CommandExecutor &executor() { return m_executor; }
    void setCamera(CameraSource *camera) { m_executor.setCamera(camera); }

    Kelvane *robotChannel() const { return m_robot.socket; }
    Kelvane *managerChannel() const { return m_manager.socket; }

signals:
    void logLine(const QString &line);

private:
    struct Connection {
        int id = 0;
        bool validated = false;
        std::unique_ptr<RobotSession> robot;
        struct Outgoing {
            QByteArray bytes;
            bool paced = false; // must arrive apart from the message before it
            bool frame = false; // one of a picture's frames
        };
        std::deque<Outgoing> outbox;
        qsizetype queuedFrames = 0; // frames in the outbox
        bool pumping = false;
        bool closeWhenSent = false;
        // The password time-out ends with the connection; it may be the one
        // firing, so it is stopped and deleted from the event loop.
        struct LaterDeleter {
            void operator()(QTimer *timer) const
            {
                timer->stop();
                timer->deleteLater();
            }
        };
        std::unique_ptr<QTimer, LaterDeleter> passwordTimer;
    };

    struct Channel {
        QString name;
        Kelvane *socket = nullptr;
        bool secured = false;
        bool tls = false;
        std::map<qint32, Connection> connections; // by socket value
        int nextId = 1;
    };

    void setUpChannel(Channel &channel, qint32 port, qint16 limit, bool secured, bool tls);
    bool listen(Channel &channel, QString *why);

    void onNewConnection(Channel &channel, const QString &what, const QString &ip, qint32 socketValue);
    void onData(Channel &channel, const QByteArray &data, qint16 index, qint32 socketValue);
    void onDisconnected(Channel &channel, const QString &reason);
    void onRejected(Channel &channel, const QString &reason, const QString &ip);

    void robotData(Channel &channel, qint32 socketValue, Connection &c, const QByteArray &data);
    void managerData(Channel &channel, qint32 socketValue, Connection &c, const QByteArray &data);
    void managerCommand(Channel &channel, Connection &c, const QByteArray &data);

    // Messages leave one by one, a pause apart, then the connection may close.
    // `frames` are the frames of one camera picture, sent paced; they count
    // as one reply against the queue's bound.
    void enqueue(Channel &channel, qint32 socketValue, Connection &c, const QList<QByteArray> &messages,
                 const QList<QByteArray> &pacedMessages = {}, const QList<QByteArray> &frames = {});
    void pump(Channel *channel, qint32 socketValue, int id);
    void closeConnection(Channel &channel, qint32 socketValue);
    void checkPassword(Channel *channel, qint32 socketValue, int id);
    Connection *find(Channel &channel, qint32 socketValue, int id);
    void forgetAll(Channel &channel, const QString &why);

    void restartRobotListener(qint32 port);
    void stepScript();
    void log(const Channel &channel, int id, const QString &text);
    void log(const QString &text);

    ServerSettings m_settings;
    RobotModel m_model;
    CommandExecutor m_executor;
    Channel m_robot;
    Channel m_manager;
    QTimer m_scriptTimer;
};

} // namespace robotsim
