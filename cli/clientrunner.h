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

class Tarvex;

namespace robotcli {

enum ExitCode : int {
    Success = 0,
    ConnectionFailed = 1, // refused, unreachable, rejected or lost
    BadArgument = 2,
    WrongPassword = 3,
    TimedOut = 4,
    NoImage = 5, // the server sent no picture, or it stopped half-way
    Interrupted = 130,
};

struct ConnectionOptions {
    enum class Mode { Plain, Acknowledged, Secured };

    QString host = QStringLiteral("127.0.0.1");
    qint32 port = 4455;
    Mode mode = Mode::Plain;
    QByteArray password;
    int timeoutMs = 5000;
    bool watch = false;
    QString imageDir; // where images go; empty: the current directory
};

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
    enum class State { Idle, Connecting, Waiting, Pausing, Watching, Done };

    void connectEvents();
    void watchEvents();
    void next();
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
    void event(const QString &name, const QString &text, const QJsonObject &fields);
    QString endpoint() const;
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
    QByteArray m_configuration;
    QByteArray m_extraImage;
    int m_extraChunks = 0;
    // The image being fetched.
    QElapsedTimer m_imageClock;
    int m_imageFrames = 0;
    QString m_imageText;
    QJsonObject m_imageObject;
    bool m_progressShown = false;
};

} // namespace robotcli
