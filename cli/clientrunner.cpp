/*
 * Runs one command-line session against a robot server through a Tarvex control: configure() sets
 * the control from a settings file and the options, start() opens the management or robot channel,
 * and the queued requests are then sent one at a time. m_state says what the runner is doing
 * (connecting, waiting for a reply, pausing, watching, done), and every control signal is checked
 * against it, so a reply or failure that arrives in the wrong state is ignored or read
 * differently. One deadline timer covers each connect and each awaited reply, and its expiry
 * becomes a timed-out message that fits the state. finish() is the single way out: it sets Done
 * once, prints statistics, saves settings, closes the links and emits finished with the exit code.
 */
#include "clientrunner.h"

#include "devicetable.h"

#include "controlerror.h"
#include "kelvane.h"
#include "propertybag.h"
#include "tarvex.h"

#include <QDateTime>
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

// A result names the request it answers: its word and the argument as written.
QJsonObject withRequest(const Request &request, QJsonObject object)
{
    // insert replaces an existing key, so a caller's "event" field always becomes "result".
    object.insert(QStringLiteral("event"), QStringLiteral("result"));
    object.insert(QStringLiteral("request"), request.name);
    object.insert(QStringLiteral("argument"), request.argument);
    return object;
}

} // namespace

// m_requests is a queue that next() empties from the front; the Tarvex is a child of the runner,
// so it is deleted with it.
ClientRunner::ClientRunner(const ConnectionOptions &options, const QList<Request> &requests, const Printer &printer,
                           QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_requests(requests.cbegin(), requests.cend())
    , m_printer(printer)
    , m_tarvex(new Tarvex(this))
{
    // One timer serves the robot connect, the manager connect, the device table read and each
    // awaited reply; every start() restarts it, and next() and finish() stop it.
    m_deadline.setSingleShot(true);
    // A coarse timer may fire a few percent early; the time-out is a promise.
    m_deadline.setTimerType(Qt::PreciseTimer);
    // Each slot in this class runs its work inside guarded(), including the timer slots.
    connect(&m_deadline, &QTimer::timeout, this, [this] { guarded([&] { onDeadline(); }); });
    // Only the interval is set here: nothing in the constructor starts this timer, and finish()
    // stops it.
    m_joystickCheck.setInterval(250);
    connect(&m_joystickCheck, &QTimer::timeout, this, [this] { guarded([&] { checkJoystick(); }); });
    // One request that uses a channel is enough to need that channel for the whole run.
    for (const Request &r : requests) {
        m_needRobot = m_needRobot || r.usesRobot();
        m_needManager = m_needManager || r.usesManager();
    }
    // Watching needs the robot even with no requests: next() then stays in Watching instead of
    // finishing.
    m_needRobot = m_needRobot || m_options.watch;
    // The handlers are connected before start() opens any channel, so no early signal is lost.
    connectEvents();
    connectManagerEvents();
    if (m_options.watch)
        watchEvents();
}

ClientRunner::~ClientRunner() = default;

QString ClientRunner::endpoint() const
{
    // Read from the control each time, so messages show the host and port that configure()
    // assigned.
    return endpointText(m_tarvex->RemoteIP(), m_tarvex->RemotePort());
}

QString ClientRunner::managerEndpoint() const
{
    return endpointText(m_tarvex->TCP_Manager_IP(), m_tarvex->TCP_Manager_Port());
}

QString ClientRunner::modeHint() const
{
    // TLS is tested before secured; acknowledged mode is not told apart here and reads as plain,
    // unlike in modeName().
    const QString mode = m_tarvex->TCPTls() ? QStringLiteral("tls")
        : m_tarvex->TCPSecure()             ? QStringLiteral("secured")
                                            : QStringLiteral("plain");
    return QStringLiteral(" (is it a robot server, and is its robot channel %1? see --mode)").arg(mode);
}

QString ClientRunner::modeName() const
{
    // Secured is tested before acknowledged because configure() turns the acknowledged flag on for
    // secured mode too; in the other order a secured client would be named acknowledged.
    if (m_tarvex->TCPTls())
        return QStringLiteral("tls");
    if (m_tarvex->TCPSecure())
        return QStringLiteral("secured");
    return m_tarvex->TCPAckClient() ? QStringLiteral("acknowledged") : QStringLiteral("plain");
}

QString ClientRunner::managerModeName() const
{
    if (m_tarvex->TCP_Manager_Tls())
        return QStringLiteral("tls");
    return m_tarvex->TCP_Manager_Secure() ? QStringLiteral("secured") : QStringLiteral("plain");
}

void ClientRunner::connectEvents()
{
    // Before the run is watching, a failed connect ends it at once; while watching,
    // endUnlessReconnecting lets a scheduled reconnect go on.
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
            // Only printed: a reconnect attempt does not change the state or the deadline.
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
    // Any bytes at all from the server; the Disconnected handler uses this to tell a connection
    // closed without a greeting from one closed during the password exchange.
    connect(channel, &Kelvane::sDataArrived, this, [this] { m_bytesSeen = true; });
    // Raised before the control reads the reply, so a reply it cannot read is known.
    connect(m_tarvex, &Tarvex::DataArrived, this, [this](const QByteArray &data) {
        // Only the first 64 bytes, and only while a reply is awaited; proceed() and the device
        // table read clear it, so it always belongs to the current request.
        if (m_state == State::Waiting)
            m_unreadReply = data.left(64);
    });

    connect(m_tarvex, &Tarvex::PasswordVerified, this, [this](const QString &) {
        guarded([&] {
            // A verification in any other state, such as one after a reconnect while watching,
            // prints nothing and does not restart the queue.
            if (m_state != State::Connecting)
                return;
            m_printer.print(QStringLiteral("connected to %1 (%2), password accepted").arg(endpoint(), modeName()),
                            {{QStringLiteral("event"), QStringLiteral("connected")},
                             {QStringLiteral("channel"), QStringLiteral("robot")},
                             {QStringLiteral("host"), m_tarvex->RemoteIP()},
                             {QStringLiteral("port"), m_tarvex->RemotePort()},
                             {QStringLiteral("mode"), modeName()}});
            startRequests();
        });
    });
    connect(m_tarvex, &Tarvex::Disconnected, this, [this](const QString &reason) {
        guarded([&] {
            // The branches are tried in order: a refused password ends the run in any state; then
            // the connecting cases split by whether the transport came up and whether the server
            // sent anything; only a watched link with reconnection on can survive.
            if (reason == QLatin1String("Password Failed"))
                finish(WrongPassword, QStringLiteral("%1 refused the password").arg(endpoint()));
            else if (m_state == State::Connecting && !m_transportUp && reason.startsWith(QLatin1String("TLS: ")))
                finish(ConnectionFailed, QStringLiteral("%1 refused: %2").arg(endpoint(), reason));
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
            // A rejection ends the run in every state, with the mode hint since a mode mismatch is
            // one cause.
            finish(ConnectionFailed, QStringLiteral("%1 rejected the connection: %2%3").arg(endpoint(), reason, modeHint()));
        });
    });
    connect(m_tarvex, &Tarvex::PortDataArrived, this, [this](qint16 value) { guarded([&] { onPortData(value); }); });
    // Stored in any state; onSettings reads whatever was stored last when the device count
    // arrives.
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
            // The control's own error text is appended after a colon only when it has one.
            onImageFailed(QStringLiteral("no image from %1%2").arg(endpoint(), why.isEmpty() ? QString() : QStringLiteral(": ") + why));
        });
    });
    connect(m_tarvex, &Tarvex::ImageFileReceivedwithError, this, [this](const QString &file, const QByteArray &bytes) {
        guarded([&] {
            // bytes.size() is what arrived and image_size what the image record announced, e.g.
            // "after 4096 of 20000 bytes".
            onImageFailed(QStringLiteral("the image stopped arriving after %1 of %2 bytes; the partial file is %3")
                              .arg(bytes.size()).arg(m_tarvex->imageRecord().image_size).arg(file));
        });
    });
}

void ClientRunner::event(const QString &name, const QString &text, const QJsonObject &fields)
{
    guarded([&] {
        // Once the run is done the control's late events are not printed.
        if (m_state == State::Done)
            return;
        // The control's own events, under their names.
        QJsonObject object = fields;
        // These keys are inserted after the caller's fields, so they override any "event" or
        // "name" given in them.
        object.insert(QStringLiteral("event"), QStringLiteral("control"));
        object.insert(QStringLiteral("name"), name);
        m_printer.print(QStringLiteral("event %1%2").arg(name, text.isEmpty() ? QString() : QStringLiteral(": ") + text),
                        object);
    });
}

void ClientRunner::start()
{
    guarded([&] {
        // A failed configure() has already called finish(), so nothing is connected.
        if (!configure())
            return;
        // With both channels needed the management channel is opened first; with neither, the
        // requests run without any connection.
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
    // Without a settings file the control starts from a new client's defaults; with one,
    // loadProperties gives every value instead.
    if (load.isEmpty())
        m_tarvex->initProperties(); // a new client's settings
    if (!load.isEmpty()) {
        if (!QFile::exists(load)) {
            finish(BadArgument, QStringLiteral("no settings file %1").arg(load));
            return false;
        }
        try {
            // The same file holds two groups: the control's properties and the runner's own
            // entries; the joystick folder from the file is used only when no option gave one.
            robotlink::IniPropertyBag bag(load, QLatin1String(SettingsGroup));
            m_tarvex->loadProperties(bag);
            robotlink::IniPropertyBag own(load, QLatin1String(OwnSettingsGroup));
            if (m_options.joystickFolder.isEmpty())
                m_options.joystickFolder = own.read(QStringLiteral("JoystickFolder"), QString()).toString();
        } catch (const robotlink::ControlError &e) {
            finish(BadArgument, QStringLiteral("cannot load the settings of %1: %2").arg(load, QString::fromLocal8Bit(e.what())));
            return false;
        }
        // A port the control takes but no connection can use.
        const std::pair<const char *, qint32> ports[] = {{"RemotePort", m_tarvex->RemotePort()},
                                                         {"TCP_Manager_Port", m_tarvex->TCP_Manager_Port()}};
        // The control accepts any number, so each port is checked here: a RemotePort of 0 or 70000
        // stops the run with BadArgument, naming the entry and its value.
        for (const auto &[entry, value] : ports) {
            if (value < 1 || value > 65535) {
                finish(BadArgument, QStringLiteral("cannot load the settings of %1: entry \"%2\" holds %3, not a port "
                                                   "from 1 to 65535").arg(load, QLatin1String(entry)).arg(value));
                return false;
            }
        }
    }

    // Everything is assigned through the properties, as a host does: loaded
    // values reach the socket controls only that way.
    using Mode = ConnectionOptions::Mode;
    Tarvex &t = *m_tarvex;
    // Secured is tested first because a secured client also has the acknowledged flag on.
    const Mode loadedMode = t.TCPSecure() ? Mode::Secured : t.TCPAckClient() ? Mode::Acknowledged : Mode::Plain;
    const Mode mode = m_options.mode.value_or(loadedMode);
    t.setRemoteIP(m_options.host.value_or(t.RemoteIP()));
    t.setRemotePort(m_options.port.value_or(t.RemotePort()));
    // The mode maps onto three flags: plain sets none, acknowledged sets ack, secured sets ack and
    // secure, tls sets only tls.
    t.setTCPAckClient(mode == Mode::Acknowledged || mode == Mode::Secured);
    t.setTCPSecure(mode == Mode::Secured);
    t.setTCPTls(mode == Mode::Tls);
    t.setTlsCAFile(m_options.tlsCaFile);
    try {
        // A fingerprint the control cannot take throws ControlError, reported as an argument error
        // before anything connects.
        t.setTlsFingerprint(m_options.tlsFingerprint);
    } catch (const robotlink::ControlError &e) {
        finish(BadArgument, QStringLiteral("--tls-fingerprint: %1").arg(QString::fromLocal8Bit(e.what())));
        return false;
    }
    // Assigns the value it already holds, so that a loaded delay goes through the setter and
    // reaches the socket control.
    t.setTCP_Delay(t.TCP_Delay());
    // One byte per character, so any password bytes reach the server unchanged.
    if (m_options.password)
        t.setPassword(QString::fromLatin1(*m_options.password));
    // The management channel takes the same --host as the robot channel, but its own port.
    t.setTCP_Manager_IP(m_options.host.value_or(t.TCP_Manager_IP()));
    t.setTCP_Manager_Port(m_options.managerPort.value_or(t.TCP_Manager_Port()));
    t.setTCP_Manager_Secure(m_options.managerSecured.value_or(t.TCP_Manager_Secure()));
    t.setTCP_Manager_Tls(m_options.managerTls.value_or(false));
    if (m_options.managerPassword)
        t.setTCP_Manager_Password(QString::fromLatin1(*m_options.managerPassword));
    if (!m_options.joystickFolder.isEmpty())
        t.setJoystickDeviceFolder(m_options.joystickFolder);
    // The folder kept in a settings file is the one given, never the
    // current folder that a run without --image-dir writes to.
    m_keptImageFolder = t.ImageFilePath();
    // --image-dir wins; without it a run with no settings file writes to the current folder, and a
    // loaded folder stays as it is.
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
    // Sweeping every image makes the first image of the run the reference the next one is compared
    // with.
    if (detecting)
        t.setDetectObject(true);
    // Detection, zoom and rotation work on bitmaps: a JPEG is turned into
    // one (image.bmp beside image.jpg) for them, or for every image when asked.
    const bool needsBitmaps = std::any_of(m_requests.cbegin(), m_requests.cend(), [](const Request &r) {
        return r.kind == Kind::DetectImage || r.kind == Kind::Zoom || r.kind == Kind::Rotate;
    });
    if (m_options.archive)
        t.setImageArchive(true);
    // Either the requests need bitmaps or --jpeg-to-bmp asked for them; the flag is never turned
    // off here, so a loaded setting stays on.
    if (needsBitmaps || m_options.jpegToBitmap)
        t.setJpeg2BMP(true);
    if (m_options.detectGrid) {
        // Width gives the horizontal sector count and height the vertical one, narrowed to qint16.
        t.setDetectXSectors(qint16(m_options.detectGrid->width()));
        t.setDetectYSectors(qint16(m_options.detectGrid->height()));
    }
    // On: pictures turned as the camera sends them (JPEGs come upside down,
    // bitmaps upright), the control's defaults; off: files stay as received.
    if (m_options.flip) {
        // The option decides the JPEG turn; bitmaps are never turned once the option is given,
        // whatever was loaded.
        t.setJpeg_Flip_Image_180(*m_options.flip);
        t.setBMP_Flip_Image_180(false);
    }

    return true;
}

void ClientRunner::connectRobot()
{
    // Set before the connect, so a connection lost at any time after it is retried when
    // --reconnect asks for it.
    m_tarvex->setAutoReconnect(m_options.reconnect);
    m_state = State::Connecting;
    // The deadline covers the transport, the greeting and the password exchange together;
    // onDeadline tells these apart.
    m_deadline.start(m_options.timeoutMs);
    m_tarvex->TCPConnect();
}

void ClientRunner::connectManager()
{
    // Here the deadline covers the management connect up to the password being accepted, as
    // onDeadline's message for this state says.
    m_state = State::ManagerConnecting;
    m_deadline.start(m_options.timeoutMs);
    m_tarvex->TCP_Manager_Connect();
}

void ClientRunner::interrupt()
{
    guarded([&] {
        // Watching and joystick runs have no end of their own, so an interrupt is their normal end
        // and exits Success; any other interrupt is an error.
        if (m_state == State::Watching || m_state == State::Joystick)
            finish(Success);
        else
            finish(Interrupted, QStringLiteral("interrupted"));
    });
}

void ClientRunner::next()
{
    // A timer or reply that fires after finish() must not start another request.
    if (m_state == State::Done)
        return;
    // Stopped before the next request; the handler that sends it restarts the deadline when a
    // reply is awaited.
    m_deadline.stop();
    if (m_requests.empty()) {
        // With the queue empty a watching run stays open until a signal or the end of the
        // connection; any other run succeeds.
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

void ClientRunner::startRequests()
{
    // Without the device check the requests are sent without looking at the table.
    if (!m_options.deviceCheck) {
        next();
        return;
    }
    // The table is read once, before anything is sent, when a checked
    // request comes before any update-settings gives the table itself.
    for (const Request &r : m_requests) {
        // An update-settings before any checked request supplies the table itself, so nothing is
        // read: [update-settings, sensor 2] reads nothing, while [sensor 2, update-settings] reads
        // the table first.
        if (r.kind == Kind::UpdateSettings)
            break;
        if (needsDeviceCheck(r.kind)) {
            // onSettings sees this flag and hands the stored table to checkDevices instead of
            // printing it.
            m_readingDeviceTable = true;
            m_configuration.clear();
            m_unreadReply.clear();
            m_state = State::Waiting;
            m_deadline.start(m_options.timeoutMs);
            m_tarvex->SettingsRequest();
            return;
        }
    }
    checkDevices();
}

void ClientRunner::checkDevices()
{
    // The whole run against the table as it will be, so a refused request
    // stops the run before any request of it has been sent.
    QList<Device> table = parseDeviceTable(m_deviceTable);
    // The table follows the run: each update-settings replaces it for the requests after it, so a
    // request is checked against the table in force when it would be sent.
    for (const Request &r : m_requests) {
        if (r.kind == Kind::UpdateSettings)
            table = devicesOfUpdate(r);
        if (!needsDeviceCheck(r.kind))
            continue;
        const QString refusal = deviceRefusal(table, r);
        if (!refusal.isEmpty()) {
            // The first refusal ends the run with BadArgument; the queue is untouched, so no
            // request of it was sent.
            finish(BadArgument, QStringLiteral("%1: %2; nothing was sent").arg(r.argument, refusal));
            return;
        }
    }
    next();
}

void ClientRunner::proceed()
{
    // Archive names carry the second: a file of the same kind made in the
    // current second would be overwritten, so the request waits for the next.
    const Kind fileKind = m_current.kind == Kind::DetectImage ? Kind::Image : m_current.kind;
    const auto last = m_lastFileSecond.find(int(fileKind));
    if (m_options.archive && last != m_lastFileSecond.end()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // For example, at 12 345 ms after the epoch with a last file in second 12, 12 <= 12, so
        // the request waits 1000 - 345 + 1 = 656 ms, to 13 001 ms, and proceed() tests again.
        if (now / 1000 <= last->second) {
            m_state = State::Pausing;
            QTimer::singleShot(int(1000 - now % 1000) + 1, Qt::PreciseTimer, this, [this] { guarded([&] { proceed(); }); });
            return;
        }
    }
    // Cleared before the send, so an error message shows this request's reply and no earlier one.
    m_unreadReply.clear();
    send(m_current);
}

void ClientRunner::send(const Request &r)
{
    // The handler is a member pointer taken from the request table; an argument that matched no
    // entry has none.
    if (!r.handler) {
        finish(BadArgument, QStringLiteral("%1: not a request of the table").arg(r.argument));
        return;
    }
    (this->*r.handler)(r);
}

// For commands that get no reply: the request is reported as sent, and the next one waits
// CommandGapMs in Pausing, where any stray reply is ignored.
void ClientRunner::reportSent(const Request &r, const QString &text, QJsonObject object)
{
    object.insert(QStringLiteral("sent"), true);
    m_printer.print(text, withRequest(r, object));
    m_state = State::Pausing;
    QTimer::singleShot(CommandGapMs, this, [this] { guarded([&] { next(); }); });
}

void ClientRunner::awaitReply()
{
    // Replies are accepted only in Waiting; the handler that reads one calls complete(), which
    // moves on.
    m_state = State::Waiting;
    m_deadline.start(m_options.timeoutMs);
}

void ClientRunner::sendWait(const Request &r)
{
    // The first number is the pause in milliseconds; the request must carry one, since n[0] is
    // read without a check.
    const QList<qint32> &n = r.numbers;
    m_state = State::Pausing;
    QTimer::singleShot(n[0], this, [this] { guarded([&] { next(); }); });
}

void ClientRunner::complete(const QString &text, const QJsonObject &object)
{
    // Printed under m_current, the request taken by next(); next() then stops the deadline and
    // takes the following one.
    m_printer.print(text, withRequest(m_current, object));
    next();
}

void ClientRunner::onPortData(qint16 value)
{
    // Port data outside Waiting, such as the reply to a switch-off while pausing, is dropped.
    if (m_state != State::Waiting)
        return;
    // value(0) gives 0 when the request carries no number.
    const qint32 port = m_current.numbers.value(0);
    // -1 is a failure only for the two port reads; port data for any other kind is ignored and the
    // deadline keeps running.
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
    // Accepted in two cases: the device table read done for the device check, or a settings
    // request; a stray count goes unused.
    if (m_state != State::Waiting || (!m_readingDeviceTable && m_current.kind != Kind::Settings))
        return;
    if (count < 0) {
        // The control reads -1 from a reply without a device count.
        finish(NoValue, QStringLiteral("the reply of %1 to %2 carried no device count: \"%3\"")
                            .arg(endpoint(), m_readingDeviceTable ? QStringLiteral("the device table read") : m_current.argument,
                                 printable(m_unreadReply)));
        return;
    }
    // The stored configuration becomes the table for the check, and the deadline is stopped since
    // checkDevices may finish or send at once.
    if (m_readingDeviceTable) {
        m_readingDeviceTable = false;
        m_deviceTable = m_configuration;
        m_deviceCount = count;
        m_deadline.stop();
        checkDevices();
        return;
    }
    const QList<Device> table = parseDeviceTable(m_configuration);
    QString text = QStringLiteral("settings: %1 devices").arg(count);
    QJsonArray devices;
    // Devices are numbered from 1; the parsed table may hold fewer than count, e.g. count 3 with 2
    // parsed entries leaves device 3 with only the control's type in the text and "unknown" in the
    // JSON.
    for (qint16 k = 1; k <= count; ++k) {
        const QString type = m_tarvex->SettingsDeviceType(m_configuration, k);
        QJsonObject device{{QStringLiteral("device"), k}, {QStringLiteral("type"), QStringLiteral("unknown")}};
        if (k <= table.size()) {
            const Device &d = table[k - 1];
            device.insert(QStringLiteral("type"), deviceTypeName(d.type));
            device.insert(QStringLiteral("port"), d.port);
            device.insert(QStringLiteral("board"), d.board);
            // The text uses the control's type name while the JSON uses the parsed table's, so the
            // two can differ.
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
    // Chunks are joined in arrival order, and each restarts the deadline, so the time-out applies
    // between chunks and not to the whole image.
    m_extraImage += payload;
    ++m_extraChunks;
    m_deadline.start(m_options.timeoutMs);
    // The reply ends when the control no longer waits for extra-image data.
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
    // The messages are tried from the most specific state down; Pausing, Watching, Joystick and
    // Done let the deadline pass.
    if (m_state == State::Waiting && m_readingDeviceTable) {
        finish(TimedOut, QStringLiteral("no device table from %1 within %2 ms, read to check the requests' ports "
                                        "(--no-device-check skips this for servers without a table)")
                             .arg(endpoint(), ms));
        return;
    }
    // Bytes arrived but no handler completed the request, so the reply itself is quoted.
    if (m_state == State::Waiting && !m_unreadReply.isEmpty()) {
        finish(TimedOut, QStringLiteral("the reply of %1 to %2 could not be read: \"%3\"")
                             .arg(endpoint(), m_current.argument, printable(m_unreadReply)));
        return;
    }
    if (m_state == State::Waiting) {
        // For a port read a silent server often means no device on that port, hence the hint with
        // the port number.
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
                                  managerModeName()));
        return;
    }
    if (m_state != State::Connecting)
        return;
    // The three connect messages separate a transport that never came up, a transport whose link
    // state is still 0, and a later stage of the password exchange.
    if (!m_transportUp)
        finish(TimedOut, QStringLiteral("could not connect to %1 within %2 ms").arg(endpoint(), ms));
    else if (m_tarvex->linkState() == 0)
        finish(TimedOut, QStringLiteral("%1 accepted the connection but did not ask for a password within %2 ms%3")
                             .arg(endpoint(), ms, modeHint()));
    else
        finish(TimedOut, QStringLiteral("%1 did not answer the password within %2 ms").arg(endpoint(), ms));
}

bool ClientRunner::saveSettings()
{
    const QString save = m_options.saveSettings;
    Tarvex &t = *m_tarvex;
    const QString folderUsed = t.ImageFilePath();
    // Without --image-dir the run may write elsewhere, so the folder given before the run is put
    // back just for saving.
    if (m_options.imageDir.isEmpty())
        t.setImageFilePath(m_keptImageFolder);
    try {
        {
            // The control's group goes out of scope before the runner's own group is opened on the
            // same file.
            robotlink::IniPropertyBag bag(save, QLatin1String(SettingsGroup));
            t.saveProperties(bag);
            bag.sync();
        }
        robotlink::IniPropertyBag own(save, QLatin1String(OwnSettingsGroup));
        own.write(QStringLiteral("JoystickFolder"), m_options.joystickFolder, QString());
        own.sync();
    } catch (const robotlink::ControlError &e) {
        // The run's folder is put back on failure as well as on success.
        t.setImageFilePath(folderUsed);
        m_printer.error(QStringLiteral("cannot save the settings: %1").arg(QString::fromLocal8Bit(e.what())), BadArgument);
        return false;
    }
    t.setImageFilePath(folderUsed);
    m_printer.print(QStringLiteral("settings saved to %1").arg(save),
                    {{QStringLiteral("event"), QStringLiteral("settings-saved")}, {QStringLiteral("file"), save}});
    return true;
}

void ClientRunner::endUnlessReconnecting(const QString &error)
{
    // A failed attempt is reported by more than one event, before or after
    // the control schedules the next one: ask the control once all of them ran.
    QTimer::singleShot(0, this, [this, error] {
        guarded([&] {
            // Ends the run only when no reconnect is scheduled and nothing else has moved the run
            // out of Watching.
            if (!m_tarvex->reconnectPending() && m_state == State::Watching)
                finish(ConnectionFailed, error);
        });
    });
}

void ClientRunner::printStatistics()
{
    const robotlink::LinkStatistics s = m_tarvex->linkStatistics();
    // A negative last round trip means none was measured; the smoothed value is shown with one
    // decimal.
    const QString roundTrip = s.lastRoundTripMs < 0
        ? QStringLiteral("no round trip measured")
        : QStringLiteral("round trip %1 ms (smoothed %2 ms)").arg(s.lastRoundTripMs).arg(s.smoothedRoundTripMs, 0, 'f', 1);
    m_printer.print(QStringLiteral("link: sent %1 bytes in %2 messages, received %3 bytes in %4 messages, "
                                   "%5 replies, %6 time-outs, %7 reconnects, %8")
                        .arg(s.bytesSent).arg(s.messagesSent).arg(s.bytesReceived).arg(s.messagesReceived)
                        .arg(s.repliesReceived).arg(s.replyTimeouts).arg(s.reconnects).arg(roundTrip),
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
    // Only the first call takes effect, so the run ends with exactly one exit code and one
    // finished signal.
    if (m_state == State::Done)
        return;
    m_state = State::Done;
    // Printed before the links are closed, so the statistics are those of the run itself.
    if (m_options.stats)
        printStatistics();
    m_deadline.stop();
    clearProgress();
    if (!error.isEmpty())
        m_printer.error(error, exitCode);
    // After the requests, so that what they set (a device table, a joystick) is kept.
    if (exitCode == Success && !m_options.saveSettings.isEmpty() && !saveSettings())
        exitCode = BadArgument;
    m_joystickCheck.stop();
    m_tarvex->JoystickStop();
    try {
        // Exceptions from closing are swallowed, so finished is still emitted.
        m_tarvex->TCPDisconnect();
        // Gracefully, so that the last command still reaches the server.
        m_tarvex->Kelvane1()->s_ShutDownAllTCP();
    } catch (const std::exception &) {
        // Closing what may already be closed: nothing left to report.
    }
    emit finished(exitCode);
}

} // namespace robotcli
