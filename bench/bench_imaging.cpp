// The image operations on a 1600x1200 24-bit bitmap, beside what they are
// measured against: a raw read() and write() of the same file, QImage's own
// load + 180-degree turn + save, and, when OpenCV was found, cv::resize and
// cv::warpAffine on one thread.

#include "digitalzoom.h"
#include "flipsweep.h"
#include "imagefiles.h"
#include "imagetables.h"
#include "jpgflip.h"
#include "loopbackbaseline.h"
#include "rotatepicture.h"
#include "yieldbudget.h"
#include "zoomoutput.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#ifdef ROBOTLINK_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>

namespace img = robotlink::imaging;

namespace {

constexpr int Width = 1600;
constexpr int Height = 1200;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString workFile(const char *name)
{
    return workDir().filePath(QString::fromLatin1(name));
}

// A picture with gradients and noise, like a camera's.
QImage scene()
{
    QImage picture(Width, Height, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < Height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const int noise = int(random() % 16);
            line[x] = qRgb((x / 7 + noise) & 0xff, (y / 5 + noise) & 0xff, ((x + y) / 13) & 0xff);
        }
    }
    return picture;
}

const QByteArray &sceneBitmap()
{
    static const QByteArray bytes = [] {
        QByteArray out;
        img::savePictureAsBitmap(scene(), workFile("scene.bmp"));
        QFile file(workFile("scene.bmp"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return bytes;
}

void writeRaw(const QString &path, const char *data, size_t size)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    size_t done = 0;
    while (fd >= 0 && done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    if (fd >= 0)
        ::close(fd);
}

void BM_RawReadWrite(benchmark::State &state)
{
    const QByteArray &bitmap = sceneBitmap();
    writeRaw(workFile("raw-in.bmp"), bitmap.constData(), size_t(bitmap.size()));
    const QByteArray inName = QFile::encodeName(workFile("raw-in.bmp"));
    std::vector<char> buffer(size_t(bitmap.size()));
    for (auto _ : state) {
        const int fd = ::open(inName.constData(), O_RDONLY);
        size_t got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        ::close(fd);
        writeRaw(workFile("raw-out.bmp"), buffer.data(), got);
    }
    state.SetBytesProcessed(state.iterations() * bitmap.size());
}

void BM_FlipSweepFileToFile(benchmark::State &state)
{
    const QByteArray &bitmap = sceneBitmap();
    writeRaw(workFile("flip.bmp"), bitmap.constData(), size_t(bitmap.size()));
    auto tables = std::make_unique<img::ImageTables>();
    img::FlipRequest request;
    request.imageFile = workFile("flip.bmp");
    request.imageKind = 0;
    request.bmpFlip = true;
    QByteArray imageBuffer;
    // Once before timing: the tables' pages are touched on first use, once per control.
    img::jpgflip(request, *tables, imageBuffer);
    for (auto _ : state) {
        const img::FlipOutcome outcome = img::jpgflip(request, *tables, imageBuffer);
        benchmark::DoNotOptimize(outcome.rewritten);
    }
    state.SetBytesProcessed(state.iterations() * bitmap.size());
}

// The sweep alone, from memory to memory: what the operation adds to the I/O.
void BM_FlipSweepInMemory(benchmark::State &state)
{
    const QByteArray &bitmap = sceneBitmap();
    auto tables = std::make_unique<img::ImageTables>();
    const img::SweepGeometry g = img::sweepGeometry(bitmap.size(), Width, 8, 8);
    std::vector<uchar> out(size_t(Width) * Height * 3);
    for (auto _ : state) {
        img::flipSweep(reinterpret_cast<const uchar *>(bitmap.constData()) + 54, g, 8, 8, true, *tables, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * bitmap.size());
}

void BM_QImageLoadTurnSave(benchmark::State &state)
{
    const QByteArray &bitmap = sceneBitmap();
    writeRaw(workFile("qimage.bmp"), bitmap.constData(), size_t(bitmap.size()));
    for (auto _ : state) {
        QImage picture(workFile("qimage.bmp"));
        picture.mirrored(true, true).save(workFile("qimage-out.bmp"), "BMP");
    }
    state.SetBytesProcessed(state.iterations() * bitmap.size());
}

void BM_Zoom4WithFile(benchmark::State &state)
{
    auto tables = std::make_unique<img::ImageTables>();
    const QByteArray &bitmap = sceneBitmap();
    // The pixel table as the sweep leaves it.
    for (int y = 1; y <= Height; ++y)
        std::memcpy(tables->pixelBuffer.row(y), bitmap.constData() + 54 + qsizetype(y - 1) * Width * 3, Width * 3);
    const QByteArray header = bitmap.left(54);
    QByteArray out;
    img::YieldBudget budget([] {});
    img::digital_zoom(*tables, Width, Height, 4, 2, 3, false, budget); // first use of the tables
    img::digital_create_str_interpol(*tables, header, Width, Height, false, out, budget);
    for (auto _ : state) {
        img::digital_zoom(*tables, Width, Height, 4, 2, 3, false, budget);
        img::digital_create_str_interpol(*tables, header, Width, Height, false, out, budget);
        img::writeWholeFile(workFile("CamOV528Zoom.bmp"), {QByteArrayView(out)});
    }
}

void BM_Rotate(benchmark::State &state)
{
    const QImage src = scene();
    QImage dst = img::blankPicture(src);
    img::RotationGeometry geometry;
    img::YieldBudget budget([] {});
    const float angle = img::rotationAngle(int(state.range(0)));
    // The angle-independent tables are built once per control, on first use.
    img::rotate_picture(src, dst, angle, geometry, budget);
    for (auto _ : state) {
        img::rotate_picture(src, dst, angle, geometry, budget);
        benchmark::DoNotOptimize(dst.constBits());
    }
}

#ifdef ROBOTLINK_BENCH_OPENCV
void BM_OpenCVResizeLinearPlusWrite(benchmark::State &state)
{
    cv::setNumThreads(1);
    const QByteArray &bitmap = sceneBitmap();
    cv::Mat whole(Height, Width, CV_8UC3, const_cast<char *>(bitmap.constData()) + 54);
    const cv::Mat region = whole(cv::Rect(400, 300, Width / 4, Height / 4)).clone();
    cv::Mat out;
    for (auto _ : state) {
        cv::resize(region, out, cv::Size(Width, Height), 0, 0, cv::INTER_LINEAR);
        writeRaw(workFile("cv-zoom.bmp"), reinterpret_cast<const char *>(out.data), out.total() * out.elemSize());
    }
}

void BM_OpenCVWarpAffineNearest(benchmark::State &state)
{
    cv::setNumThreads(1);
    const QImage src = scene();
    const cv::Mat in(Height, Width, CV_8UC4, const_cast<uchar *>(src.constBits()), size_t(src.bytesPerLine()));
    const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(Width / 2.0f, Height / 2.0f), double(state.range(0)), 1.0);
    cv::Mat out(Height, Width, CV_8UC4);
    for (auto _ : state) {
        cv::warpAffine(in, out, turn, out.size(), cv::INTER_NEAREST);
        benchmark::DoNotOptimize(out.data);
    }
}
#endif

BENCHMARK(BM_RawReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipSweepFileToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlipSweepInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QImageLoadTurnSave)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zoom4WithFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef ROBOTLINK_BENCH_OPENCV
BENCHMARK(BM_OpenCVResizeLinearPlusWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCVWarpAffineNearest)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    loopback::RecordingReporter reporter;
    loopback::runBenchmarks(argc, argv, reporter);

    // Every benchmark here reports milliseconds. Ratios by wall-clock time
    // and by the process's CPU time (system time included), which a loaded
    // machine disturbs less.
    const auto ratio = [&](const char *what, const char *name, const char *against, const char *peer, double limit) {
        const std::string a = std::string(name) + "/real_time";
        const std::string b = std::string(peer) + "/real_time";
        const double wall = reporter.nsPerIteration(a), peerWall = reporter.nsPerIteration(b);
        const double cpu = reporter.cpuPerIteration(a), peerCpu = reporter.cpuPerIteration(b);
        if (wall > 0 && peerWall > 0)
            std::printf("%s: %.2f ms (cpu %.2f ms) = %.2f x %s %.2f ms (cpu %.2f ms, %.2f x); at most %.1f x wanted\n",
                        what, wall, cpu, wall / peerWall, against, peerWall, peerCpu, cpu / peerCpu, limit);
    };
    ratio("flip sweep file to file", "BM_FlipSweepFileToFile", "raw read + write", "BM_RawReadWrite", 2.0);
    ratio("flip sweep file to file", "BM_FlipSweepFileToFile", "QImage load + turn + save", "BM_QImageLoadTurnSave",
          1.0);
#ifdef ROBOTLINK_BENCH_OPENCV
    ratio("zoom x4 with the file", "BM_Zoom4WithFile", "cv::resize + raw write", "BM_OpenCVResizeLinearPlusWrite",
          2.0);
    ratio("rotation", "BM_Rotate/30", "cv::warpAffine nearest", "BM_OpenCVWarpAffineNearest/30", 1.5);
#else
    std::printf("OpenCV not found: zoom and rotation are shown without their peers "
                "(scripts/install-bench-peers.sh installs it)\n");
#endif
    return 0;
}
