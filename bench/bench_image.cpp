// Camera images at 1600x1200, each beside its peer: a host's rotation file to
// file (at a new angle, again at the same one, on a new control, and as the
// first work of a fresh process) and the rotation's core, beside OpenCV's
// warpAffine when it is installed; JPEG to bitmap file through
// the control's conversion, beside libjpeg-turbo decoding straight into bitmap
// rows plus a raw write; a bitmap served by the simulator in 2048-byte frames
// and received by Tarvex (alone, and with flip and detection), beside the bare
// loopback transfer of the same bytes; and the processing of a control's
// first image beside that of the next ones. The last lines give each ratio
// against its goal.

#include "bitmapconversion.h"
#include "loopbackbaseline.h"
#include "simulatorsession.h"
#include "syntheticcamera.h"
#include "tarvex.h"

#include "imageoperations/imageoperations.h"
#include "imagetables.h"
#include "rotatepicture.h"
#include "rotationmap.h"
#include "yieldbudget.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

#ifdef ROBOTLINK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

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

// The scene at that compression written to a file of the work folder.
QString sceneFile(const QString &name, int compression)
{
    const QString p = workDir().filePath(name);
    QFile f(p);
    f.open(QIODevice::WriteOnly);
    f.write(scene(compression));
    return p;
}

QString jpegFile()
{
    static const QString path = sceneFile(QStringLiteral("scene.jpg"), 2);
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

QString bitmapFile()
{
    static const QString path = sceneFile(QStringLiteral("scene.bmp"), 0);
    return path;
}

// A host's RotateImage: the picture file read, turned and written as a bitmap.
// With newAngle every call turns by another angle than the one before.
void rotateImage(benchmark::State &state, bool newAngle)
{
    robotlink::ImageOperations operations({});
    const QString target = workDir().filePath(QStringLiteral("ImageR.bmp"));
    // The control's first rotation, which builds its angle-independent tables.
    operations.rotateFile(bitmapFile(), target, robotlink::imaging::rotationAngle(29));
    qint32 degrees = 30;
    for (auto _ : state) {
        operations.rotateFile(bitmapFile(), target, robotlink::imaging::rotationAngle(degrees));
        if (newAngle)
            degrees = degrees == 30 ? 31 : 30;
    }
}

void BM_RotateImageNewAngle(benchmark::State &state)
{
    rotateImage(state, true);
}

void BM_RotateImageSameAngle(benchmark::State &state)
{
    rotateImage(state, false);
}

// One line of the summary: a row's time against its baseline's, in ms.
void printRatio(const char *what, double ms, double baseMs, double limit)
{
    std::printf("%-44s %8.2f ms against %8.2f ms, %5.2f x (goal <= %.1f x)\n", what, ms, baseMs, ms / baseMs, limit);
}

// A "first" benchmark's times in milliseconds. The first run in the process
// is made before the timed ones and kept apart: the process's memory is
// freshest then, which on a virtual machine can cost more than the work
// itself (a process's first rotation has a row of its own, beside OpenCV's
// in fresh processes). The timed runs are each a new control's first.
struct FirstAndLater
{
    double processFirst = -1;
    std::vector<double> ms;

    void print(const char *what) const
    {
        if (ms.empty())
            return;
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%-44s %8.2f ms the median of %zu new controls; %.2f ms the first in this process, untimed\n",
                    what, sorted[sorted.size() / 2], sorted.size(), processFirst);
    }
};
FirstAndLater firstRotations;
FirstAndLater firstProcessings;

// The very first rotation of a control, its tables allocated and filled.
void BM_RotateImageFirstOfControl(benchmark::State &state)
{
    const QString target = workDir().filePath(QStringLiteral("ImageR.bmp"));
    const QString source = bitmapFile(); // drawn and written on the first call
    QElapsedTimer clock;
    clock.start();
    robotlink::ImageOperations({}).rotateFile(source, target, robotlink::imaging::rotationAngle(30));
    if (firstRotations.processFirst < 0) // not a repetition's
        firstRotations.processFirst = double(clock.nsecsElapsed()) / 1e6;
    for (auto _ : state) {
        clock.start();
        robotlink::ImageOperations operations({});
        operations.rotateFile(source, target, robotlink::imaging::rotationAngle(30));
        firstRotations.ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
}

QImage scenePicture()
{
    QImage picture(bitmapFile());
    return picture.convertToFormat(QImage::Format_RGB32);
}

// The rotation's core from memory to memory, by its map (kept between calls).
void BM_RotationCore(benchmark::State &state)
{
    const QImage src = scenePicture();
    QImage dst = robotlink::imaging::blankPicture(src);
    auto tables = std::make_unique<robotlink::imaging::ImageTables>();
    robotlink::imaging::YieldBudget budget;
    const float angle = robotlink::imaging::rotationAngle(30);
    tables->rotationMap.rotate(src, dst, angle, tables->rotation, budget);
    for (auto _ : state) {
        tables->rotationMap.rotate(src, dst, angle, tables->rotation, budget);
        benchmark::DoNotOptimize(dst.constBits());
    }
}

#ifdef ROBOTLINK_BENCH_OPENCV
constexpr size_t BitmapRowBytes = (size_t(Width) * 3 + 3) & ~size_t(3);
constexpr size_t BitmapBytes = 54 + BitmapRowBytes * Height;

// The bitmap file read into in, turned by warpAffine (nearest, one thread)
// into out and written; false when a file fails.
bool openCvRotateFile(const std::string &source, const std::string &target, std::vector<unsigned char> &in,
                      std::vector<unsigned char> &out)
{
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(Width / 2.0f, Height / 2.0f), 30.0, 1.0);
    const int fd = ::open(source.c_str(), O_RDONLY);
    size_t got = 0;
    while (fd >= 0 && got < in.size()) {
        const ssize_t n = ::read(fd, in.data() + got, in.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    const cv::Mat from(Height, Width, CV_8UC3, in.data() + 54, BitmapRowBytes);
    cv::Mat to(Height, Width, CV_8UC3, out.data() + 54, BitmapRowBytes);
    cv::warpAffine(from, to, turn, to.size(), cv::INTER_NEAREST);
    std::memcpy(out.data(), in.data(), 54);
    const int w = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool written = w >= 0 && ::write(w, out.data(), out.size()) == ssize_t(out.size());
    ::close(w);
    return got == in.size() && written;
}

void BM_OpenCVRotateFileToFile(benchmark::State &state)
{
    cv::setNumThreads(1);
    const std::string source = bitmapFile().toStdString();
    const std::string target = workDir().filePath(QStringLiteral("cv-rotated.bmp")).toStdString();
    std::vector<unsigned char> in(BitmapBytes), out(BitmapBytes);
    for (auto _ : state) {
        if (!openCvRotateFile(source, target, in, out))
            state.SkipWithError("a file failed");
    }
}

void BM_OpenCVWarpAffineNearest(benchmark::State &state)
{
    cv::setNumThreads(1);
    const QImage src = scenePicture();
    const cv::Mat in(Height, Width, CV_8UC4, const_cast<uchar *>(src.constBits()), size_t(src.bytesPerLine()));
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(Width / 2.0f, Height / 2.0f), 30.0, 1.0);
    cv::Mat out(Height, Width, CV_8UC4);
    for (auto _ : state) {
        cv::warpAffine(in, out, turn, out.size(), cv::INTER_NEAREST);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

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

// The processing of an image, flip and detection on: from its last frame to
// ImageFileReceived. firstOfControl: each image is the first of a new
// control; otherwise the images after a control's first.
void processingTime(benchmark::State &state, bool firstOfControl)
{
    std::unique_ptr<loopback::SimulatorSession> session;
    std::unique_ptr<robotsim::SyntheticCamera> camera;
    QElapsedTimer clock;
    qint64 lastFrame = 0;
    qint64 processed = -1;
    const auto open = [&]() -> bool {
        camera.reset();
        session = std::make_unique<loopback::SimulatorSession>();
        QString why;
        if (!session->start(false, &why)) {
            state.SkipWithError(qPrintable(why));
            return false;
        }
        camera = std::make_unique<robotsim::SyntheticCamera>(session->server->model());
        session->server->setCamera(camera.get());
        Tarvex &client = session->client;
        client.setImageFilePath(workDir().path());
        client.setBMP_Flip_Image_180(true);
        client.setDetectObject(true);
        QObject::connect(&client, &Tarvex::ImageFileIncomming, [&] { lastFrame = clock.nsecsElapsed(); });
        QObject::connect(&client, &Tarvex::ImageFileReceived,
                         [&] { processed = clock.nsecsElapsed() - lastFrame; });
        QObject::connect(&client, &Tarvex::ImageFileNotReceived, [&] { processed = 0; });
        QObject::connect(&client, &Tarvex::ImageFileReceivedwithError, [&] { processed = 0; });
        return true;
    };
    bool done = false;
    const auto image = [&] {
        processed = -1;
        session->client.DetectCameraImage(17, qint32(Frame), 0, 1);
        while (processed < 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        done = true;
    };
    clock.start();
    // The first image is not timed: for new controls it is the process's
    // first (see FirstAndLater), for the next images the control's first.
    if (open()) {
        image();
        if (firstOfControl && firstProcessings.processFirst < 0)
            firstProcessings.processFirst = double(processed) / 1e6;
    }
    for (auto _ : state) {
        if (firstOfControl) {
            state.PauseTiming();
            if (!open())
                return;
            state.ResumeTiming();
        }
        image();
        state.SetIterationTime(double(processed) / 1e9);
        if (firstOfControl)
            firstProcessings.ms.push_back(double(processed) / 1e6);
    }
    benchmark::DoNotOptimize(done);
}

void BM_FirstImageProcessing(benchmark::State &state)
{
    processingTime(state, true);
}

void BM_NextImageProcessing(benchmark::State &state)
{
    processingTime(state, false);
}

BENCHMARK(BM_RotateImageFirstOfControl)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateImageNewAngle)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotateImageSameAngle)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RotationCore)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
#ifdef ROBOTLINK_BENCH_OPENCV
BENCHMARK(BM_OpenCVRotateFileToFile)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCVWarpAffineNearest)->MinTime(1.0)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_FirstImageProcessing)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextImageProcessing)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegToBitmapFile)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecodeAndRawWrite)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoopbackBitmap)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvexReceivesBitmap)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarvexReceivesAndProcessesBitmap)->MinTime(2.0)->UseRealTime()->Unit(benchmark::kMillisecond);

#ifdef ROBOTLINK_BENCH_OPENCV
// A process's first rotation, ours and OpenCV's, each in a process of its
// own: "--one-rotation ours|opencv SOURCE TARGET TINY" turns the tiny
// picture first, so that neither library's first-call set-up is timed, then
// times one file-to-file rotation of SOURCE (the memory it takes included)
// and prints the milliseconds.
int oneRotation(const char *who, const QString &source, const QString &target, const QString &tiny)
{
    const QString tinyTarget = tiny + QStringLiteral(".out.bmp");
    const float angle = robotlink::imaging::rotationAngle(30);
    QElapsedTimer clock;
    if (std::strcmp(who, "ours") == 0) {
        try {
            robotlink::ImageOperations warmUp({});
            warmUp.rotateFile(tiny, tinyTarget, angle);
            clock.start();
            robotlink::ImageOperations operations({});
            operations.rotateFile(source, target, angle);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    } else {
        cv::setNumThreads(1);
        const cv::Mat small(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
        cv::Mat turned;
        cv::warpAffine(small, turned, cv::getRotationMatrix2D(cv::Point2f(4, 4), 30.0, 1.0), small.size(),
                       cv::INTER_NEAREST);
        clock.start();
        std::vector<unsigned char> in(BitmapBytes), out(BitmapBytes);
        if (!openCvRotateFile(source.toStdString(), target.toStdString(), in, out))
            return 1;
    }
    std::printf("%.3f\n", double(clock.nsecsElapsed()) / 1e6);
    return 0;
}

// Runs pairs of fresh processes, ours and OpenCV's in turn, each writing a
// file that does not exist yet, and prints both medians and their ratio.
void compareProcessFirstRotations(int pairs)
{
    const QString source = bitmapFile();
    const QString tiny = workDir().filePath(QStringLiteral("tiny.bmp"));
    QImage small(8, 8, QImage::Format_RGB888);
    small.fill(Qt::gray);
    small.save(tiny, "BMP");
    std::vector<double> times[2];
    const char *who[2] = {"ours", "opencv"};
    for (int i = 0; i < pairs; ++i) {
        for (int k = 0; k < 2; ++k) {
            const QString target = workDir().filePath(QStringLiteral("first-%1.bmp").arg(who[k]));
            QFile::remove(target);
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--one-rotation"), QString::fromLatin1(who[k]), source, target, tiny});
            bool parsed = false;
            const double ms = child.waitForFinished(60000) && child.exitCode() == 0
                ? child.readAllStandardOutput().trimmed().toDouble(&parsed)
                : 0;
            if (!parsed) {
                std::printf("a process's first rotation: the %s run failed\n", who[k]);
                return;
            }
            times[k].push_back(ms);
        }
    }
    for (std::vector<double> &t : times)
        std::sort(t.begin(), t.end());
    const double ours = times[0][times[0].size() / 2];
    const double theirs = times[1][times[1].size() / 2];
    printRatio("RotateImage(30), first of a process", ours, theirs, 1.3);
    std::printf("  %-42s %.2f-%.2f ms ours, %.2f-%.2f ms OpenCV's, medians of %d fresh processes each\n",
                "ranges", times[0].front(), times[0].back(), times[1].front(), times[1].back(), pairs);
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#ifdef ROBOTLINK_BENCH_OPENCV
    if (argc == 6 && std::strcmp(argv[1], "--one-rotation") == 0)
        return oneRotation(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                           QString::fromLocal8Bit(argv[5]));
#endif
    loopback::RecordingReporter reporter;
    loopback::runBenchmarks(argc, argv, reporter);

    // Every benchmark here reports milliseconds.
    const auto find = [&](const char *name) { return reporter.timeOf(name); };
    const auto ratio = [&](const char *what, const char *name, const char *base, double limit) {
        const double a = find(name);
        const double b = find(base);
        if (a > 0 && b > 0)
            printRatio(what, a, b, limit);
    };
#ifdef ROBOTLINK_BENCH_OPENCV
    ratio("RotateImage(30) file to file, new angle", "BM_RotateImageNewAngle", "BM_OpenCVRotateFileToFile", 1.3);
    ratio("RotateImage(30) file to file, same angle", "BM_RotateImageSameAngle", "BM_OpenCVRotateFileToFile", 0.8);
    ratio("RotateImage(30), first of a new control", "BM_RotateImageFirstOfControl", "BM_OpenCVRotateFileToFile",
          1.3);
    firstRotations.print("  runs");
    compareProcessFirstRotations(7);
    ratio("rotation core", "BM_RotationCore", "BM_OpenCVWarpAffineNearest", 1.0);
#else
    std::printf("OpenCV not found: the rotation rows are left out (scripts/install-bench-peers.sh installs it)\n");
#endif
    ratio("JPEG to bitmap file", "BM_JpegToBitmapFile", "BM_LibjpegDecodeAndRawWrite", 1.1);
    ratio("bitmap over the robot channel", "BM_TarvexReceivesBitmap", "BM_BareLoopbackBitmap", 2.0);
    ratio("bitmap received, flipped and compared", "BM_TarvexReceivesAndProcessesBitmap", "BM_BareLoopbackBitmap",
          3.0);
    ratio("first image's processing, new control", "BM_FirstImageProcessing", "BM_NextImageProcessing", 1.5);
    firstProcessings.print("  runs");
    if (firstProcessings.processFirst > 0 && find("BM_NextImageProcessing") > 0)
        printRatio("  the first image in this process", firstProcessings.processFirst, find("BM_NextImageProcessing"),
                   1.5);
    std::printf("servo round trips (plain <= 1.08 x, secured <= 1.15 x): printed by bench_session\n");
    return 0;
}
