#pragma once

// Private state of Tarvex; only the control's own sources include this file.

#include "tarvex.h"

#include "imageoperations/imageoperations.h"
#include "joystick/joystick.h"
#include "link/linkoptions.h"
#include "link/porttable.h"
#include "link/reconnectpolicy.h"
#include "link/replyreader.h"
#include "manager/managerchannel.h"
#include "reception/imagetransfer.h"
#include "savedproperties/savedproperties.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcTarvex)

class Kelvane;
class QTimer;

// What a long image operation does when it has worked for a while: lets
// pending events run so the host stays responsive, and abandons the operation
// (ControlError) when the control was destroyed meanwhile.
std::function<void()> imageYield(Tarvex *q);

// How the control stays safe while it emits and yields. Any event may run
// host code that calls back into the control or destroys it, and the image
// operations let the event loop run every 15 ms. So:
// - after every emission a guarded pointer (QPointer to the control, or the
//   transfer's shared "alive" flag) is checked before any member is touched;
// - the transfer counts its requests (a generation); a loop that emitted or
//   yielded stops when a new request began meanwhile, as it is no longer its own;
// - handlerDepth counts the Qt-called handlers on the stack: a control
//   destroyed from inside one hands its channels to deleteLater, since the
//   channel that called us is still emitting;
// - an operation that yields holds its tables through a shared pointer and
//   copies of its pictures, so they outlive the control and stay as it left them.
class TarvexPrivate : public robotlink::ImageTransfer::Host
{
public:
    explicit TarvexPrivate(Tarvex *q);

    // Runs a handler that Qt called, so that nothing escapes into the event
    // loop: errors are logged and dropped, and the object may be gone afterwards.
    template <typename Handler>
    void boundary(const char *where, Handler &&handler) noexcept;
    // The same for sources that do not see the template's definition.
    void guarded(const char *where, const std::function<void()> &handler) noexcept;

    // Handlers of the robot channel's events.
    void onRobotData(const QByteArray &chunk, qint16 sockidx);
    // One chunk of the robot channel, with the dispatcher marked busy.
    void handleRobotChunk(const QByteArray &chunk, qint16 sockidx);
    void onRobotNewConnection(const QString &newone, const QString &ip);
    void onRobotDisconnected(const QString &reason);
    void onRobotRejected(const QString &reason);
    void onRobotConnectFailed(const QString &reason);

    // Handlers of the management channel's events and the joystick poll.
    void onManagerNewConnection(const QString &newone, qint16 sockidx);
    void onManagerData(const QByteArray &chunk);
    void pollJoystick();

    // The steps of the reply dispatcher.
    void runValidation(const QByteArray &chunk, qint16 sockidx);
    void dispatchReply(const QByteArray &chunk);
    void receiveImageFrames();

    bool validated() const { return linkState == 2; }
    // What the host hears when a connection is under way or established.
    static QString connectedTo() { return QStringLiteral("Connected to"); }
    // Sends a command text on the robot channel at the client's index.
    void sendCommand(const QByteArray &text);

    Tarvex *q;
    Kelvane *robot;   // Kelvane11
    Kelvane *manager; // Kelvane1
    QTimer *timer1;
    QTimer *timer2;

    // Link and dispatcher state.
    qint16 linkState = 0;
    qint16 pendingReply = Tarvex::SettingsReply;
    bool announcePending = true;
    bool dispatchBusy = false;
    bool joystickBusy = false;
    qint16 frameTicks = 0;
    robotlink::ReplyReader reader; // rx_buffer and overflow_buffer

    // Camera images: what the transfer shows the host (reception/tarvex_imagetransfer.cpp).
    void transferEnded() override;
    void watchdogRunning(bool running) override;
    void imageFileIncomming(const QByteArray &frame, qint32 received, qint32 total) override;
    bool framesWatched() const override;
    void imageFileReceived(const QString &file, const QByteArray &buffer) override;
    void imageFileNotReceived() override;
    void imageFileReceivedwithError(const QString &file, const QByteArray &buffer) override;
    void imageDetectionArrived(const robotlink::DetectionReport &report) override;
    void processingWaits() override;
    // The image operations ended while completed images waited for them.
    void onImagesIdle();
    void requestImage(robotlink::ImageTransfer::Kind kind, qint16 resolution, qint32 packetSize,
                      qint16 compression, qint16 colour);

    // The control's picture surfaces: Picture1 and Picture2 show the last
    // rotation's pictures, Image1 is the host's.
    QImage picture1;
    QImage picture2;
    QImage image1;

    robotlink::ImageOperations images;
    qint32 zoomStep = 1;

    // Rotation, flip and detection of received images, by the image operations.
    robotlink::ImageOperationSteps imageSteps{images};
    robotlink::ImageTransfer image{*this, imageSteps}; // also holds ImageFilePath

    // DigitalZoom and DigitalZoomAdjust: the zoom by factor and its events.
    void zoom(qint16 factor, qint16 sectorX, qint16 sectorY, bool checkDivisible);

    // The parts' saved values, collected and given back (savedproperties/tarvex_savedproperties.cpp).
    robotlink::SavedProperties::Values savedValues() const;
    void restoreSavedValues(const robotlink::SavedProperties::Values &values);

    // How many Qt-called handlers are on the stack; a control destroyed from
    // inside one must not destroy the constituent that is still emitting.
    int handlerDepth = 0;

    // Properties of the robot channel and the device slots.
    robotlink::LinkOptions link;
    robotlink::PortTable ports;

    // Management channel and joystick.
    robotlink::ManagerChannel managerChannel{manager};
    robotlink::Joystick joystick{timer2};

    // Opt-in link robustness: reconnecting, reply time-outs and the link's
    // counters (link/tarvex_reconnectpolicy.cpp). At their defaults they
    // change no byte, event or state.
    enum class Channel { Robot, Manager };
    struct Recovery {
        robotlink::ReconnectPolicy policy;
        QTimer *wait = nullptr;   // the back-off before the next attempt
        bool up = false;          // the current connection was established
        bool heard = false;       // and has brought text from the server
        bool afterImage = false;  // the loss waits for an image transfer to end
    };
    Recovery robotRecovery;
    Recovery managerRecovery;
    QElapsedTimer clock;
    QTimer *replyTimer = nullptr;
    qint32 replyTimeoutMs = 0;
    qint16 timedReply = Tarvex::NoReply;
    bool requestOutstanding = false;
    QElapsedTimer requestClock;
    robotlink::LinkStatistics stats;

    void setUpRecovery();
    Recovery &recovery(Channel channel) { return channel == Channel::Robot ? robotRecovery : managerRecovery; }
    void channelUp(Channel channel);
    void channelHeard(Channel channel, qsizetype bytes);
    void channelValidated(Channel channel);
    // The host ends the channel or the server refused it: no more attempts.
    void channelClosedForGood(Channel channel);
    void channelEnded(Channel channel);
    void scheduleAttempt(Channel channel);
    void attempt(Channel channel);
    void connectRobot();
    // Sends on the robot channel and counts what went.
    void sendOnRobot(const QByteArray &text, qint16 sockidx);
    void requestSent();
    void replyTaken();
    void replyTimedOut();
};

// Changes a part's saved values through a copy, written back whole: parts
// hand out no reference to their own fields.
template <typename Part, typename Change>
void changeOptions(Part &part, Change &&change)
{
    auto options = part.options();
    change(options);
    part.setOptions(options);
}

// Sets a busy flag for the lifetime of the guard and clears it on every exit,
// unless the owner was destroyed meanwhile.
class BusyFlagGuard
{
public:
    BusyFlagGuard(QObject *owner, bool &flag) : m_owner(owner), m_flag(flag) { m_flag = true; }
    ~BusyFlagGuard()
    {
        if (m_owner)
            m_flag = false;
    }
    Q_DISABLE_COPY_MOVE(BusyFlagGuard)

private:
    QPointer<QObject> m_owner;
    bool &m_flag;
};
