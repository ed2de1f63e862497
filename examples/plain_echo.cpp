// A Kelvane listener and a Kelvane client on loopback: the client sends one
// message, the listener answers, and both report what they saw.

#include <robotlink/kelvane.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

// Runs one round trip on loopback and exits with 0 when the client gets the answer, or 1 on
// refusal, a listen failure or timeout.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Both ends take the same SSL setting, since a secured listener and a plain client would not
    // understand each other.
    const bool secured = app.arguments().contains(QStringLiteral("--secured"));

    Kelvane listener;
    listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
    // Port 0 lets the system pick a free port. The client reads it through listeningPort after
    // listening starts.
    listener.setS_PortTCP(0);
    listener.setS_Connection_Limit(4);
    listener.setS_TCPUseSSL(secured);

    Kelvane client;
    client.setS_TCPUseSSL(secured);

    QObject::connect(&listener, &Kelvane::sNewConnection,
                     [](const QString &what, const QString &ip, qint16 idx, qint32, qint16) {
                         std::printf("listener: %s from %s at index %d\n", qPrintable(what),
                                     qPrintable(ip), idx);
                     });
    QObject::connect(&listener, &Kelvane::sDataArrived,
                     [&listener](const QByteArray &data, qint16 idx, qint32) {
                         std::printf("listener: received \"%s\" on index %d\n", data.constData(), idx);
                         // The answer goes back on the index the message came in on, so it reaches
                         // the sender.
                         listener.s_SendTCP("hello, client", idx);
                     });
    QObject::connect(&client, &Kelvane::sNewConnection,
                     [&client](const QString &what, const QString &ip, qint16, qint32, qint16) {
                         std::printf("client: %s %s\n", qPrintable(what), qPrintable(ip));
                         // Without SSL, the client sends on its first report. With SSL, it waits
                         // for a report other than "Connected".
                         if (what != QLatin1String("Connected") || !client.s_TCPUseSSL())
                             client.s_SendTCP("hello, listener", 1);
                     });
    QObject::connect(&client, &Kelvane::sDataArrived, [&app](const QByteArray &data, qint16, qint32) {
        std::printf("client: received \"%s\"\n", data.constData());
        // quit ends the loop with status 0.
        app.quit();
    });
    auto fail = [&app](const QString &why) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(why));
        app.exit(1);
    };
    QObject::connect(&client, &Kelvane::sConnectPortFailed, [&](qint32) { fail("connection refused"); });
    QObject::connect(&client, &Kelvane::sRejectedConnection, [&](const QString &r, const QString &) { fail(r); });
    QObject::connect(&listener, &Kelvane::sServerInitFailed, [&](qint32) { fail("cannot listen"); });

    // The listener must be listening before its port is read for the client.
    listener.s_ListenerTCP();
    client.setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    client.setS_PortTCP(listener.listeningPort());
    client.s_ConnectTCP();
    // If no answer has come within five seconds, the run fails with 1.
    QTimer::singleShot(5000, &app, [&] { fail("timed out"); });
    return app.exec();
}
