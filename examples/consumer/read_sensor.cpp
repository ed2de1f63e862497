// Connects to a robot server with the Tarvex control, reads one sensor and
// prints its value:
//
//   ROBOT_PASSWORD=... read_sensor [--host 127.0.0.1] [--port 4455] [--sensor 7]
//
// Exit status: 0 value printed, 1 connection failed or password refused,
// 2 bad argument, 4 no answer within 10 seconds.

#include <robotlink/controlerror.h>
#include <robotlink/kelvane.h>
#include <robotlink/tarvex.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

// Writes one error line to stderr and does not exit, so each caller picks its own exit status.
void fail(const QString &message)
{
    std::fprintf(stderr, "read_sensor: %s\n", qPrintable(message));
}

} // namespace

// Checks the arguments, wires the control's signals and starts the connection. Only the event loop
// then drives the exchange: password check, then sensor request, then reply.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Reads one sensor of a robot server; the password comes from ROBOT_PASSWORD."));
    parser.addHelpOption();
    const QCommandLineOption host(QStringLiteral("host"), QStringLiteral("Server address."), QStringLiteral("address"),
                                  QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Robot channel port."), QStringLiteral("port"),
                                  QStringLiteral("4455"));
    const QCommandLineOption sensor(QStringLiteral("sensor"), QStringLiteral("Port of the sensor."), QStringLiteral("port"),
                                    QStringLiteral("7"));
    parser.addOptions({host, port, sensor});
    parser.process(app);

    // toInt clears its flag on text that is not a number. For example, "--port abc" sets portOk
    // false and the program exits with 2. The port range is not checked here.
    bool portOk = false;
    bool sensorOk = false;
    const int portNumber = parser.value(port).toInt(&portOk);
    const int sensorPort = parser.value(sensor).toInt(&sensorOk);
    const QByteArray password = qgetenv("ROBOT_PASSWORD");
    // An empty or unset ROBOT_PASSWORD counts as a bad argument, not as a connection failure.
    if (!portOk || !sensorOk || password.isEmpty()) {
        fail(QStringLiteral("needs numbers for --port and --sensor, and the password in ROBOT_PASSWORD"));
        return 2;
    }

    Tarvex robot;
    // The control's methods throw robotlink::ControlError. Nothing may be
    // thrown out of a slot, so each handler catches what its calls throw.
    const auto guarded = [&app](auto &&call) {
        // Turns a thrown ControlError into exit status 1 instead of letting it leave the slot.
        try {
            call();
        } catch (const robotlink::ControlError &e) {
            fail(QString::fromLocal8Bit(e.what()));
            app.exit(1);
        }
    };

    // The sensor is requested only once the server has accepted the password.
    QObject::connect(&robot, &Tarvex::PasswordVerified, &app, [&] {
        guarded([&] { robot.SensorRequest(qint16(sensorPort)); });
    });
    // The first value that arrives ends the event loop with status 0.
    QObject::connect(&robot, &Tarvex::PortDataArrived, &app, [&](qint16 value) {
        std::printf("sensor %d: %d\n", sensorPort, int(value));
        std::fflush(stdout);
        app.exit(0);
    });
    QObject::connect(&robot, &Tarvex::Disconnected, &app, [&](const QString &reason) {
        fail(QStringLiteral("disconnected: %1").arg(reason));
        app.exit(1);
    });
    QObject::connect(&robot, &Tarvex::Rejected, &app, [&](const QString &reason) {
        fail(QStringLiteral("rejected: %1").arg(reason));
        app.exit(1);
    });
    // A refused connection is reported by the control's Kelvane object, so its signal is connected
    // on that object, not on the Tarvex.
    QObject::connect(robot.Kelvane11(), &Kelvane::sConnectPortFailed, &app, [&](qint32) {
        fail(QStringLiteral("connection refused"));
        app.exit(1);
    });
    // The ten seconds start before connecting and cover the whole exchange.
    QTimer::singleShot(10000, &app, [&] {
        fail(QStringLiteral("no answer within 10 seconds"));
        app.exit(4);
    });

    // Address, port and password must be set before TCPConnect. A throw here happens before the
    // event loop runs, so main returns 1 directly.
    try {
        robot.setRemoteIP(parser.value(host));
        robot.setRemotePort(portNumber);
        robot.setPassword(QString::fromLatin1(password));
        robot.TCPConnect();
    } catch (const robotlink::ControlError &e) {
        fail(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    // Returns the status given to exit by whichever handler ended the loop.
    return app.exec();
}
