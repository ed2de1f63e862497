// The robot channel in TLS beside plain, a Tarvex client against the
// in-process robot simulator on loopback: a 640x480 bitmap (in 4096-byte
// frames), with the simulator in the client's thread and on a thread of its
// own (as a server in another process, whose encryption overlaps the client's
// decryption), and the round trip of a servo position request. The last lines
// give each TLS figure as a multiple of its plain one.

#include "loopbackbaseline.h"
#include "simulatorsession.h"
#include "syntheticcamera.h"
#include "tlsfixtures.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

using loopback::waitUntil;

constexpr qint32 Frame = 4096;
constexpr qint16 Size640x480 = 7;

robotlink::test::TlsFixtures &certificates()
{
    static robotlink::test::TlsFixtures files;
    return files;
}

using Layout = loopback::SimulatorSession::Layout;

bool startSession(loopback::SimulatorSession &session, bool tls, benchmark::State &state,
                  Layout layout = Layout::OneThread)
{
    const loopback::TlsFiles files{certificates().path("server.crt"), certificates().path("server.key"),
                                   certificates().path("ca.crt")};
    QString why;
    if (!session.start(false, &why, tls ? &files : nullptr, layout)) {
        state.SkipWithError(qPrintable(why));
        return false;
    }
    return true;
}

void receiveBitmaps(benchmark::State &state, bool tls, Layout layout = Layout::OneThread)
{
    std::unique_ptr<robotsim::SyntheticCamera> camera; // outlives the session's server
    loopback::SimulatorSession session;
    if (!startSession(session, tls, state, layout))
        return;
    session.onServer([&] {
        camera = std::make_unique<robotsim::SyntheticCamera>(session.server->model());
        session.server->setCamera(camera.get());
    });
    Tarvex &client = session.client;
    QTemporaryDir folder;
    client.setImageFilePath(folder.path());

    bool received = false;
    qsizetype bytes = 0;
    QObject::connect(&client, &Tarvex::ImageFileReceived, [&](const QString &, const QByteArray &buffer) {
        bytes = buffer.size();
        received = true;
    });
    QObject::connect(&client, &Tarvex::ImageFileNotReceived, [&] { received = true; });
    QObject::connect(&client, &Tarvex::ImageFileReceivedwithError, [&] { received = true; });
    for (auto _ : state) {
        received = false;
        bytes = 0;
        client.RequestImage(Size640x480, Frame, 0, 1);
        waitUntil(received);
    }
    if (bytes != 54 + 640 * 480 * 3)
        state.SkipWithError("the image did not arrive whole");
    state.SetBytesProcessed(state.iterations() * bytes);
}

void servoPositionRoundTrips(benchmark::State &state, bool tls)
{
    loopback::SimulatorSession session;
    if (startSession(session, tls, state))
        loopback::timeServoPositions(state, session);
}

void BM_Bitmap640x480Plain(benchmark::State &state) { receiveBitmaps(state, false); }
void BM_Bitmap640x480Tls(benchmark::State &state) { receiveBitmaps(state, true); }
void BM_Bitmap640x480PlainServerThread(benchmark::State &state) { receiveBitmaps(state, false, Layout::ServerThread); }
void BM_Bitmap640x480TlsServerThread(benchmark::State &state) { receiveBitmaps(state, true, Layout::ServerThread); }
void BM_ServoPositionPlain(benchmark::State &state) { servoPositionRoundTrips(state, false); }
void BM_ServoPositionTls(benchmark::State &state) { servoPositionRoundTrips(state, true); }

BENCHMARK(BM_Bitmap640x480Plain)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap640x480Tls)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap640x480PlainServerThread)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitmap640x480TlsServerThread)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServoPositionPlain)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ServoPositionTls)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!certificates().make()) {
        std::fprintf(stderr, "cannot make the test certificates: %s\n", qPrintable(certificates().why()));
        return 1;
    }
    loopback::RecordingReporter reporter;
    loopback::runBenchmarks(argc, argv, reporter);
    // Each pair in its benchmarks' own time unit.
    struct Pair {
        const char *plain;
        const char *tls;
        const char *unit;
    };
    for (const Pair &pair : {Pair{"BM_Bitmap640x480Plain", "BM_Bitmap640x480Tls", "ms"},
                             Pair{"BM_Bitmap640x480PlainServerThread", "BM_Bitmap640x480TlsServerThread", "ms"},
                             Pair{"BM_ServoPositionPlain", "BM_ServoPositionTls", "ns"}}) {
        const double p = reporter.perIteration(pair.plain);
        const double t = reporter.perIteration(pair.tls);
        if (p > 0 && t > 0)
            std::printf("%s: %.3f %s, %.2f x %s (%.3f %s)\n", pair.tls, t, pair.unit, t / p, pair.plain, p, pair.unit);
    }
    // With the server on its own thread, the benchmark's CPU time is the
    // client's alone: the least that TLS reception costs it, however well the
    // two ends overlap.
    const auto cpu = [&](const char *name) { return reporter.cpuPerIteration(std::string(name) + "/min_time:2.000/real_time"); };
    const double plainCpu = cpu("BM_Bitmap640x480PlainServerThread");
    const double tlsCpu = cpu("BM_Bitmap640x480TlsServerThread");
    if (plainCpu > 0 && tlsCpu > 0)
        std::printf("client CPU for a 640x480 bitmap, server on its own thread: TLS %.3f ms, %.2f x plain (%.3f ms)\n",
                    tlsCpu, tlsCpu / plainCpu, plainCpu);
    return 0;
}
