#pragma once

// A Tarvex client validated against the robot simulator in this process on
// loopback, for the benchmarks that time requests through both.

#include "inprocesssimulator.h"
#include "loopbackbaseline.h"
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
    std::unique_ptr<robotlink::test::InProcessSimulator> simulator;
    robotsim::RobotServer *server = nullptr;
    Tarvex client;

    // Starts the simulator and validates the client; false, with the reason,
    // when it cannot. With tls the robot channel runs in TLS.
    bool start(bool secured, QString *why, const TlsFiles *tls = nullptr)
    {
        robotsim::ServerSettings settings = robotlink::test::simulatorSettings();
        settings.robotSecured = secured;
        settings.robotPassword = "bench";
        if (tls) {
            settings.robotTls = true;
            settings.tlsCertificateFile = tls->certificate;
            settings.tlsKeyFile = tls->key;
            client.setTCPTls(true);
            client.setTlsCAFile(tls->ca);
        }
        using robotlink::test::InProcessSimulator;
        simulator = std::make_unique<InProcessSimulator>(settings, InProcessSimulator::Log::Dropped);
        if (!simulator->started()) {
            *why = simulator->why();
            return false;
        }
        server = simulator->server();
        return robotlink::test::validate(client, *simulator, why);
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
