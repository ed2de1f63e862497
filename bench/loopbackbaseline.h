#pragma once

// What the round-trip benchmarks share: the bare loopback round trip of a
// 20-byte message between two QTcpSockets, which every other round trip is
// compared with, and a reporter that keeps each run's time for that comparison.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace loopback {

inline const QByteArray Message(20, 'm');

inline void waitUntil(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A client socket and the server's end of its connection, on loopback.
struct SocketPair {
    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> peer;

    SocketPair()
    {
        server.listen(QHostAddress::LocalHost, 0);
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        client.waitForConnected(2000);
        bool accepted = server.hasPendingConnections();
        const QMetaObject::Connection watch =
            QObject::connect(&server, &QTcpServer::newConnection, [&] { accepted = true; });
        waitUntil(accepted);
        QObject::disconnect(watch);
        peer.reset(server.nextPendingConnection());
    }
};

inline void BM_RoundTripBareSockets(benchmark::State &state)
{
    SocketPair pair;
    QTcpSocket &client = pair.client;
    QTcpSocket *peer = pair.peer.get();
    QObject::connect(peer, &QTcpSocket::readyRead, [&] {
        peer->write(peer->readAll());
        peer->flush();
    });
    qsizetype pending = 0;
    bool answered = false;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        pending -= client.readAll().size();
        answered = pending <= 0;
    });

    for (auto _ : state) {
        answered = false;
        pending = Message.size();
        client.write(Message);
        client.flush();
        waitUntil(answered);
    }
}

// Keeps the per-iteration real time of every run, by benchmark name (in the
// run's time unit: nanoseconds unless the benchmark sets another).
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            m_nsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
            m_cpuPerIteration[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of a benchmark registered with MinTime(2.0)->UseRealTime(),
    // in its own unit.
    double perIteration(const std::string &name) const
    {
        return nsPerIteration(name + "/min_time:2.000/real_time");
    }

    // The time of a benchmark by its name without its options ("/min_time:..",
    // "/real_time"), in its own unit (the median of repeated runs); 0 when it
    // did not run. A benchmark's own name sorts before its aggregates'.
    double timeOf(const std::string &name) const
    {
        for (const auto &[fullName, time] : m_nsPerIteration)
            if (fullName == name || fullName.starts_with(name + "/"))
                return nsPerIteration(fullName);
        return 0.0;
    }

    // 0 when the run did not take place (filtered out, say). With repeated
    // runs (--benchmark_repetitions) it is their median.
    double nsPerIteration(const std::string &fullName) const { return lookUp(m_nsPerIteration, fullName); }

    // The same for the CPU time of the process (in the run's time unit).
    double cpuPerIteration(const std::string &fullName) const { return lookUp(m_cpuPerIteration, fullName); }

private:
    static double lookUp(const std::map<std::string, double> &times, const std::string &fullName)
    {
        auto it = times.find(fullName + "_median");
        if (it == times.end())
            it = times.find(fullName);
        return it == times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> m_nsPerIteration;
    std::map<std::string, double> m_cpuPerIteration;
};

// Runs the registered benchmarks; the reporter keeps their times. The caller
// owns the Qt application the benchmarks need.
inline void runBenchmarks(int &argc, char **argv, RecordingReporter &reporter)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

} // namespace loopback
