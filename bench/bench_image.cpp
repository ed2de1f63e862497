// Camera images. JPEG to bitmap file at 1600x1200 through the control's
// conversion, beside libjpeg-turbo decoding straight into bitmap rows plus a
// raw write of the same bitmap; and a 1600x1200 24-bit bitmap served by the
// simulator in 2048-byte frames and received by Tarvex, beside the bare
// loopback transfer of the same bytes in 2048-byte writes. The last lines
// give the ratios of the run.

#include "bitmapconversion.h"
#include "loopbackbaseline.h"
#include "simulatorsession.h"
#include "syntheticcamera.h"
#include "tarvex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

using loopback::waitUntil;

constexpr int Width = 1600;
constexpr int Height = 1200;
constexpr qsizetype Frame = 2048;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// The simulator's own 1600x1200 scene, as JPEG and as bitmap.
QByteArray scene(int compression)
{
    robotsim::RobotModel model([] { return qint64(0); });
    robotsim::SyntheticCamera camera(model);
    robotsim::CameraRequest request;
    request.resolution = 17;
    request.width = Width;
    request.height = Height;
    request.compression = compression;
    return camera.picture(request, robotsim::RobotModel::CentrePosition, 0);
}

QString jpegFile()
{
    static const QString path = [] {
        const QString p = workDir().filePath(QStringLiteral("scene.jpg"));
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(scene(2));
        return p;
    }();
    return path;
}

void BM_JpegToBitmapFile(benchmark::State &state)
{
    robotlink::imaging::BitmapConversion conversion;
    const QString target = workDir().filePath(QStringLiteral("converted.bmp"));
    for (auto _ : state)
        conversion.convert(jpegFile(), target);
    if (conversion.size() != QSize(Width, Height))
        state.SkipWithError("wrong picture size");
}

// libjpeg-turbo decodes straight into bottom-up BGR rows; then one write().
void BM_LibjpegDecodeAndRawWrite(benchmark::State &state)
{
    QFile in(jpegFile());
    in.open(QIODevice::ReadOnly);
    const QByteArray jpeg = in.readAll();
    const std::string target = workDir().filePath(QStringLiteral("raw.bmp")).toStdString();
    const size_t rowBytes = (size_t(Width) * 3 + 3) & ~size_t(3);
    std::vector<unsigned char> bitmap(54 + rowBytes * Height);

    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()), jpeg.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            unsigned char *row = bitmap.data() + 54 + rowBytes * (Height - 1 - info.output_scanline);
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        bitmap[0] = 'B';
        bitmap[1] = 'M';
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bitmap.data(), bitmap.size()) != ssize_t(bitmap.size()))
            state.SkipWithError("write failed");
        ::close(fd);
    }
}

// The bitmap's bytes from one QTcpSocket to another in 2048-byte writes.
void BM_BareLoopbackBitmap(benchmark::State &state)
{
    const QByteArray file = scene(0);
    loopback::SocketPair pair;
    QTcpSocket &client = pair.client;
    QTcpSocket *peer = pair.peer.get();
    qsizetype pending = 0;
    bool done = false;
    QObject::connect(&client, &QTcpSocket::readyRead, [&] {
        pending -= client.readAll().size();
        done = pending <= 0;
    });

    for (auto _ : state) {
        done = false;
        pending = file.size();
        for (qsizetype at = 0; at < file.size(); at += Frame)
            peer->write(file.constData() + at, std::min(Frame, file.size() - at));
        waitUntil(done);
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}

// Tarvex asks the simulator for a 1600x1200 bitmap in 2048-byte frames: every
// frame is taken, written to the image file and reported, then the image.
// With `process` the whole processing block runs too: the flip rewrites the
// file with its sector sums, and detection compares it with the reference.
void receiveBitmaps(benchmark::State &state, bool process)
{
    loopback::SimulatorSession session;
    QString why;
    if (!session.start(false, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    robotsim::SyntheticCamera camera(session.server->model());
    session.server->setCamera(&camera);
    Tarvex &client = session.client;
    client.setImageFilePath(workDir().path());
    client.setBMP_Flip_Image_180(process);
    client.setDetectObject(process);

    bool received = false;
    qsizetype bytes = 0;
    qint64 frames = 0;
    QObject::connect(&client, &Tarvex::ImageFileIncomming, [&] { ++frames; });
    QObject::connect(&client, &Tarvex::ImageFileReceived, [&](const QString &, const QByteArray &buffer) {
        bytes = buffer.size();
        received = true;
    });
    QObject::connect(&client, &Tarvex::ImageFileNotReceived, [&] { received = true; });
    QObject::connect(&client, &Tarvex::ImageFileReceivedwithError, [&] { received = true; });
    // The first request builds the scene; it is then kept by the camera.
    client.RequestImage(17, qint32(Frame), 0, 1);
    waitUntil(received);

    for (auto _ : state) {
        received = false;
        bytes = 0;
        if (process)
            client.DetectCameraImage(17, qint32(Frame), 0, 1);
        else
            client.RequestImage(17, qint32(Frame), 0, 1);
        waitUntil(received);
    }
    if (bytes != 54 + qsizetype(Width) * Height * 3)
        state.SkipWithError("the image did not arrive whole");
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["frames"] = double(frames) / double(state.iterations() + 1);
}

void BM_TarvexReceivesBitmap(benchmark::State &state)
{
    receiveBitmaps(state, false);
}

void BM_TarvexReceivesAndProcessesBitmap(benchmark::State &state)
{
    receiveBitmaps(state, true);
}

BENCHMARK(BM_JpegToBitmapFile)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecodeAndRawWrite)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoopbackBitmap)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvexReceivesBitmap)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvexReceivesAndProcessesBitmap)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    loopback::RecordingReporter reporter;
    loopback::runBenchmarks(argc, argv, reporter);

    // Every benchmark here reports milliseconds.
    const auto find = [&](const char *name) { return reporter.perIteration(name); };
    const auto ratio = [&](const char *what, const char *name, const char *base, double limit) {
        const double a = find(name);
        const double b = find(base);
        if (a > 0 && b > 0)
            std::printf("%s: %.2f ms against %.2f ms, %.2f x (limit %.1f x)\n", what, a, b, a / b, limit);
    };
    ratio("JPEG to bitmap file", "BM_JpegToBitmapFile", "BM_LibjpegDecodeAndRawWrite", 1.3);
    ratio("bitmap over the robot channel", "BM_TarvexReceivesBitmap", "BM_BareLoopbackBitmap", 4.0);
    ratio("bitmap received, flipped and compared", "BM_TarvexReceivesAndProcessesBitmap", "BM_BareLoopbackBitmap",
          8.0);
    return 0;
}
