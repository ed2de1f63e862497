// The demo window's live view beside robot-cli: pictures per second of
// 640x480 and 1600x1200 bitmaps, served in 2048-byte frames by the robot
// simulator (a process of its own, serving a folder). The window runs here,
// offscreen, with its live view on; robot-cli runs as a process with the same
// request repeated, and each line it prints is one picture. The last lines
// give the ratios of the run (the window should keep at least 0.9 x).

#include "demooptions.h"
#include "form1.h"
#include "loopbackbaseline.h"
#include "robotmodel.h"
#include "syntheticcamera.h"

#include <robotlink/tarvex.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include <csignal>
#include <sys/prctl.h>

namespace {

using loopback::waitUntil;

constexpr char Password[] = "bench-robot";
constexpr qint32 Frame = 2048;
// robot-cli's requests; more than any run takes.
constexpr int CliRequests = 4000;

struct Picture {
    int code;
    int width;
    int height;
};

const std::map<int, Picture> &pictures()
{
    static const std::map<int, Picture> table{{7, {7, 640, 480}}, {17, {17, 1600, 1200}}};
    return table;
}

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

// Runs until told to stop, or until the event loop has been waiting too long.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Waits for the first picture that count counts, while the producer is running.
bool firstPicture(const qint64 &count, const std::function<bool()> &running)
{
    return waitFor([&] { return count > 0 || !running(); }, 20000) && count > 0;
}

// One iteration per picture: each waits until count has grown by one; when
// no picture comes, or the producer stopped, the run ends with the error stopped.
void timeEachPicture(benchmark::State &state, const qint64 &count, const std::function<bool()> &running,
                     const char *stopped)
{
    for (auto _ : state) {
        const qint64 next = count + 1;
        if (!waitFor([&] { return count >= next || !running(); }, 20000) || count < next) {
            state.SkipWithError(stopped);
            break;
        }
    }
}

// The simulator's own scene as a bitmap file, in a folder the simulator serves.
QString cameraFolder(const Picture &p)
{
    const QString folder = workDir().filePath(QStringLiteral("camera%1").arg(p.code));
    if (QDir().mkpath(folder) && !QFile::exists(folder + QStringLiteral("/scene.bmp"))) {
        robotsim::RobotModel model([] { return qint64(0); });
        robotsim::SyntheticCamera camera(model);
        robotsim::CameraRequest request;
        request.resolution = p.code;
        request.width = p.width;
        request.height = p.height;
        request.compression = 0;
        QFile out(folder + QStringLiteral("/scene.bmp"));
        if (out.open(QIODevice::WriteOnly))
            out.write(camera.picture(request, robotsim::RobotModel::CentrePosition, 0));
    }
    return folder;
}

// robot-simulator serving one picture over and over; its log is read and dropped.
class Simulator
{
public:
    bool start(const Picture &p, QString *why)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ROBOT_SIM_PASSWORD"), QString::fromLatin1(Password));
        env.insert(QStringLiteral("ROBOT_SIM_MANAGER_PASSWORD"), QStringLiteral("bench-manager"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The simulator ends with this process, however it ends.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_log += m_process.readAll(); });
        m_process.start(QStringLiteral(ROBOT_SIMULATOR_PATH),
                        {QStringLiteral("--robot-port"), QStringLiteral("0"), QStringLiteral("--manager-port"),
                         QStringLiteral("0"), QStringLiteral("--camera-dir"), cameraFolder(p)});
        const QRegularExpression listening(QStringLiteral("listening on robot port (\\d+)"));
        waitFor([&] { return listening.match(QString::fromLocal8Bit(m_log)).hasMatch()
                             || m_process.state() == QProcess::NotRunning; },
                10000);
        const QRegularExpressionMatch m = listening.match(QString::fromLocal8Bit(m_log));
        if (!m.hasMatch()) {
            *why = QStringLiteral("the simulator did not start: ") + QString::fromLocal8Bit(m_log);
            return false;
        }
        m_port = m.captured(1).toInt();
        m_log.clear();
        return true;
    }
    ~Simulator()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }
    int port() const { return m_port; }

private:
    QProcess m_process;
    QByteArray m_log;
    int m_port = 0;
};

void windowLiveView(benchmark::State &state)
{
    const Picture &p = pictures().at(int(state.range(0)));
    Simulator simulator;
    QString why;
    if (!simulator.start(p, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    vantry::DemoOptions options;
    options.port = simulator.port();
    options.password = QString::fromLatin1(Password);
    options.imageDir = workDir().path();
    vantry::Form1 form(options);
    form.show();
    auto *combo2 = form.findChild<QComboBox *>(QStringLiteral("Combo2"));
    combo2->setCurrentIndex(combo2->findText(QString::number(p.code)));
    form.findChild<QAbstractButton *>(QStringLiteral("Command4"))->click();
    QObject *link = form.findChild<QWidget *>(QStringLiteral("Text8"));
    if (!waitFor([&] { return link->property("text").toString() == QLatin1String("Password Verified"); }, 10000)) {
        state.SkipWithError("the window did not connect");
        return;
    }

    qint64 received = 0;
    QObject::connect(form.tarvex(), &Tarvex::ImageFileReceived, [&] { ++received; });
    auto *live = form.findChild<QCheckBox *>(QStringLiteral("Live"));
    live->click();
    const auto always = [] { return true; };
    // The first picture fills the caches of both ends.
    if (!firstPicture(received, always)) {
        state.SkipWithError("no picture arrived");
        return;
    }
    timeEachPicture(state, received, always, "the live view stopped");
    live->click();
    const qint64 last = received;
    waitFor([&] { return received > last; }, 5000);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(QStringLiteral("%1x%2").arg(p.width).arg(p.height).toStdString());
}

void cliLoop(benchmark::State &state)
{
    const Picture &p = pictures().at(int(state.range(0)));
    Simulator simulator;
    QString why;
    if (!simulator.start(p, &why)) {
        state.SkipWithError(qPrintable(why));
        return;
    }
    QStringList args{QStringLiteral("--port"), QString::number(simulator.port()), QStringLiteral("--image-dir"),
                     workDir().path()};
    for (int i = 0; i < CliRequests; ++i)
        args.append(QStringLiteral("image:%1:%2:8:1").arg(p.code).arg(Frame));
    QProcess cli;
    cli.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ROBOT_PASSWORD"), QString::fromLatin1(Password));
    cli.setProcessEnvironment(env);
    qint64 pictures = 0;
    QByteArray pending;
    QObject::connect(&cli, &QProcess::readyReadStandardOutput, [&] {
        pending += cli.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            if (pending.startsWith("image: "))
                ++pictures;
            pending.remove(0, end + 1);
        }
    });
    cli.start(QStringLiteral(ROBOT_CLI_PATH), args);
    const auto running = [&] { return cli.state() != QProcess::NotRunning; };
    if (!firstPicture(pictures, running)) {
        state.SkipWithError(qPrintable(QStringLiteral("robot-cli: ") + QString::fromLocal8Bit(cli.readAllStandardError())));
        return;
    }
    timeEachPicture(state, pictures, running, "robot-cli stopped");
    cli.kill();
    cli.waitForFinished(3000);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(QStringLiteral("%1x%2").arg(p.width).arg(p.height).toStdString());
}

void BM_WindowLiveView(benchmark::State &state)
{
    windowLiveView(state);
}

void BM_RobotCliImageLoop(benchmark::State &state)
{
    cliLoop(state);
}

BENCHMARK(BM_WindowLiveView)->Arg(7)->Arg(17)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RobotCliImageLoop)->Arg(7)->Arg(17)->MinTime(3.0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The window paints as it would on screen, without needing one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loopback::RecordingReporter reporter;
    loopback::runBenchmarks(argc, argv, reporter);

    for (const auto &[code, p] : pictures()) {
        const std::string suffix = "/" + std::to_string(code) + "/min_time:3.000/real_time";
        const double window = reporter.nsPerIteration("BM_WindowLiveView" + suffix);
        const double cli = reporter.nsPerIteration("BM_RobotCliImageLoop" + suffix);
        if (window > 0 && cli > 0)
            std::printf("%dx%d bitmaps: window %.1f fps, robot-cli %.1f fps, %.2f x (goal at least 0.9 x)\n", p.width,
                        p.height, 1000.0 / window, 1000.0 / cli, cli / window);
    }
    return 0;
}
