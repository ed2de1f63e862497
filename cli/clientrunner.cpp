#include "clientrunner.h"

#include "devicetable.h"

#include "eventboundary.h"

#include "controlerror.h"
#include "kelvane.h"
#include "propertybag.h"
#include "tarvex.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <exception>

namespace robotcli {

namespace {

using Kind = Request::Kind;

// Pause after a command that gets no reply. In secured mode every encoded
// message must reach the server alone; and a switch-off on a sensor's port
// reads like a sensor request, so its stray reply must land before the next
// request waits for one.
constexpr int CommandGapMs = 50;

QJsonObject withRequest(const Request &request, QJsonObject object)
{
    object.insert(QStringLiteral("request"), request.name);
    return object;
}

} // namespace

ClientRunner::ClientRunner(const ConnectionOptions &options, const QList<Request> &requests, const Printer &printer,
                           QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_requests(requests.cbegin(), requests.cend())
    , m_printer(printer)
    , m_tarvex(new Tarvex(this))
{
    m_deadline.setSingleShot(true);
    // A coarse timer may fire a few percent early; the time-out is a promise.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { guarded([&] { onDeadline(); }); });
    m_joystickCheck.setInterval(250);
    connect(&m_joystickCheck, &QTimer::timeout, this, [this] { guarded([&] { checkJoystick(); }); });
    for (const Request &r : requests) {
        m_needRobot = m_needRobot || r.usesRobot();
        m_needManager = m_needManager || r.usesManager();
    }
    m_needRobot = m_needRobot || m_options.watch;
    connectEvents();
    connectManagerEvents();
    if (m_options.watch)
        watchEvents();
}

ClientRunner::~ClientRunner() = default;

template <typename F>
void ClientRunner::guarded(F &&handler) noexcept
{
    robotlink::atEventBoundary(std::forward<F>(handler), [this](const char *what) {
        finish(ConnectionFailed, QStringLiteral("unexpected error: %1").arg(QString::fromLocal8Bit(what)));
    });
}

QString ClientRunner::endpoint() const
{
    return endpointText(m_tarvex->RemoteIP(), m_tarvex->RemotePort());
}

QString ClientRunner::managerEndpoint() const
{
    return endpointText(m_tarvex->TCP_Manager_IP(), m_tarvex->TCP_Manager_Port());
}

QString ClientRunner::modeHint() const
{
    return QStringLiteral(" (is it a robot server, and is its robot channel %1? see --mode)")
        .arg(m_tarvex->TCPSecure() ? QStringLiteral("secured") : QStringLiteral("plain"));
}

QString ClientRunner::modeName() const
{
    if (m_tarvex->TCPSecure())
        return QStringLiteral("secured");
    return m_tarvex->TCPAckClient() ? QStringLiteral("acknowledged") : QStringLiteral("plain");
}

void ClientRunner::connectEvents()
{
    Kelvane *channel = m_tarvex->Kelvane11();
    connect(channel, &Kelvane::sConnectPortFailed, this, [this](qint32) {
        guarded([&] {
            const QString error = QStringLiteral("connection refused by %1 (is the robot server running?)").arg(endpoint());
            if (m_state == State::Watching)
                endUnlessReconnecting(error);
            else
                finish(ConnectionFailed, error);
        });
    });
    connect(channel, &Kelvane::sConnectIPFailed, this, [this](const QString &) {
        guarded([&] {
            const QString error = QStringLiteral("cannot reach %1").arg(endpoint());
            if (m_state == State::Watching)
                endUnlessReconnecting(error);
            else
                finish(ConnectionFailed, error);
        });
    });
    connect(m_tarvex, &Tarvex::Reconnecting, this, [this](qint32 attempt, qint32 delayMs) {
        guarded([&] {
            m_reconnecting = true;
            m_printer.print(QStringLiteral("reconnecting to %1: attempt %2 in %3 ms").arg(endpoint()).arg(attempt).arg(delayMs),
                            {{QStringLiteral("event"), QStringLiteral("reconnecting")},
                             {QStringLiteral("attempt"), attempt},
                             {QStringLiteral("delayMs"), delayMs}});
        });
    });
    // The transport is up: plain connections report at once, secured ones
    // start their key exchange.
    connect(channel, &Kelvane::sNewConnection, this, [this] { m_transportUp = true; });
    connect(channel, &Kelvane::sNewInitSecurity, this, [this] { m_transportUp = true; });
    connect(channel, &Kelvane::sDataArrived, this, [this] { m_bytesSeen = true; });
    // Raised before the control reads the reply, so a reply it cannot read is known.
    connect(m_tarvex, &Tarvex::DataArrived, this, [this](const QByteArray &data) {
        if (m_state == State::Waiting && !m_readingDeviceTable)
            m_unreadReply = data.left(64);
    });

    connect(m_tarvex, &Tarvex::PasswordVerified, this, [this](const QString &) {
        guarded([&] {
            if (m_state != State::Connecting)
                return;
            m_printer.print(QStringLiteral("connected to %1 (%2), password accepted").arg(endpoint(), modeName()),
                            {{QStringLiteral("event"), QStringLiteral("connected")},
                             {QStringLiteral("host"), m_tarvex->RemoteIP()},
                             {QStringLiteral("port"), m_tarvex->RemotePort()},
                             {QStringLiteral("mode"), modeName()}});
            next();
        });
    });
    connect(m_tarvex, &Tarvex::Disconnected, this, [this](const QString &reason) {
        guarded([&] {
            if (reason == QLatin1String("Password Failed"))
                finish(WrongPassword, QStringLiteral("%1 refused the password").arg(endpoint()));
            else if (m_state == State::Connecting && !m_transportUp)
                return; // the connect failed: its own event says how
            else if (m_state == State::Connecting && !m_bytesSeen && m_options.mode != ConnectionOptions::Mode::Secured)
                // A robot server greets a plain client first; closing at once is a refusal.
                finish(ConnectionFailed, QStringLiteral("%1 closed the connection before sending anything: %2 "
                                                        "(is it at its connection limit?)")
                                             .arg(endpoint(), reason));
            else if (m_state == State::Connecting)
                finish(ConnectionFailed, QStringLiteral("%1 closed the connection before the password exchange ended: %2%3")
                                             .arg(endpoint(), reason, modeHint()));
            else if (m_state == State::Watching && m_options.reconnect)
                endUnlessReconnecting(QStringLiteral("connection to %1 lost: %2").arg(endpoint(), reason));
            else
                finish(ConnectionFailed, QStringLiteral("connection to %1 lost: %2").arg(endpoint(), reason));
        });
    });
    connect(m_tarvex, &Tarvex::Rejected, this, [this](const QString &reason) {
        guarded([&] {
            finish(ConnectionFailed, QStringLiteral("%1 rejected the connection: %2%3").arg(endpoint(), reason, modeHint()));
        });
    });
    connect(m_tarvex, &Tarvex::PortDataArrived, this, [this](qint16 value) { guarded([&] { onPortData(value); }); });
    connect(m_tarvex, &Tarvex::ConfigurationArrived, this, [this](const QByteArray &config) { m_configuration = config; });
    connect(m_tarvex, &Tarvex::MaxDevArrived, this, [this](qint16 count) { guarded([&] { onSettings(count); }); });
    connect(m_tarvex, &Tarvex::ExtraCommandImageSend, this,
            [this](const QByteArray &payload) { guarded([&] { onExtraImage(payload); }); });
    connect(m_tarvex, &Tarvex::ImageFileIncomming, this, [this](const QByteArray &, qint32 received, qint32 total) {
        guarded([&] { onImageFrame(received, total); });
    });
    connect(m_tarvex, &Tarvex::ImageFileReceived, this,
            [this](const QString &file, const QByteArray &bytes) { guarded([&] { onImage(file, bytes); }); });
    connect(m_tarvex, &Tarvex::ImageDetectionArrived, this, [this](qint16 x, qint16 y, qint32 maxChange, qint32 total) {
        guarded([&] { onDetection(x, y, maxChange, total); });
    });
    connect(m_tarvex, &Tarvex::ImageFileNotReceived, this, [this] {
        guarded([&] {
            const QString why = m_tarvex->imageError();
            onImageFailed(QStringLiteral("no image from %1%2").arg(endpoint(), why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        });
    });
    connect(m_tarvex, &Tarvex::ImageFileReceivedwithError, this, [this](const QString &file, const QByteArray &bytes) {
        guarded([&] {
            onImageFailed(QStringLiteral("the image stopped arriving after %1 of %2 bytes; the partial file is %3")
                              .arg(bytes.size()).arg(m_tarvex->imageRecord().image_size).arg(file));
        });
    });
}

void ClientRunner::event(const QString &name, const QString &text, const QJsonObject &fields)
{
    guarded([&] {
        if (m_state == State::Done)
            return;
        QJsonObject object = fields;
        object.insert(QStringLiteral("event"), name);
        m_printer.print(QStringLiteral("event %1%2").arg(name, text.isEmpty() ? QString() : QStringLiteral(": ") + text),
                        object);
    });
}

void ClientRunner::watchEvents()
{
    const auto text = [](const QString &s) { return QJsonObject{{QStringLiteral("text"), s}}; };
    Tarvex *t = m_tarvex;
    connect(t, &Tarvex::Connected, this, [=, this](const QString &msg, const QString &ip) {
        event(QStringLiteral("Connected"), msg + QLatin1Char(' ') + ip,
              {{QStringLiteral("text"), msg}, {QStringLiteral("ip"), ip}});
    });
    connect(t, &Tarvex::SecurityValidated, this, [=, this](const QString &m) { event(QStringLiteral("SecurityValidated"), m, text(m)); });
    connect(t, &Tarvex::PasswordVerified, this, [=, this](const QString &m) { event(QStringLiteral("PasswordVerified"), m, text(m)); });
    connect(t, &Tarvex::Rejected, this, [=, this](const QString &m) { event(QStringLiteral("Rejected"), m, text(m)); });
    connect(t, &Tarvex::Disconnected, this, [=, this](const QString &m) { event(QStringLiteral("Disconnected"), m, text(m)); });
    connect(t, &Tarvex::DataArrived, this, [=, this](const QByteArray &b) {
        event(QStringLiteral("DataArrived"), printable(b), text(QString::fromLatin1(b)));
    });
    connect(t, &Tarvex::PortDataArrived, this, [=, this](qint16 v) {
        event(QStringLiteral("PortDataArrived"), QString::number(v), {{QStringLiteral("value"), v}});
    });
    connect(t, &Tarvex::ConfigurationArrived, this, [=, this](const QByteArray &b) {
        event(QStringLiteral("ConfigurationArrived"), printable(b), text(QString::fromLatin1(b)));
    });
    connect(t, &Tarvex::MaxDevArrived, this, [=, this](qint16 v) {
        event(QStringLiteral("MaxDevArrived"), QString::number(v), {{QStringLiteral("value"), v}});
    });
    connect(t, &Tarvex::ExtraCommandImageSend, this, [=, this](const QByteArray &b) {
        event(QStringLiteral("ExtraCommandImageSend"), printable(b), text(QString::fromLatin1(b)));
    });
    connect(t, &Tarvex::ImageFileNotReceived, this, [=, this] { event(QStringLiteral("ImageFileNotReceived"), {}, {}); });
    connect(t, &Tarvex::ImageFileReceived, this, [=, this](const QString &file, const QByteArray &) {
        event(QStringLiteral("ImageFileReceived"), file, {{QStringLiteral("file"), file}});
    });
}

void ClientRunner::start()
{
    guarded([&] {
        if (!configure())
            return;
        if (m_needManager)
            connectManager();
        else if (m_needRobot)
            connectRobot();
        else
            next();
    });
}

bool ClientRunner::configure()
{
    const QString load = m_options.loadSettings;
    if (load.isEmpty())
        m_tarvex->initProperties(); // a new client's settings
    if (!load.isEmpty()) {
        if (!QFile::exists(load)) {
            finish(BadArgument, QStringLiteral("no settings file %1").arg(load));
            return false;
        }
        try {
            robotlink::IniPropertyBag bag(load, QLatin1String(SettingsGroup));
            m_tarvex->loadProperties(bag);
        } catch (const robotlink::ControlError &e) {
            finish(BadArgument, QStringLiteral("cannot load the settings of %1: %2").arg(load, QString::fromLocal8Bit(e.what())));
            return false;
        }
    }

    // Everything is assigned through the properties, as a host does: loaded
    // values reach the socket controls only that way.
    using Mode = ConnectionOptions::Mode;
    Tarvex &t = *m_tarvex;
    const Mode loadedMode = t.TCPSecure() ? Mode::Secured : t.TCPAckClient() ? Mode::Acknowledged : Mode::Plain;
    const Mode mode = m_options.mode.value_or(loadedMode);
    t.setRemoteIP(m_options.host.value_or(t.RemoteIP()));
    t.setRemotePort(m_options.port.value_or(t.RemotePort()));
    t.setTCPAckClient(mode != Mode::Plain);
    t.setTCPSecure(mode == Mode::Secured);
    t.setTCP_Delay(t.TCP_Delay());
    // One byte per character, so any password bytes reach the server unchanged.
    if (m_options.password)
        t.setPassword(QString::fromLatin1(*m_options.password));
    t.setTCP_Manager_IP(m_options.host.value_or(t.TCP_Manager_IP()));
    t.setTCP_Manager_Port(m_options.managerPort.value_or(t.TCP_Manager_Port()));
    t.setTCP_Manager_Secure(m_options.managerSecured.value_or(t.TCP_Manager_Secure()));
    if (m_options.managerPassword)
        t.setTCP_Manager_Password(QString::fromLatin1(*m_options.managerPassword));
    if (!m_options.joystickFolder.isEmpty())
        t.setJoystickDeviceFolder(m_options.joystickFolder);
    if (!m_options.imageDir.isEmpty())
        t.setImageFilePath(m_options.imageDir);
    else if (load.isEmpty())
        t.setImageFilePath(QDir::currentPath());
    // A picture may take a while to be taken: the first frame gets the same
    // time as any reply.
    t.setImageFirstFrameTimeout(m_options.timeoutMs);
    // A detect-image request compares with the image before it, so every
    // image of such a run is swept for detection: the first one is the reference.
    const bool detecting = std::any_of(m_requests.cbegin(), m_requests.cend(),
                                       [](const Request &r) { return r.kind == Request::Kind::DetectImage; });
    if (detecting)
        t.setDetectObject(true);

    const QString save = m_options.saveSettings;
    if (!save.isEmpty()) {
        try {
            robotlink::IniPropertyBag bag(save, QLatin1String(SettingsGroup));
            t.saveProperties(bag);
            bag.sync();
        } catch (const robotlink::ControlError &e) {
            finish(BadArgument, QStringLiteral("cannot save the settings: %1").arg(QString::fromLocal8Bit(e.what())));
            return false;
        }
        m_printer.print(QStringLiteral("settings saved to %1").arg(save),
                        {{QStringLiteral("event"), QStringLiteral("settings-saved")}, {QStringLiteral("file"), save}});
    }
    return true;
}

void ClientRunner::connectRobot()
{
    m_tarvex->setAutoReconnect(m_options.reconnect);
    m_state = State::Connecting;
    m_deadline.start(m_options.timeoutMs);
    m_tarvex->TCPConnect();
}

void ClientRunner::connectManager()
{
    m_state = State::ManagerConnecting;
    m_deadline.start(m_options.timeoutMs);
    m_tarvex->TCP_Manager_Connect();
}

void ClientRunner::interrupt()
{
    guarded([&] {
        if (m_state == State::Watching || m_state == State::Joystick)
            finish(Success);
        else
            finish(Interrupted, QStringLiteral("interrupted"));
    });
}

void ClientRunner::next()
{
    if (m_state == State::Done)
        return;
    m_deadline.stop();
    if (m_requests.empty()) {
        if (m_options.watch) {
            m_state = State::Watching; // until a signal or the end of the connection
            return;
        }
        finish(Success);
        return;
    }
    m_current = m_requests.front();
    m_requests.pop_front();
    proceed();
}

void ClientRunner::proceed()
{
    const bool portRead = m_current.kind == Kind::ServoPosition || m_current.kind == Kind::Sensor;
    if (m_options.deviceCheck && portRead) {
        if (!m_deviceTableKnown) {
            // Read once per session; the reply comes back through onSettings.
            m_readingDeviceTable = true;
            m_configuration.clear();
            m_state = State::Waiting;
            m_deadline.start(m_options.timeoutMs);
            m_tarvex->SettingsRequest();
            return;
        }
        const QString refusal =
            portReadRefusal(parseDeviceTable(m_deviceTable), m_current.kind, m_current.numbers.value(0));
        if (!refusal.isEmpty()) {
            finish(BadArgument, QStringLiteral("%1: %2").arg(m_current.argument, refusal));
            return;
        }
    }
    m_unreadReply.clear();
    send(m_current);
}

void ClientRunner::send(const Request &r)
{
    const QList<qint32> &n = r.numbers;
    const auto sent = [&](const QString &text, QJsonObject object) {
        object.insert(QStringLiteral("sent"), true);
        m_printer.print(text, withRequest(r, object));
        m_state = State::Pausing;
        QTimer::singleShot(CommandGapMs, this, [this] { guarded([&] { next(); }); });
    };
    const auto awaitReply = [&] {
        m_state = State::Waiting;
        m_deadline.start(m_options.timeoutMs);
    };
    const QString p = QStringLiteral("port");

    switch (r.kind) {
    case Kind::Settings:
        m_configuration.clear();
        awaitReply();
        m_tarvex->SettingsRequest();
        return;
    case Kind::ServoPosition:
        awaitReply();
        m_tarvex->ServoPosRequest(qint16(n[0]));
        return;
    case Kind::Sensor:
        awaitReply();
        m_tarvex->SensorRequest(qint16(n[0]));
        return;
    case Kind::ExtraImage:
        m_extraImage.clear();
        m_extraChunks = 0;
        awaitReply();
        m_tarvex->Extra_Command_Image_Send();
        return;
    case Kind::Image:
    case Kind::DetectImage:
        m_imageClock.start();
        m_imageFrames = 0;
        m_imageText.clear();
        m_imageObject = {};
        awaitReply();
        if (r.kind == Kind::Image)
            m_tarvex->RequestImage(qint16(n[0]), n[1], qint16(n[2]), qint16(n[3]));
        else
            m_tarvex->DetectCameraImage(qint16(n[0]), n[1], qint16(n[2]), qint16(n[3]));
        return;
    case Kind::SwitchOn:
        m_tarvex->SwitchOn(qint16(n[0]));
        sent(QStringLiteral("switch %1: on").arg(n[0]), {{p, n[0]}});
        return;
    case Kind::SwitchOff:
        m_tarvex->SwitchOff(qint16(n[0]));
        sent(QStringLiteral("switch %1: off").arg(n[0]), {{p, n[0]}});
        return;
    case Kind::Move:
        m_tarvex->ServoMove(qint16(n[0]), qint16(n[1]));
        sent(QStringLiteral("servo %1: move to %2").arg(n[0]).arg(n[1]), {{p, n[0]}, {QStringLiteral("position"), n[1]}});
        return;
    case Kind::Speed:
        m_tarvex->ServoSpeed(qint16(n[0]), qint16(n[1]));
        sent(QStringLiteral("servo %1: speed %2").arg(n[0]).arg(n[1]), {{p, n[0]}, {QStringLiteral("speed"), n[1]}});
        return;
    case Kind::MultiMove: {
        qint32 sp[12] = {};
        const qsizetype count = n.size() - 2;
        QJsonArray positions;
        for (qsizetype i = 0; i < count; ++i) {
            sp[i] = n[2 + i];
            positions.append(n[2 + i]);
        }
        m_tarvex->ServoMultiMove(qint16(n[0]), qint16(count), qint16(n[1]), sp[0], sp[1], sp[2], sp[3], sp[4], sp[5],
                                 sp[6], sp[7], sp[8], sp[9], sp[10], sp[11]);
        sent(QStringLiteral("board %1: %2 servos from servo %3 moved").arg(n[0]).arg(count).arg(n[1]),
             {{QStringLiteral("board"), n[0]}, {QStringLiteral("first"), n[1]}, {QStringLiteral("positions"), positions}});
        return;
    }
    case Kind::RunScript:
        m_tarvex->RunIntScript(qint16(n[0]));
        sent(QStringLiteral("internal script %1: started").arg(n[0]), {{QStringLiteral("script"), n[0]}});
        return;
    case Kind::RunExtScript:
        m_tarvex->RunExtScript(qint16(n[0]));
        sent(QStringLiteral("external script %1: started").arg(n[0]), {{QStringLiteral("script"), n[0]}});
        return;
    case Kind::StopScript:
        m_tarvex->StopIntScript();
        sent(QStringLiteral("internal script: stopped"), {});
        return;
    case Kind::StopExtScript:
        m_tarvex->StopExtScript();
        sent(QStringLiteral("external script: stopped"), {});
        return;
    case Kind::UpdateSettings: {
        const qsizetype devices = n.size() / 3;
        QJsonArray table;
        for (qsizetype i = 0; i < devices; ++i) {
            const int slot = int(i) + 1;
            m_tarvex->setSlotValue(Tarvex::SlotField::Port, slot, qint16(n[3 * i]));
            m_tarvex->setSlotValue(Tarvex::SlotField::Dev, slot, qint16(n[3 * i + 1]));
            m_tarvex->setSlotValue(Tarvex::SlotField::Type, slot, qint16(n[3 * i + 2]));
            table.append(QJsonObject{{p, n[3 * i]}, {QStringLiteral("board"), n[3 * i + 1]}, {QStringLiteral("type"), n[3 * i + 2]}});
        }
        m_tarvex->UpdateSettings(m_tarvex->Generate_Settings_Update_Str(qint16(devices)));
        m_deviceTableKnown = false; // the table changes with this

        sent(QStringLiteral("settings update: %1 devices").arg(devices), {{QStringLiteral("devices"), table}});
        return;
    }
    case Kind::ExtraOutput:
        m_tarvex->Extra_Command_Output(qint16(n[0]), n[1]);
        sent(QStringLiteral("extra output %1: %2").arg(n[0]).arg(n[1]), {{QStringLiteral("channel"), n[0]}, {QStringLiteral("value"), n[1]}});
        return;
    case Kind::ExtraUpdate:
        m_tarvex->Extra_Command_Update(qint16(n[0]), r.text);
        sent(QStringLiteral("extra update %1: %2").arg(n[0]).arg(printable(r.text)),
             {{QStringLiteral("channel"), n[0]}, {QStringLiteral("text"), QString::fromUtf8(r.text)}});
        return;
    case Kind::Zoom:
    case Kind::Rotate:
        transformImage(r);
        return;
    case Kind::Wait:
        m_state = State::Pausing;
        QTimer::singleShot(n[0], this, [this] { guarded([&] { next(); }); });
        return;
    case Kind::ManagerPort:
        m_tarvex->TCP_Manager_Change_Port(n[0]);
        sent(QStringLiteral("manager: robot channel to port %1").arg(n[0]), {{p, n[0]}});
        return;
    case Kind::ManagerPassword:
        m_tarvex->TCP_Manager_Change_Password(r.text);
        sent(QStringLiteral("manager: robot password changed"), {});
        return;
    case Kind::ManagerLimit:
        m_tarvex->TCP_Manager_Change_Limit(qint16(n[0]));
        sent(QStringLiteral("manager: at most %1 robot clients").arg(n[0]), {{QStringLiteral("limit"), n[0]}});
        return;
    case Kind::ManagerScript: {
        using Change = void (Tarvex::*)(const QByteArray &);
        static constexpr Change changes[] = {
            &Tarvex::TCP_Manager_Change_Script1, &Tarvex::TCP_Manager_Change_Script2, &Tarvex::TCP_Manager_Change_Script3,
            &Tarvex::TCP_Manager_Change_Script4, &Tarvex::TCP_Manager_Change_Script5, &Tarvex::TCP_Manager_Change_Script6,
        };
        (m_tarvex->*changes[n[0] - 1])(r.text);
        sent(QStringLiteral("manager: script %1 replaced (%2 bytes)").arg(n[0]).arg(r.text.size()),
             {{QStringLiteral("script"), n[0]}, {QStringLiteral("text"), QString::fromUtf8(r.text)}});
        return;
    }
    case Kind::ManagerStop:
        m_tarvex->TCP_Manager_Stop_Server();
        sent(QStringLiteral("manager: robot channel stopped"), {});
        return;
    case Kind::ManagerStart:
        m_tarvex->TCP_Manager_Start_Server();
        sent(QStringLiteral("manager: robot channel started"), {});
        return;
    case Kind::Joystick:
        startJoystick(n[0]);
        return;
    }
}

void ClientRunner::complete(const QString &text, const QJsonObject &object)
{
    m_printer.print(text, withRequest(m_current, object));
    next();
}

void ClientRunner::onPortData(qint16 value)
{
    if (m_state != State::Waiting)
        return;
    const qint32 port = m_current.numbers.value(0);
    if (value == -1 && (m_current.kind == Kind::ServoPosition || m_current.kind == Kind::Sensor)) {
        // The control reads -1 from a reply without a value.
        finish(NoValue, QStringLiteral("the reply of %1 to %2 carried no value: \"%3\"")
                            .arg(endpoint(), m_current.argument, printable(m_unreadReply)));
        return;
    }
    const QJsonObject object{{QStringLiteral("port"), port}, {QStringLiteral("value"), value}};
    if (m_current.kind == Kind::ServoPosition)
        complete(QStringLiteral("servo %1 position: %2").arg(port).arg(value), object);
    else if (m_current.kind == Kind::Sensor)
        complete(QStringLiteral("sensor %1: %2").arg(port).arg(value), object);
}

void ClientRunner::onSettings(qint16 count)
{
    if (m_state == State::Waiting && m_readingDeviceTable) {
        m_readingDeviceTable = false;
        m_deviceTable = m_configuration;
        m_deviceTableKnown = true;
        m_deadline.stop();
        proceed();
        return;
    }
    if (m_state != State::Waiting || m_current.kind != Kind::Settings)
        return;
    const QList<Device> table = parseDeviceTable(m_configuration);
    QString text = QStringLiteral("settings: %1 devices").arg(count);
    QJsonArray devices;
    for (qint16 k = 1; k <= count; ++k) {
        const QString type = m_tarvex->SettingsDeviceType(m_configuration, k);
        QJsonObject device{{QStringLiteral("device"), k}, {QStringLiteral("type"), type}};
        if (k <= table.size()) {
            const Device &d = table[k - 1];
            device.insert(QStringLiteral("port"), d.port);
            device.insert(QStringLiteral("board"), d.board);
            text += QStringLiteral("\n  device %1: %2 on port %3, board %4").arg(k).arg(type).arg(d.port).arg(d.board);
        } else {
            text += QStringLiteral("\n  device %1: %2").arg(k).arg(type);
        }
        devices.append(device);
    }
    complete(text, {{QStringLiteral("count"), count},
                    {QStringLiteral("devices"), devices},
                    {QStringLiteral("raw_hex"), QString::fromLatin1(m_configuration.toHex())}});
}

void ClientRunner::onExtraImage(const QByteArray &payload)
{
    if (m_state != State::Waiting || m_current.kind != Kind::ExtraImage)
        return;
    m_extraImage += payload;
    ++m_extraChunks;
    m_deadline.start(m_options.timeoutMs);
    if (m_tarvex->pendingReply() == Tarvex::ExtraImageReply)
        return; // more chunks to come
    complete(QStringLiteral("extra image: %1 bytes in %2 chunks: %3")
                 .arg(m_extraImage.size()).arg(m_extraChunks).arg(printable(m_extraImage)),
             {{QStringLiteral("bytes"), m_extraImage.size()},
              {QStringLiteral("chunks"), m_extraChunks},
              {QStringLiteral("data_base64"), QString::fromLatin1(m_extraImage.toBase64())}});
}

void ClientRunner::onDeadline()
{
    const QString ms = QString::number(m_options.timeoutMs);
    if (m_state == State::Waiting && m_readingDeviceTable) {
        finish(TimedOut, QStringLiteral("no device table from %1 within %2 ms, read before %3 "
                                        "(--no-device-check skips this for servers without a table)")
                             .arg(endpoint(), ms, m_current.argument));
        return;
    }
    if (m_state == State::Waiting && !m_unreadReply.isEmpty()) {
        finish(TimedOut, QStringLiteral("the reply of %1 to %2 could not be read: \"%3\"")
                             .arg(endpoint(), m_current.argument, printable(m_unreadReply)));
        return;
    }
    if (m_state == State::Waiting) {
        const bool portRead = m_current.kind == Kind::ServoPosition || m_current.kind == Kind::Sensor;
        finish(TimedOut, QStringLiteral("no reply to %1 from %2 within %3 ms%4")
                             .arg(m_current.argument, endpoint(), ms,
                                  portRead ? QStringLiteral(" (does port %1 have that device? \"settings\" lists them)")
                                                 .arg(m_current.numbers.value(0))
                                           : QString()));
        return;
    }
    if (m_state == State::ManagerConnecting) {
        finish(TimedOut, QStringLiteral("the management channel at %1 did not accept the password within %2 ms "
                                        "(is its mode %3? see --manager-mode)")
                             .arg(managerEndpoint(), ms,
                                  m_tarvex->TCP_Manager_Secure() ? QStringLiteral("secured") : QStringLiteral("plain")));
        return;
    }
    if (m_state != State::Connecting)
        return;
    if (!m_transportUp)
        finish(TimedOut, QStringLiteral("could not connect to %1 within %2 ms").arg(endpoint(), ms));
    else if (m_tarvex->linkState() == 0)
        finish(TimedOut, QStringLiteral("%1 accepted the connection but did not ask for a password within %2 ms%3")
                             .arg(endpoint(), ms, modeHint()));
    else
        finish(TimedOut, QStringLiteral("%1 did not answer the password within %2 ms").arg(endpoint(), ms));
}

void ClientRunner::endUnlessReconnecting(const QString &error)
{
    // The control announces its next attempt right after the loss it heard
    // of; look once everything about this loss has been handled.
    m_reconnecting = false;
    QTimer::singleShot(0, this, [this, error] {
        guarded([&] {
            if (!m_reconnecting && m_state == State::Watching)
                finish(ConnectionFailed, error);
        });
    });
}

void ClientRunner::printStatistics()
{
    const robotlink::LinkStatistics s = m_tarvex->linkStatistics();
    m_printer.print(QStringLiteral("link: sent %1 bytes in %2 messages, received %3 bytes in %4 messages, "
                                   "%5 replies, %6 time-outs, %7 reconnects, round trip %8 ms (smoothed %9 ms)")
                        .arg(s.bytesSent).arg(s.messagesSent).arg(s.bytesReceived).arg(s.messagesReceived)
                        .arg(s.repliesReceived).arg(s.replyTimeouts).arg(s.reconnects).arg(s.lastRoundTripMs)
                        .arg(s.smoothedRoundTripMs, 0, 'f', 1),
                    {{QStringLiteral("event"), QStringLiteral("stats")},
                     {QStringLiteral("bytesSent"), qint64(s.bytesSent)},
                     {QStringLiteral("messagesSent"), qint64(s.messagesSent)},
                     {QStringLiteral("bytesReceived"), qint64(s.bytesReceived)},
                     {QStringLiteral("messagesReceived"), qint64(s.messagesReceived)},
                     {QStringLiteral("repliesReceived"), qint64(s.repliesReceived)},
                     {QStringLiteral("replyTimeouts"), qint64(s.replyTimeouts)},
                     {QStringLiteral("reconnects"), qint64(s.reconnects)},
                     {QStringLiteral("lastRoundTripMs"), s.lastRoundTripMs},
                     {QStringLiteral("smoothedRoundTripMs"), s.smoothedRoundTripMs}});
}

void ClientRunner::finish(int exitCode, const QString &error)
{
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    if (m_options.stats)
        printStatistics();
    m_deadline.stop();
    clearProgress();
    if (!error.isEmpty())
        printError(error);
    m_joystickCheck.stop();
    m_tarvex->JoystickStop();
    try {
        m_tarvex->TCPDisconnect();
        // Gracefully, so that the last command still reaches the server.
        m_tarvex->Kelvane1()->s_ShutDownAllTCP();
    } catch (const std::exception &) {
        // Closing what may already be closed: nothing left to report.
    }
    emit finished(exitCode);
}

} // namespace robotcli

namespace robotcli {

void ClientRunner::connectManagerEvents()
{
    Kelvane *channel = m_tarvex->Kelvane1();
    const auto modeText = [this] {
        return m_tarvex->TCP_Manager_Secure() ? QStringLiteral("secured") : QStringLiteral("plain");
    };
    connect(channel, &Kelvane::sConnectPortFailed, this, [this](qint32) {
        guarded([&] {
            finish(ConnectionFailed, QStringLiteral("connection refused by the management channel at %1 (see --manager-port)")
                                         .arg(managerEndpoint()));
        });
    });
    connect(channel, &Kelvane::sConnectIPFailed, this, [this](const QString &) {
        guarded([&] { finish(ConnectionFailed, QStringLiteral("cannot reach %1").arg(managerEndpoint())); });
    });
    connect(channel, &Kelvane::sJustDisconnected, this, [this](const QString &reason) {
        guarded([&] {
            if (m_state == State::Done)
                return;
            if (m_state == State::ManagerConnecting && m_managerPasswordSent)
                finish(WrongPassword, QStringLiteral("the management channel at %1 refused the password (or is it "
                                                     "secured? see --manager-mode)").arg(managerEndpoint()));
            else
                finish(ConnectionFailed, QStringLiteral("management connection to %1 lost: %2").arg(managerEndpoint(), reason));
        });
    });
    connect(m_tarvex, &Tarvex::ManagerConnecting, this, [this] { m_managerPasswordSent = true; });
    connect(m_tarvex, &Tarvex::ManagerConnected, this, [this, modeText](const QString &) {
        guarded([&] {
            if (m_state != State::ManagerConnecting)
                return;
            m_deadline.stop();
            m_printer.print(QStringLiteral("management channel %1 (%2): password accepted").arg(managerEndpoint(), modeText()),
                            {{QStringLiteral("event"), QStringLiteral("manager-connected")},
                             {QStringLiteral("host"), m_tarvex->TCP_Manager_IP()},
                             {QStringLiteral("port"), m_tarvex->TCP_Manager_Port()},
                             {QStringLiteral("mode"), modeText()}});
            if (m_needRobot)
                connectRobot();
            else
                next();
        });
    });
    connect(m_tarvex, &Tarvex::JoystickTriggered, this, [this](qint32 x, qint32 y, qint32 z, qint16 button) {
        guarded([&] {
            if (m_state != State::Joystick)
                return;
            m_printer.print(QStringLiteral("joystick %1: x %2, y %3, z %4, button %5").arg(m_joystickId).arg(x).arg(y).arg(z).arg(button),
                            {{QStringLiteral("event"), QStringLiteral("JoystickTriggered")},
                             {QStringLiteral("joystick"), m_joystickId},
                             {QStringLiteral("x"), x}, {QStringLiteral("y"), y}, {QStringLiteral("z"), z},
                             {QStringLiteral("button"), button}});
        });
    });
}

void ClientRunner::startJoystick(qint32 id)
{
    m_joystickId = id;
    m_tarvex->setJoystickPort(id);
    m_tarvex->JoystickStart();
    const QString device = QStringLiteral("%1/js%2")
                               .arg(m_options.joystickFolder.isEmpty() ? QStringLiteral("/dev/input") : m_options.joystickFolder)
                               .arg(id);
    if (!m_tarvex->Timer2()->isActive()) {
        finish(ConnectionFailed, QStringLiteral("no joystick %1: cannot read %2").arg(id).arg(device));
        return;
    }
    m_state = State::Joystick;
    m_printer.print(QStringLiteral("joystick %1: watching %2 (Ctrl-C to stop)").arg(id).arg(device),
                    {{QStringLiteral("event"), QStringLiteral("joystick-watching")},
                     {QStringLiteral("joystick"), id}, {QStringLiteral("device"), device}});
    m_joystickCheck.start();
}

void ClientRunner::checkJoystick()
{
    // The control stops polling, silently, when the device can no longer be read.
    if (m_state == State::Joystick && !m_tarvex->Timer2()->isActive())
        finish(ConnectionFailed, QStringLiteral("joystick %1 can no longer be read").arg(m_joystickId));
}

} // namespace robotcli
