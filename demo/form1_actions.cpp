// The user actions of the demo window: each sets Tarvex1's properties and
// calls its methods in the form's order, with numbers from the boxes and lists.

#include "form1.h"

#include "eventboundary.h"
#include "statusline.h"

#include <robotlink/tarvex.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace vantry {

namespace {

// The packet size and JPEG compression of every image request of the form.
constexpr qint32 PacketSize = 2048;
constexpr qint16 JpegCompression = 8;

} // namespace

// Runs action through robotlink::atEventBoundary; when that reports a failure, its message,
// converted from the local 8-bit encoding, becomes a status-line error prefixed with what, usually
// the button's caption, for example "Connect: <message>".
template <typename Action>
void Form1::run(const QString &what, Action &&action)
{
    robotlink::atEventBoundary(std::forward<Action>(action), [this, &what](const char *message) {
        m_status->error(QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(message)));
    });
}

void Form1::connectActions()
{
    // Pairs each command number with its handler; the number indexes m_command directly, so
    // Command4 is m_command[4] and runs connectRobot.
    const std::pair<int, void (Form1::*)()> actions[] = {
        {1, &Form1::sensor},        {2, &Form1::send2},          {3, &Form1::disconnectRobot},
        {4, &Form1::connectRobot},  {5, &Form1::config},         {6, &Form1::servo},
        {7, &Form1::managerConnect}, {8, &Form1::startServer},   {9, &Form1::stopServer},
        {10, &Form1::managerDisconnect}, {11, &Form1::dummy},    {12, &Form1::joyStart},
        {13, &Form1::joyStop},      {14, &Form1::getImage},      {15, &Form1::detectImage},
        {16, &Form1::zoom},
    };
    for (const auto &[number, action] : actions)
        connect(m_command[number], &QPushButton::clicked, this, action);

    // A box counts as checked when its value is 1; clicking sets the property.
    connect(m_check[4], &QCheckBox::clicked, this, [this](bool on) {
        // The new state goes straight to the property; a failure is reported under the box's
        // caption, and the box keeps its new state.
        run(m_check[4]->text(), [&] { m_tarvex->setJpeg2BMP(on); });
    });
    connect(m_check[5], &QCheckBox::clicked, this, [this](bool on) {
        run(m_check[5]->text(), [&] { m_tarvex->setBMP_Flip_Image_180(on); });
    });
    connect(m_check[6], &QCheckBox::clicked, this, [this](bool on) {
        run(m_check[6]->text(), [&] { m_tarvex->setJpeg_Flip_Image_180(on); });
    });
    // Fires on every edit of Text22, so each keystroke that leaves a whole number sends a new
    // rotation.
    connect(m_text[22], &QLineEdit::textChanged, this, &Form1::rotationChanged);
    // toggled also fires on programmatic changes, which is why stopLive and liveToggled block this
    // box's signals before unchecking it.
    connect(m_liveBox, &QCheckBox::toggled, this, &Form1::liveToggled);
}

std::optional<qint16> Form1::entryNumber(int textNumber)
{
    const QString entry = m_text[textNumber]->text();
    bool ok = false;
    // Surrounding spaces are ignored, and the text must be a base-10 whole number inside the
    // qint16 range: " 120 " gives 120, while "40000" or "1.5" fail.
    const qint16 value = entry.trimmed().toShort(&ok, 10);
    if (ok)
        return value;
    m_status->error(QStringLiteral("Text%1: \"%2\" is not a whole number from -32768 to 32767; nothing was sent")
                        .arg(textNumber)
                        .arg(entry));
    return std::nullopt;
}

qint16 Form1::comboNumber(const QComboBox *combo) const
{
    // The lists hold only the numbers put there on load.
    return combo->currentText().toShort();
}

void Form1::sensor()
{
    run(m_command[1]->text(), [this] { m_tarvex->SensorRequest(9); });
}

void Form1::send2()
{
    // Every character must fit in one byte so that toLatin1 below keeps it unchanged: "é" (U+00E9)
    // passes, while "€" (U+20AC) stops the send with nothing transmitted.
    const QString text = m_text[2]->text();
    for (const QChar c : text) {
        if (c.unicode() > 0xff) {
            m_status->error(QStringLiteral("Text2: the character %1 is not a byte; nothing was sent").arg(c));
            return;
        }
    }
    run(m_command[2]->text(), [&] {
        const qint16 devices = m_tarvex->SettingsReqMaxDevistr(text.toLatin1());
        m_status->note(tr("Send2: the settings string in Text2 holds %n device(s)", nullptr, devices));
    });
}

void Form1::disconnectRobot()
{
    run(m_command[3]->text(), [this] {
        m_tarvex->TCPDisconnect();
        m_status->setRobotState(tr("Robot: disconnected"));
    });
}

void Form1::connectRobot()
{
    // All properties are set before TCPConnect is called: port, host and password come from the
    // options, and acknowledgement and security from Check1 and Check2. The connecting text stays
    // until an event handler replaces it.
    run(m_command[4]->text(), [this] {
        m_tarvex->setRemotePort(m_options.port);
        m_tarvex->setRemoteIP(m_options.host);
        m_tarvex->setTCPAckClient(m_check[1]->isChecked());
        m_tarvex->setTCPSecure(m_check[2]->isChecked());
        m_tarvex->setDetectObject(true);
        m_tarvex->setPassword(m_options.password);
        m_status->setRobotState(tr("Robot: connecting to %1").arg(robotEndpoint()));
        m_tarvex->TCPConnect();
    });
}

void Form1::dummy()
{
    // Like connectRobot, but acknowledgement and security are forced on regardless of Check1 and
    // Check2, and DetectObject is not set.
    run(m_command[11]->text(), [this] {
        m_tarvex->setRemotePort(m_options.port);
        m_tarvex->setRemoteIP(m_options.host);
        m_tarvex->setTCPAckClient(true);
        m_tarvex->setTCPSecure(true);
        m_tarvex->setPassword(m_options.password);
        m_status->setRobotState(tr("Robot: connecting to %1, secured").arg(robotEndpoint()));
        m_tarvex->TCPConnect();
    });
}

void Form1::config()
{
    run(m_command[5]->text(), [this] { m_tarvex->SettingsRequest(); });
}

void Form1::servo()
{
    run(m_command[6]->text(), [this] { m_tarvex->ServoMove(0, 900); });
}

void Form1::managerConnect()
{
    // The manager channel uses the robot's host with its own port and password; security comes
    // from Check3.
    run(m_command[7]->text(), [this] {
        m_tarvex->setTCP_Manager_Port(m_options.managerPort);
        m_tarvex->setTCP_Manager_Password(m_options.managerPassword);
        m_tarvex->setTCP_Manager_IP(m_options.host);
        m_tarvex->setTCP_Manager_Secure(m_check[3]->isChecked());
        m_status->setManagerState(
            tr("Manager: connecting to %1:%2").arg(m_options.host).arg(m_options.managerPort));
        m_tarvex->TCP_Manager_Connect();
    });
}

void Form1::startServer()
{
    run(m_command[8]->text(), [this] { m_tarvex->TCP_Manager_Start_Server(); });
}

void Form1::stopServer()
{
    run(m_command[9]->text(), [this] { m_tarvex->TCP_Manager_Stop_Server(); });
}

void Form1::managerDisconnect()
{
    run(m_command[10]->text(), [this] {
        m_tarvex->TCP_Manager_Disconnect();
        m_status->setManagerState(tr("Manager: disconnected"));
    });
}

void Form1::joyStart()
{
    run(m_command[12]->text(), [this] {
        m_tarvex->setJoystickPort(0);
        m_tarvex->JoystickStart();
        // Polling runs only while the joystick can be read.
        if (!m_tarvex->Timer2()->isActive())
            m_status->error(tr("Joy Start: joystick 0 cannot be read"));
    });
}

void Form1::joyStop()
{
    run(m_command[13]->text(), [this] { m_tarvex->JoystickStop(); });
}

void Form1::getImage()
{
    run(m_command[14]->text(), [this] {
        // The second list goes first and the first list last, with the fixed packet size and
        // compression between them.
        m_tarvex->RequestImage(comboNumber(m_combo2), PacketSize, JpegCompression, comboNumber(m_combo1));
    });
}

void Form1::detectImage()
{
    // The threshold is checked before anything reaches the control, so a bad Text15 sends neither
    // the threshold nor the request.
    const std::optional<qint16> lower = entryNumber(15);
    if (!lower)
        return;
    run(m_command[15]->text(), [&] {
        m_tarvex->setDetect_Threshhold_Lower(*lower);
        m_tarvex->DetectCameraImage(comboNumber(m_combo2), PacketSize, JpegCompression, comboNumber(m_combo1));
    });
}

void Form1::zoom()
{
    const std::optional<qint16> x = entryNumber(17);
    // Each box is read only if the one before was valid, so only the first bad box is reported:
    // "abc" in Text17 gives one error, and Text18 and Text19 are not read. A set factor implies
    // that x and y are set.
    const std::optional<qint16> y = x ? entryNumber(18) : std::nullopt;
    const std::optional<qint16> factor = y ? entryNumber(19) : std::nullopt;
    if (!factor)
        return;
    run(m_command[16]->text(), [&] { m_tarvex->DigitalZoomAdjust(*x, *y, *factor); });
}

void Form1::rotationChanged()
{
    const std::optional<qint16> angle = entryNumber(22);
    if (!angle)
        return;
    run(QStringLiteral("Text22"), [&] { m_tarvex->setRotateImageArray(*angle); });
}

void Form1::liveToggled(bool on)
{
    if (!on) {
        // The transfer in flight still arrives and is shown; nothing follows it.
        m_live.stop();
        // A rate is shown only once a picture has arrived, with one decimal: 12.345 shows as "12.3
        // fps".
        if (m_live.pictures() > 0)
            m_status->setRate(tr("Live stopped: %1 fps").arg(m_live.rate(), 0, 'f', 1));
        return;
    }
    // Live needs link state 2; otherwise the box is unchecked under a QSignalBlocker, so
    // liveToggled is not re-entered with on false.
    if (m_tarvex->linkState() != 2) {
        const QSignalBlocker quiet(m_liveBox);
        m_liveBox->setChecked(false);
        m_status->error(tr("Live needs a robot connection whose password was verified: press Connect first"));
        return;
    }
    // start resets the count and the window; this first getImage begins the loop that
    // pictureArrived continues one picture at a time.
    m_live.start();
    m_status->setRate(tr("Live: waiting for the first picture"));
    getImage();
}

void Form1::stopLive(const QString &why)
{
    // Returning when not running keeps a later stop, such as a failed transfer after a disconnect,
    // from replacing the first reason.
    if (!m_live.running())
        return;
    m_live.stop();
    const QSignalBlocker quiet(m_liveBox);
    m_liveBox->setChecked(false);
    m_status->setRate(tr("Live stopped: %1").arg(why));
}

} // namespace vantry
