// The reply dispatcher of Tarvex: every chunk of the robot channel goes
// through the reply reader, to the password exchange until the link is
// validated, then to the handler of the reply the control expects.

#include "tarvex.h"
#include "tarvex_p.h"

#include "blockingsleep.h"
#include "controlerror.h"
#include "kelvane.h"
#include "link/replyfields.h"

using robotlink::ControlError;
using robotlink::ReplyFields;

void TarvexPrivate::onRobotData(const QByteArray &chunk, qint16 sockidx)
{
    QPointer<Tarvex> alive(q);
    channelHeard(Channel::Robot, chunk.size());

    // Hosts see every chunk of a validated link, raw frames included, even
    // while an earlier chunk is still being handled.
    if (linkState == 2) {
        emit q->DataArrived(chunk);
        if (!alive)
            return;
    }

    if (dispatchBusy) {
        // Only image frames are kept for later; a nested reply of any other
        // kind is dropped, as its handler is still running.
        if (pendingReply == Tarvex::ImageReply || pendingReply == Tarvex::DetectionImageReply) {
            if (!reader.queueOverflow(chunk))
                qCInfo(lcTarvex, "reply buffers over their limit: held bytes dropped");
        }
        return;
    }

    handleRobotChunk(chunk, sockidx);
    // Image frames queued while that chunk was handled are taken now, not
    // when the next chunk happens to arrive.
    while (alive && !dispatchBusy && !reader.overflow().isEmpty() && linkState == 2
           && (pendingReply == Tarvex::ImageReply || pendingReply == Tarvex::DetectionImageReply))
        handleRobotChunk(QByteArray(), sockidx);
}

void TarvexPrivate::handleRobotChunk(const QByteArray &chunk, qint16 sockidx)
{
    BusyFlagGuard busy(q, dispatchBusy);
    if (!reader.append(chunk))
        qCInfo(lcTarvex, "reply buffers over their limit: held bytes dropped");

    switch (linkState) {
    case 0:
    case 1:
        // The exchange reads the chunk alone: nothing of it waits for a later step.
        reader.consumeAll();
        runValidation(chunk, sockidx);
        break;
    case 2:
        dispatchReply(chunk);
        break;
    default:
        break;
    }
}

void TarvexPrivate::runValidation(const QByteArray &chunk, qint16 sockidx)
{
    QPointer<Tarvex> alive(q);
    const qint16 state = linkState;

    if (state == 0 && link.tcpSecure) {
        emit q->SecurityValidated(QStringLiteral("Secure Connection Established"));
        if (!alive)
            return;
    }

    if (chunk.contains("Established") && announcePending) {
        emit q->Connected(connectedTo(), robot->s_TCPRemoteIP());
        if (!alive)
            return;
    }

    if (state == 0) {
        if (chunk.contains("sendchkpass")) {
            linkState = 1;
            sendOnRobot(link.password.toLatin1(), sockidx);
        }
        return;
    }

    if (chunk.contains("readytogo")) {
        linkState = 2;
        channelValidated(Channel::Robot);
        robotlink::blockingSleep(50);
        emit q->PasswordVerified(QStringLiteral("Password Verified"));
    } else if (chunk.contains("Failed Validation")) {
        linkState = 0;
        announcePending = true;
        channelClosedForGood(Channel::Robot);
        robot->s_ShutDownAllTCP();
        emit q->Disconnected(QStringLiteral("Password Failed"));
    }
}

void TarvexPrivate::dispatchReply(const QByteArray &chunk)
{
    QPointer<Tarvex> alive(q);

    // Each handled reply sets the code to -1 before its events, so that a host
    // may issue its next request from inside them. Settings, count and port
    // replies read the chunk alone and consume what the buffer holds, so no
    // later reader (extra image data, image frames) sees them again.
    switch (pendingReply) {
    case Tarvex::SettingsReply: {
        pendingReply = Tarvex::NoReply;
        replyTaken();
        reader.consumeAll();
        emit q->ConfigurationArrived(chunk);
        if (!alive)
            return;
        const qint16 count = ReplyFields::deviceCount(chunk);
        emit q->MaxDevArrived(count);
        break;
    }
    case Tarvex::MaxDevReply: {
        pendingReply = Tarvex::NoReply;
        replyTaken();
        reader.consumeAll();
        const qint16 count = ReplyFields::deviceCount(chunk);
        emit q->MaxDevArrived(count);
        break;
    }
    case Tarvex::ServoPositionReply:
    case Tarvex::SensorReply: {
        pendingReply = Tarvex::NoReply;
        replyTaken();
        reader.consumeAll();
        const qint16 value = ReplyFields::portValue(chunk);
        emit q->PortDataArrived(value);
        break;
    }
    case Tarvex::ImageReply:
    case Tarvex::DetectionImageReply:
        receiveImageFrames();
        break;
    case Tarvex::ExtraImageReply: {
        robotlink::ReplyReader::ExtraImageData data;
        if (reader.takeExtraImageData(data) == robotlink::ReplyReader::Status::Malformed)
            throw ControlError(ControlError::Code::InvalidArgument,
                               "extra image data: neither \"rr1-\" nor \"ss1-\" in the reply buffer");
        if (data.last)
            pendingReply = Tarvex::NoReply;
        emit q->ExtraCommandImageSend(data.payload);
        break;
    }
    default:
        // Nothing is expected: whatever came, and whatever was still held, goes.
        reader.clear();
        break;
    }
}

void TarvexPrivate::receiveImageFrames()
{
    image.receive(reader);
}
