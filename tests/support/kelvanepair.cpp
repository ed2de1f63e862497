#include "kelvanepair.h"

#include <QSignalSpy>
#include <QTest>

namespace robotlink::test {

namespace {

std::unique_ptr<Kelvane> listener(qint16 limit, bool secured, qint16 timeoutTicks)
{
    auto k = std::make_unique<Kelvane>();
    k->setS_LocalIP(QStringLiteral("127.0.0.1"));
    k->setS_PortTCP(0);
    k->setS_Connection_Limit(limit);
    if (secured) {
        k->setS_TCPUseSSL(true);
        // The timeout is only set on secured listeners; plain ones ignore timeoutTicks.
        k->setS_ConnectionTimeout(timeoutTicks);
    }
    k->s_ListenerTCP();
    return k;
}

std::unique_ptr<Kelvane> client(quint16 port, bool secured)
{
    auto k = std::make_unique<Kelvane>();
    k->setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    k->setS_PortTCP(port);
    if (secured)
        k->setS_TCPUseSSL(true);
    return k;
}

} // namespace

std::unique_ptr<Kelvane> makeListener(qint16 limit)
{
    return listener(limit, false, 0);
}

std::unique_ptr<Kelvane> makeSecuredListener(qint16 timeoutTicks, qint16 limit)
{
    return listener(limit, true, timeoutTicks);
}

std::unique_ptr<Kelvane> makeClient(quint16 port)
{
    return client(port, false);
}

std::unique_ptr<Kelvane> makeSecuredClient(quint16 port)
{
    return client(port, true);
}

bool KelvanePair::connect()
{
    listener = makeListener(5);
    client = makeClient(listener->listeningPort());
    // Each collector uses its Kelvane as context, so it goes away when that Kelvane is replaced or
    // destroyed.
    QObject::connect(listener.get(), &Kelvane::sDataArrived, listener.get(),
                     [this](const QByteArray &data) { atListener += data; });
    QObject::connect(client.get(), &Kelvane::sDataArrived, client.get(),
                     [this](const QByteArray &data) { atClient += data; });
    // The spies exist before s_ConnectTCP, so a connection reported immediately is still counted.
    QSignalSpy accepted(listener.get(), &Kelvane::sNewConnection);
    QSignalSpy up(client.get(), &Kelvane::sNewConnection);
    client->s_ConnectTCP();
    // True only when each end reported exactly one connection within 5 s.
    return QTest::qWaitFor([&] { return accepted.size() == 1 && up.size() == 1; }, 5000);
}

} // namespace robotlink::test
