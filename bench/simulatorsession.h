#pragma once

// A Tarvex client validated against an in-process robot simulator on
// loopback, for the benchmarks that time requests through both.

#include "loopbackbaseline.h"
#include "robotserver.h"
#include "tarvex.h"

#include <QString>

#include <memory>

namespace loopback {

// The robot channel in TLS: the server's certificate and key, and the CA
// that the client verifies it with.
struct TlsFiles {
    QString certificate;
    QString key;
    QString ca;
};

struct SimulatorSession {
    std::unique_ptr<robotsim::RobotServer> server;
    Tarvex client;

    // Starts the simulator and validates the client; false, with the reason,
    // when it cannot. With tls the robot channel runs in TLS.
    bool start(bool secured, QString *why, const TlsFiles *tls = nullptr)
    {
        robotsim::ServerSettings settings;
        settings.robotPort = 0;
        settings.managerPort = 0;
        settings.robotSecured = secured;
        settings.robotPassword = "bench";
        if (tls) {
            settings.robotTls = true;
            settings.tlsCertificateFile = tls->certificate;
            settings.tlsKeyFile = tls->key;
            client.setTCPTls(true);
            client.setTlsCAFile(tls->ca);
        }
        server = std::make_unique<robotsim::RobotServer>(settings);
        if (!server->start(why))
            return false;
        client.setRemoteIP(QStringLiteral("127.0.0.1"));
        client.setRemotePort(server->robotPort());
        client.setTCPSecure(secured);
        client.setPassword(QStringLiteral("bench"));
        bool verified = false;
        bool ended = false;
        const QMetaObject::Connection watches[] = {
            QObject::connect(&client, &Tarvex::PasswordVerified, [&] { verified = ended = true; }),
            QObject::connect(&client, &Tarvex::Disconnected, [&](const QString &reason) {
                *why = reason;
                ended = true;
            }),
        };
        client.TCPConnect();
        waitUntil(ended);
        for (const QMetaObject::Connection &watch : watches)
            QObject::disconnect(watch);
        return verified;
    }
};

// Times servo position requests through a started session, each until its
// PortDataArrived; a wrong position ends the benchmark with an error.
inline void timeServoPositions(benchmark::State &state, SimulatorSession &session)
{
    Tarvex &client = session.client;
    bool answered = false;
    qint16 last = 0;
    const QMetaObject::Connection watch = QObject::connect(&client, &Tarvex::PortDataArrived, [&](qint16 value) {
        last = value;
        answered = true;
    });
    for (auto _ : state) {
        answered = false;
        client.ServoPosRequest(3);
        waitUntil(answered);
    }
    QObject::disconnect(watch);
    if (last != robotsim::RobotModel::CentrePosition)
        state.SkipWithError("unexpected servo position");
}

} // namespace loopback
