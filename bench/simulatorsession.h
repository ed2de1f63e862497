#pragma once

// A Tarvex client validated against the robot simulator in this process on
// loopback, for the benchmarks that time requests through both.

#include "inprocesssimulator.h"
#include "loopbackbaseline.h"
#include "tarvex.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <memory>
#include <utility>

namespace loopback {

// The robot channel in TLS: the server's certificate and key, and the CA
// that the client verifies it with.
struct TlsFiles {
    QString certificate;
    QString key;
    QString ca;
};

struct SimulatorSession {
    // Where the simulator runs: in the client's thread, or on a thread of its
    // own as a robot server in another process would, so that its work
    // (drawing, framing, encryption) overlaps the client's.
    enum class Layout { OneThread, ServerThread };

    std::unique_ptr<robotlink::test::InProcessSimulator> simulator;
    robotsim::RobotServer *server = nullptr;
    Tarvex client;

    SimulatorSession() = default;
    SimulatorSession(const SimulatorSession &) = delete;
    SimulatorSession &operator=(const SimulatorSession &) = delete;
    ~SimulatorSession()
    {
        // The simulator ends in its own thread, before that thread does; the
        // thread's context object goes with the thread's end.
        onServer([this] {
            simulator.reset();
            if (m_context)
                m_context.release()->deleteLater();
        });
        if (m_thread) {
            m_thread->quit();
            m_thread->wait();
        }
    }

    // Starts the simulator and validates the client; false, with the reason,
    // when it cannot. With tls the robot channel runs in TLS.
    bool start(bool secured, QString *why, const TlsFiles *tls = nullptr, Layout layout = Layout::OneThread)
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
        if (layout == Layout::ServerThread) {
            m_thread = std::make_unique<QThread>();
            m_context = std::make_unique<QObject>();
            m_context->moveToThread(m_thread.get());
            m_thread->start();
        }
        using robotlink::test::InProcessSimulator;
        onServer([&] {
            simulator = std::make_unique<InProcessSimulator>(settings, InProcessSimulator::Log::Dropped);
        });
        if (!simulator->started()) {
            *why = simulator->why();
            return false;
        }
        server = simulator->server();
        return robotlink::test::validate(client, *simulator, why);
    }

    // Runs work in the simulator's thread and waits for it.
    template <typename F>
    void onServer(F &&work)
    {
        if (m_thread)
            QMetaObject::invokeMethod(m_context.get(), std::forward<F>(work), Qt::BlockingQueuedConnection);
        else
            work();
    }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context; // lives in m_thread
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
