// Opt-in link robustness of Tarvex: reconnecting both channels after an
// unrequested loss, reply time-outs on the robot channel, and the link's
// counters. With AutoReconnect off and ReplyTimeout 0 nothing here sends,
// emits or changes the link's state.

#include "tarvex.h"
#include "tarvex_p.h"

#include "controlerror.h"
#include "kelvane.h"

#include <QRandomGenerator>
#include <QTimer>

using robotlink::ControlError;

namespace {

// How often a loss that waits for an image transfer looks again; the
// transfer's own watchdog ticks at the same pace.
constexpr int ImageCheckMs = 50;

double randomJitter()
{
    return QRandomGenerator::global()->generateDouble() * 2.0 - 1.0;
}

} // namespace

void TarvexPrivate::setUpRecovery()
{
    clock.start();
    replyTimer = new QTimer(q);
    replyTimer->setObjectName(QStringLiteral("ReplyTimer"));
    replyTimer->setSingleShot(true);
    QObject::connect(replyTimer, &QTimer::timeout, q, [this] { guarded("reply time-out", [&] { replyTimedOut(); }); });

    for (Channel channel : {Channel::Robot, Channel::Manager}) {
        Recovery &r = recovery(channel);
        r.wait = new QTimer(q);
        r.wait->setSingleShot(true);
        // A coarse timer may fire 5 % early; the back-off promises its delay.
        r.wait->setTimerType(Qt::PreciseTimer);
        QObject::connect(r.wait, &QTimer::timeout, q, [this, channel] {
            guarded("reconnect", [&] { attempt(channel); });
        });
        // Connected after the control's own handlers, so these see a loss
        // once the host has heard of it (and may have disconnected meanwhile).
        Kelvane *socket = channel == Channel::Robot ? robot : manager;
        const auto up = [this, channel] { guarded("link up", [&] { channelUp(channel); }); };
        const auto ended = [this, channel] { guarded("link ended", [&] { channelEnded(channel); }); };
        const auto refused = [this, channel] { guarded("link refused", [&] { channelClosedForGood(channel); }); };
        QObject::connect(socket, &Kelvane::sNewConnection, q, up);
        QObject::connect(socket, &Kelvane::sNewInitSecurity, q, up);
        QObject::connect(socket, &Kelvane::sJustDisconnected, q, ended);
        QObject::connect(socket, &Kelvane::sConnectPortFailed, q, ended);
        QObject::connect(socket, &Kelvane::sConnectIPFailed, q, ended);
        QObject::connect(socket, &Kelvane::sRejectedConnection, q, refused);
    }
}

void TarvexPrivate::channelUp(Channel channel)
{
    Recovery &r = recovery(channel);
    r.up = true;
    r.heard = false;
}

void TarvexPrivate::channelHeard(Channel channel, qsizetype bytes)
{
    recovery(channel).heard = true;
    if (channel == Channel::Robot) {
        stats.bytesReceived += quint64(bytes);
        ++stats.messagesReceived;
    }
}

void TarvexPrivate::channelValidated(Channel channel)
{
    recovery(channel).policy.validated(clock.elapsed());
}

void TarvexPrivate::channelClosedForGood(Channel channel)
{
    Recovery &r = recovery(channel);
    r.policy.disarm();
    r.wait->stop();
    r.afterImage = false;
    if (channel == Channel::Robot) {
        replyTimer->stop();
        requestOutstanding = false;
    }
}

void TarvexPrivate::channelEnded(Channel channel)
{
    Recovery &r = recovery(channel);
    const bool silent = r.up && !r.heard;
    r.up = false;
    r.heard = false;
    if (!r.policy.armed())
        return;
    // A server that closes a connection before saying a word refuses it
    // (its connection limit, or the manager's password): asking again will not help.
    if (silent) {
        channelClosedForGood(channel);
        return;
    }
    scheduleAttempt(channel);
}

void TarvexPrivate::scheduleAttempt(Channel channel)
{
    Recovery &r = recovery(channel);
    // An image transfer cut by the loss ends through its watchdog first, as
    // it would without reconnecting; only then is the next attempt counted.
    if (channel == Channel::Robot && image.active()) {
        r.afterImage = true;
        r.wait->start(ImageCheckMs);
        return;
    }
    r.afterImage = false;
    const std::optional<robotlink::ReconnectPolicy::Attempt> next = r.policy.ended(clock.elapsed(), randomJitter());
    if (!next)
        return;
    r.wait->start(next->delayMs);
    emit q->Reconnecting(next->number, next->delayMs);
}

void TarvexPrivate::attempt(Channel channel)
{
    Recovery &r = recovery(channel);
    if (r.afterImage) {
        scheduleAttempt(channel);
        return;
    }
    if (!r.policy.armed())
        return;
    ++stats.reconnects;
    try {
        if (channel == Channel::Robot)
            connectRobot();
        else
            managerChannel.connect();
    } catch (const ControlError &e) {
        // An attempt that cannot even start counts as failed: wait for the next one.
        qCInfo(lcTarvex, "reconnect attempt: %s", e.what());
        scheduleAttempt(channel);
    }
}

void TarvexPrivate::sendOnRobot(const QByteArray &text, qint16 sockidx)
{
    robot->s_SendTCP(text, sockidx);
    stats.bytesSent += quint64(text.size());
    ++stats.messagesSent;
}

void TarvexPrivate::requestSent()
{
    requestOutstanding = true;
    timedReply = pendingReply;
    requestClock.start();
    if (replyTimeoutMs > 0)
        replyTimer->start(replyTimeoutMs);
}

void TarvexPrivate::replyTaken()
{
    ++stats.repliesReceived;
    replyTimer->stop();
    if (requestOutstanding)
        stats.addRoundTrip(requestClock.elapsed());
    requestOutstanding = false;
}

void TarvexPrivate::replyTimedOut()
{
    // Another request (an image, extra data) has taken its place: nothing to end.
    if (!requestOutstanding || pendingReply != timedReply)
        return;
    requestOutstanding = false;
    pendingReply = Tarvex::NoReply;
    ++stats.replyTimeouts;
    emit q->ReplyTimedOut(timedReply);
}

// ---------------------------------------------------------------------------
// Properties

bool Tarvex::AutoReconnect() const
{
    return d->robotRecovery.policy.enabled();
}

void Tarvex::setAutoReconnect(bool value)
{
    for (TarvexPrivate::Channel channel : {TarvexPrivate::Channel::Robot, TarvexPrivate::Channel::Manager}) {
        TarvexPrivate::Recovery &r = d->recovery(channel);
        r.policy.setEnabled(value);
        if (!value) {
            r.wait->stop();
            r.afterImage = false;
        }
    }
    emit propertyChanged(QStringLiteral("AutoReconnect"));
}

qint32 Tarvex::ReplyTimeout() const
{
    return d->replyTimeoutMs;
}

void Tarvex::setReplyTimeout(qint32 value)
{
    if (value < 0)
        throw ControlError(ControlError::Code::InvalidArgument, "ReplyTimeout: milliseconds must be 0 or more");
    d->replyTimeoutMs = value;
    if (value == 0)
        d->replyTimer->stop();
    emit propertyChanged(QStringLiteral("ReplyTimeout"));
}

robotlink::LinkStatistics Tarvex::linkStatistics() const
{
    return d->stats;
}

bool Tarvex::reconnectPending() const
{
    const TarvexPrivate::Recovery &r = d->robotRecovery;
    return r.policy.enabled() && r.policy.armed() && r.wait->isActive();
}

void Tarvex::setReconnectTimeScale(double scale)
{
    d->robotRecovery.policy.setTimeScale(scale);
    d->managerRecovery.policy.setTimeScale(scale);
}
