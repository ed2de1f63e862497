#pragma once

#include "tlspolicy.h"

#include <QHostAddress>
#include <QTcpServer>

#include <memory>
#include <set>

class QSslSocket;

namespace robotlink {

// The socket component's listener. Without a TLS policy it is a plain
// QTcpServer. With one, every accepted connection first completes a TLS
// handshake, and only then is it offered as a pending connection (a
// QSslSocket); a handshake that fails or takes too long is closed and
// reported through handshakeFailed.
class TlsServer : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsServer)

public:
    explicit TlsServer(QObject *parent = nullptr);

    // Applies to connections accepted from now on; null: plain TCP.
    void setPolicy(std::shared_ptr<const TlsPolicy> policy) { m_policy = std::move(policy); }
    void setHandshakeTimeout(int ms) { m_handshakeTimeoutMs = ms; }
    // Handshakes under way at most; more connections are refused at once.
    void setMaxHandshakes(int count) { m_maxHandshakes = count; }
    // Closes every connection still in its handshake, reporting nothing.
    void abortHandshakes();

signals:
    void handshakeFailed(const QString &reason, const QHostAddress &peer);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void fail(QSslSocket *socket, const QString &reason);

    std::shared_ptr<const TlsPolicy> m_policy;
    int m_handshakeTimeoutMs = 10000;
    int m_maxHandshakes = 500;
    std::set<QSslSocket *> m_handshakes;
};

} // namespace robotlink
