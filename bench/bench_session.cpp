// Request/reply round trips of a Tarvex client against the robot simulator on
// loopback (a servo position request, then its PortDataArrived), plain and
// secured, beside the bare round trip of 20 bytes between two QTcpSockets in
// the same run. The last lines compare each with the bare round trip.

#include "loopbackbaseline.h"
#include "simulatorsession.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using loopback::BM_RoundTripBareSockets;

void servoPositionRoundTrips(benchmark::State &state, bool secured)
{
    loopback::SimulatorSession session;
    QString why;
    if (!session.start(secured, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    loopback::timeServoPositions(state, session);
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    loopback::RecordingReporter reporter;
    loopback::runBenchmarks(argc, argv, reporter);

    const auto find = [&](const char *name) { return reporter.perIteration(name); };
    const double bare = find("BM_RoundTripBareSockets");
    // Each session's round trip against the bare one, with the ratio it should stay within.
    const std::pair<const char *, double> rows[] = {{"BM_ServoPositionPlain", 1.08}, {"BM_ServoPositionSecured", 1.15}};
    for (const auto &[name, goal] : rows) {
        const double session = find(name);
        if (bare > 0 && session > 0)
            std::printf("%s: %.0f round trips/s, %.2f x the bare loopback round trip (%.0f/s) (goal <= %.2f x)\n",
                        name, 1e9 / session, session / bare, 1e9 / bare, goal);
    }
    return 0;
}
