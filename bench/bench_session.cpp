// Request/reply round trips of a Tarvex client against the robot simulator on
// loopback (a servo position request, then its PortDataArrived), plain and
// secured, beside the bare round trip of 20 bytes between two QTcpSockets in
// the same run. The last lines compare each with the bare round trip.

#include "robotserver.h"
#include "tarvex.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

const QByteArray Message(20, 'm');

void waitUntil(const bool &done)
{
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_RoundTripBareSockets(benchmark::State &state)
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    client.waitForConnected(2000);
    bool accepted = false;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { accepted = true; });
    waitUntil(accepted);
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    QObject::connect(peer.get(), &QTcpSocket::readyRead, [&] {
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

void servoPositionRoundTrips(benchmark::State &state, bool secured)
{
    robotsim::ServerSettings settings;
    settings.robotPort = 0;
    settings.managerPort = 0;
    settings.robotSecured = secured;
    settings.robotPassword = "bench";
    robotsim::RobotServer server(settings);
    QString why;
    if (!server.start(&why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }

    Tarvex client;
    client.setRemoteIP(QStringLiteral("127.0.0.1"));
    client.setRemotePort(server.robotPort());
    client.setTCPSecure(secured);
    client.setPassword(QStringLiteral("bench"));
    bool verified = false;
    QObject::connect(&client, &Tarvex::PasswordVerified, [&] { verified = true; });
    client.TCPConnect();
    waitUntil(verified);

    bool answered = false;
    qint16 last = 0;
    QObject::connect(&client, &Tarvex::PortDataArrived, [&](qint16 value) {
        last = value;
        answered = true;
    });
    for (auto _ : state) {
        answered = false;
        client.ServoPosRequest(3);
        waitUntil(answered);
    }
    if (last != robotsim::RobotModel::CentrePosition)
        state.SkipWithError("unexpected servo position");
}

void BM_ServoPositionPlain(benchmark::State &state)
{
    servoPositionRoundTrips(state, false);
}

void BM_ServoPositionSecured(benchmark::State &state)
{
    servoPositionRoundTrips(state, true);
}

BENCHMARK(BM_RoundTripBareSockets)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ServoPositionPlain)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ServoPositionSecured)->MinTime(2.0)->UseRealTime();

class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    std::map<std::string, double> nsPerIteration;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            nsPerIteration[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto find = [&](const char *name) {
        const auto it = reporter.nsPerIteration.find(std::string(name) + "/min_time:2.000/real_time");
        return it == reporter.nsPerIteration.end() ? 0.0 : it->second;
    };
    const double bare = find("BM_RoundTripBareSockets");
    for (const char *name : {"BM_ServoPositionPlain", "BM_ServoPositionSecured"}) {
        const double session = find(name);
        if (bare > 0 && session > 0)
            std::printf("%s: %.0f round trips/s, %.2f x the bare loopback round trip (%.0f/s)\n", name, 1e9 / session,
                        session / bare, 1e9 / bare);
    }
    return 0;
}
