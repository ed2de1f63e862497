// Five hundred clients at once over loopback, plain and secured: against a
// Kelvane listener that echoes, and against the simulator's robot channel
// (greeting, password, one servo position). Each run reports how long the 500
// took to validate, how many replies came, and the resident memory each
// connection took (both of its ends live in this process).

#include "loadpeers.h"

#include "kelvane.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <malloc.h>

using namespace loadtest;

namespace {

constexpr int Clients = 500;
constexpr int TimeoutMs = 120000;

struct Figures {
    double validationMs = 0;
    double allRepliedMs = 0;
    int replies = 0;
    qint64 residentBefore = 0;
    qint64 residentAfter = 0;
};

// Starts the 500 peers, waits until every one has validated and then until
// every one has its replies; the server's memory is read with all connected.
Figures serveFiveHundred(quint16 port, bool secured, const std::function<QList<Step>(int)> &steps,
                         qint64 residentBefore)
{
    Figures f;
    f.residentBefore = residentBefore;
    QElapsedTimer clock;
    clock.start();
    Peers peers;
    for (int i = 0; i < Clients; ++i)
        peers.push_back(std::make_unique<Peer>(port, secured, steps(i)));
    runUntil([&] { return countIf(peers, [](const Peer &p) { return p.validated(); }) == Clients; }, TimeoutMs);
    f.validationMs = double(clock.nsecsElapsed()) / 1e6;
    runUntil([&] { return countIf(peers, [](const Peer &p) { return p.finished(); }) == Clients; }, TimeoutMs);
    f.allRepliedMs = double(clock.nsecsElapsed()) / 1e6;
    f.replies = countIf(peers, [](const Peer &p) { return p.finished(); });
    f.residentAfter = residentKiB();
    return f;
}

// Resident memory with the allocator's free pages given back, so that a run
// does not count on the memory an earlier run left free.
qint64 residentAtStart()
{
    malloc_trim(0);
    return residentKiB();
}

void report(benchmark::State &state, const std::vector<Figures> &runs)
{
    double validation = 0, replied = 0, perConnection = 0;
    int replies = Clients;
    for (const Figures &f : runs) {
        validation += f.validationMs;
        replied += f.allRepliedMs;
        perConnection += double(f.residentAfter - f.residentBefore) / Clients;
        replies = std::min(replies, f.replies);
    }
    const double n = double(runs.size());
    state.counters["validated_ms"] = validation / n;
    state.counters["all_replied_ms"] = replied / n;
    state.counters["replies"] = replies;
    state.counters["KiB_per_conn"] = perConnection / n;
    state.counters["resident_KiB"] = double(runs.back().residentAfter);
    if (replies != Clients)
        state.SkipWithError("not every client got its replies");
}

void BM_KelvaneListener500(benchmark::State &state)
{
    const bool secured = state.range(0) != 0;
    std::vector<Figures> runs;
    for (auto _ : state) {
        const qint64 before = residentAtStart();
        EchoListener echo(secured);
        runs.push_back(serveFiveHundred(echo.listener.listeningPort(), secured, echoSteps, before));
    }
    report(state, runs);
}

void BM_SimulatorRobotChannel500(benchmark::State &state)
{
    const bool secured = state.range(0) != 0;
    std::vector<Figures> runs;
    for (auto _ : state) {
        const qint64 before = residentAtStart();
        const robotsim::ServerSettings settings = manyClients(secured, "Zq-bench-pass", Clients, TimeoutMs);
        robotsim::RobotServer server(settings);
        QString why;
        if (!server.start(&why)) {
            state.SkipWithError(qPrintable(why));
            return;
        }
        const auto steps = [&](int) { return robotSteps(settings.robotPassword); };
        runs.push_back(serveFiveHundred(server.robotPort(), secured, steps, before));
    }
    report(state, runs);
}

} // namespace

BENCHMARK(BM_KelvaneListener500)->ArgName("secured")->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimulatorRobotChannel500)->ArgName("secured")->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (raiseOpenFileLimit() < 2 * Clients + 100) {
        std::fprintf(stderr, "bench_load: the open-file limit is below %d\n", 2 * Clients + 100);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
