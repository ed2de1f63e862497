// Round trips of a 20-byte message on loopback: between a Kelvane client and
// a Kelvane listener, and between two bare QTcpSockets, in the same run. The
// last line reports how much the control adds to the bare round trip.

#include "kelvane.h"
#include "loopbackbaseline.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using loopback::BM_RoundTripBareSockets;
using loopback::Message;
using loopback::waitUntil;

void BM_RoundTripKelvane(benchmark::State &state)
{
    Kelvane listener;
    listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
    listener.setS_PortTCP(0);
    listener.setS_Connection_Limit(4);
    listener.s_ListenerTCP();
    QObject::connect(&listener, &Kelvane::sDataArrived,
                     [&](const QByteArray &data, qint16 idx, qint32) { listener.s_SendTCP(data, idx); });

    Kelvane client;
    client.setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
    client.setS_PortTCP(listener.listeningPort());
    bool up = false;
    QObject::connect(&client, &Kelvane::sNewConnection, [&] { up = true; });
    client.s_ConnectTCP();
    waitUntil(up);

    qsizetype pending = 0;
    bool answered = false;
    QObject::connect(&client, &Kelvane::sDataArrived, [&](const QByteArray &data, qint16, qint32) {
        pending -= data.size();
        answered = pending <= 0;
    });

    for (auto _ : state) {
        answered = false;
        pending = Message.size();
        client.s_SendTCP(Message, 1);
        waitUntil(answered);
    }
}

// 100 secured clients connect at once to one listener; one iteration ends
// when every client has completed the validation exchange.
void BM_SecuredValidation100Clients(benchmark::State &state)
{
    constexpr int Clients = 100;
    int dropped = 0;
    int timedOut = 0;
    for (auto _ : state) {
        Kelvane listener;
        listener.setS_LocalIP(QStringLiteral("127.0.0.1"));
        listener.setS_PortTCP(0);
        listener.setS_Connection_Limit(Clients);
        listener.setS_TCPUseSSL(true);
        listener.setS_ConnectionTimeout(100); // 5 s per silent client at most
        QObject::connect(&listener, &Kelvane::sJustDisconnected, [&](const QString &reason, qint16, qint16) {
            if (reason == QLatin1String("User Validation timeout"))
                ++timedOut;
        });
        listener.s_ListenerTCP();

        int validated = 0;
        int failed = 0;
        std::vector<std::unique_ptr<Kelvane>> clients;
        for (int i = 0; i < Clients; ++i) {
            auto client = std::make_unique<Kelvane>();
            client->setS_TCPRemoteIP(QStringLiteral("127.0.0.1"));
            client->setS_PortTCP(listener.listeningPort());
            client->setS_TCPUseSSL(true);
            QObject::connect(client.get(), &Kelvane::sNewConnection, [&] { ++validated; });
            QObject::connect(client.get(), &Kelvane::sJustDisconnected, [&] { ++failed; ++dropped; });
            QObject::connect(client.get(), &Kelvane::sRejectedConnection, [&] { ++failed; ++dropped; });
            clients.push_back(std::move(client));
        }
        for (auto &client : clients)
            client->s_ConnectTCP();
        bool done = false;
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            done = validated + failed >= Clients;
        }
    }
    state.counters["busy_drops_or_rejections"] = dropped;
    state.counters["timeouts"] = timedOut;
}

BENCHMARK(BM_RoundTripBareSockets)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RoundTripKelvane)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SecuredValidation100Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    loopback::RecordingReporter reporter;
    loopback::runBenchmarks(argc, argv, reporter);

    const double bare = reporter.nsPerIteration("BM_RoundTripBareSockets/min_time:2.000/real_time");
    const double control = reporter.nsPerIteration("BM_RoundTripKelvane/min_time:2.000/real_time");
    if (bare > 0 && control > 0)
        std::printf("Kelvane round trip / bare round trip = %.3f (goal: at most 1.25)\n", control / bare);
    return 0;
}
