// The secured mode's side of Kelvane: where it takes over from the
// connection core, the validation exchange run on each connection (the
// exchange itself is plain code in validationexchange.*), the pending
// validation time-out, and the report of undecodable chunks.

#include "kelvane.h"
#include "kelvane_p.h"

#include "controlerror.h"
#include "validationexchange.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcKelvane)

using robotlink::ControlError;
using robotlink::ValidationExchange;
using Outcome = ValidationExchange::Outcome;

namespace {

// Clears a busy flag on every way out of a handler, exceptions included.
class BusyGuard
{
public:
    explicit BusyGuard(bool &flag) : m_flag(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = false; }
    Q_DISABLE_COPY_MOVE(BusyGuard)

private:
    bool &m_flag;
};

} // namespace

// ---------------------------------------------------------------------------
// Where the secured mode takes over from the connection core

ValidationExchange::Role KelvanePrivate::role() const
{
    return clientMode ? ValidationExchange::Role::Client : ValidationExchange::Role::Listener;
}

ValidationExchange KelvanePrivate::exchangeOf(Connection &c)
{
    return ValidationExchange(role(), c.secure, crypto, keyLen);
}

void KelvanePrivate::secureOnNewConnection(ConnectionRecord record, qint16 index)
{
    if (record.connecttype != 1) {
        // An accepted client: wait for its nonce, within the time-out if one
        // is set. The timer keeps its rhythm when more clients arrive.
        if (connectionTimeout > 0) {
            Connection &c = connectionAt(index);
            c.pendingValidation = true;
            c.pendingTicks = 0;
            if (!timer1.isActive())
                timer1.start();
        }
        return;
    }
    const ValidationExchange::Step step = exchangeOf(connections[1]).start();
    if (step.outcome == Outcome::Rejected) {
        qCInfo(lcKelvane, "client validation: %s", qUtf8Printable(step.detail));
        failOwnValidation(step.reason, record.ip);
        return;
    }
    socket.SendTo(step.send, 1);
    emit q->sNewInitSecurity(record.newone, record.ip, index, record.socketval, 1);
}

void KelvanePrivate::failOwnValidation(const QString &reason, QString ip)
{
    socket.ShutDownAll();
    allConnectionsGone();
    clientConnectActive = false;
    idle = true; // the attempt is over
    emit q->sRejectedConnection(reason, ip);
}

void KelvanePrivate::dropUser(qint16 index, qint32 socketval, const QString &reason)
{
    QPointer<Kelvane> alive(q);
    const QString ip = connectionAt(index).record.ip;
    emit q->sRejectedConnection(reason, ip);
    if (!alive)
        return;
    // The host's slot may have closed connections meanwhile: drop this user
    // where it is now, if it is still there.
    const qint16 now = socket.indexOfSocket(socketval);
    if (now == 0)
        return;
    socket.DropConnection(now);
}

void KelvanePrivate::secureOnData(const QByteArray &data, qint16 index, qint32 socketval)
{
    QPointer<Kelvane> alive(q);

    if (connectionAt(index).secure.validationState == ValidationState::Validated) {
        QByteArray decoded;
        try {
            decoded = q->decodeMsg(data, index);
        } catch (const ControlError &e) {
            reportUndecodable(index, data.size(), e.what());
            return;
        }
        emit q->sDataArrived(decoded, index, socketval);
        if (!alive)
            return;
        // The first message of a validated connection is also its password;
        // the host's slot may have renumbered the connections meanwhile.
        const qint16 now = socket.indexOfSocket(socketval);
        if (now != 0 && connectionAt(now).passwordPending) {
            connectionAt(now).passwordPending = false;
            emit q->sValidatePassword(decoded, now, socketval);
        }
        return;
    }

    qCDebug(lcKelvane, "%s: validation message of %d bytes on connection %d in state %d",
            clientMode ? "client" : "listener", int(data.size()), int(index),
            int(connectionAt(index).secure.validationState));
    if (clientMode)
        clientValidationStep(data, index, socketval);
    else
        listenerValidationStep(data, index, socketval);
}

ValidationExchange::Step KelvanePrivate::validationStep(const QByteArray &data, qint16 index)
{
    BusyGuard guard(busy);
    Connection &c = connectionAt(index);
    ValidationExchange::Step step = exchangeOf(c).receive(data);
    if (step.announcedKeyLength)
        receivedKeyLength = *step.announcedKeyLength;
    // Only a validated client leaves the time-out: one that stops halfway
    // through the exchange is still dropped.
    if (step.outcome == Outcome::Validated)
        c.pendingValidation = false;
    if (!step.send.isEmpty()) {
        try {
            socket.SendTo(step.send, index);
        } catch (const ControlError &e) {
            // A message that cannot go out fails the step with its text.
            step.outcome = Outcome::Rejected;
            step.detail = QString::fromUtf8(e.what());
        }
    }
    if (!step.detail.isEmpty())
        qCInfo(lcKelvane, "validation of connection %d: %s", int(index), qUtf8Printable(step.detail));
    return step;
}

void KelvanePrivate::clientValidationStep(const QByteArray &data, qint16 index, qint32 socketval)
{
    const ConnectionRecord record = connectionAt(index).record;
    if (busy) {
        socket.ShutDownAll();
        allConnectionsGone();
        clientConnectActive = false;
        idle = true;
        busy = false;
        emit q->sJustDisconnected(QStringLiteral("Client Busy Dropping Connection Attempt Please Try Again"),
                                  record.sockidx, record.connecttype);
        return;
    }
    const ValidationExchange::Step step = validationStep(data, index);
    if (step.outcome == Outcome::Rejected) {
        failOwnValidation(step.reason, record.ip);
    } else if (step.outcome == Outcome::Validated) {
        idle = true;
        QPointer<Kelvane> alive(q);
        emit q->sNewConnection(step.reason, record.ip, record.sockidx, record.socketval, record.connecttype);
        if (alive && !step.following.isEmpty())
            secureOnData(step.following, index, socketval);
    }
}

void KelvanePrivate::listenerValidationStep(const QByteArray &data, qint16 index, qint32 socketval)
{
    // The time-out counts from the client's last message: a slow link that
    // keeps answering is not dropped, a client that stops at any step is.
    connectionAt(index).pendingTicks = 0;
    if (busy) {
        busy = false;
        socket.DisconnectUser(index, "Server Busy Dropping Connecting User#" + QByteArray::number(index));
        return;
    }
    const ConnectionRecord record = connectionAt(index).record;
    const ValidationExchange::Step step = validationStep(data, index);
    if (step.outcome == Outcome::Rejected)
        dropUser(index, socketval, step.reason);
    else if (step.outcome == Outcome::Validated)
        emit q->sNewConnection(step.reason, record.ip, record.sockidx, record.socketval, record.connecttype);
}

// ---------------------------------------------------------------------------
// Undecodable chunks

void KelvanePrivate::reportUndecodable(qint16 index, qsizetype size, const char *what)
{
    const qint64 now = reportClock.elapsed();
    const robotlink::ReportThrottle::Decision decision = undecodable.offer(now);
    if (decision.report) {
        qCWarning(lcKelvane, "connection %d: undecodable chunk of %lld bytes dropped: %s (%lld left out before it)",
                  int(index), qint64(size), what, decision.leftOut);
        return;
    }
    if (!undecodableFlush.isActive())
        undecodableFlush.start(int(std::max<qint64>(0, undecodable.flushDue().value_or(now) - now)));
}

void KelvanePrivate::flushUndecodable()
{
    const qint64 leftOut = undecodable.flush(reportClock.elapsed());
    if (leftOut > 0)
        qCWarning(lcKelvane, "%lld more undecodable chunks dropped without a report", leftOut);
}

// ---------------------------------------------------------------------------
// Pending-validation time-out. The pending list is the accepted connections
// whose pendingValidation is set, in index order: a new connection always
// takes the highest index and compaction keeps the order, so this is the
// order in which they were appended.

int KelvanePrivate::pendingCount() const
{
    int count = 0;
    for (size_t i = 1; i < connections.size(); ++i)
        count += connections[i].pendingValidation ? 1 : 0;
    return count;
}

void Kelvane::connectsort(qint16 sockidxtmp)
{
    d->connectionAt(sockidxtmp).pendingValidation = false;
}

void KelvanePrivate::onPendingTick()
{
    const int count = pendingCount();
    if (count < 1) {
        timer1.stop();
        return;
    }
    if (pendingPosition > count || pendingPosition < 1)
        pendingPosition = 1;
    const int position = pendingPosition;
    // Move on to the next place whatever happens to this one.
    pendingPosition = qint16(position + 1);
    int index = 0;
    for (int seen = 0; seen < position;)
        seen += connections[size_t(++index)].pendingValidation ? 1 : 0;
    Connection &c = connections[size_t(index)];
    c.pendingTicks = robotlink::checkedNarrow<qint16>(c.pendingTicks + 1, "pendingTicks");
    if (c.pendingTicks > connectionTimeout) {
        c.pendingValidation = false;
        socket.DisconnectUser(qint16(index), "User Validation timeout");
    }
}

