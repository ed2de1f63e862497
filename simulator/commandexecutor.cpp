#include "commandexecutor.h"

#include "camerasource.h"
#include "commandparser.h"

namespace robotsim {

namespace {

constexpr int SettingsQuery = 24;
constexpr int SettingsUpdate = 25;
constexpr int ImageRequest = 29;
constexpr int ExtraOutput = 30;
constexpr int ExtraUpdate = 31;
constexpr int ExtraImageSend = 32;
constexpr int MultiMove = 33;
constexpr int ImageRequestReset = 40;

constexpr int FirstInternalScript = 11;
constexpr int LastInternalScript = 266;
constexpr int StopInternalScript = 267;
constexpr int StopExternalScript = 269;
constexpr int FirstExternalScript = 270;
constexpr int LastExternalScript = 275;

constexpr int OpSetOrRead = 0;
constexpr int OpPosition = 2;
constexpr int OpSpeed = 3;

constexpr int MultiMoveValues = 15; // board, count, first, 12 positions
constexpr int MultiMovePositions = 12;

bool isScriptCode(int c)
{
    return (c >= FirstInternalScript && c <= StopInternalScript) || c == StopExternalScript
        || (c >= FirstExternalScript && c <= LastExternalScript);
}

Outcome malformed(QByteArrayView body, const QString &why)
{
    Outcome out;
    out.malformed = true;
    out.log = QStringLiteral("malformed command \"%1\" ignored: %2").arg(excerpt(body), why);
    return out;
}

Outcome logged(const QString &text)
{
    Outcome out;
    out.log = text;
    return out;
}

QString typeName(DeviceType type)
{
    switch (type) {
    case DeviceType::Servo:
        return QStringLiteral("servo");
    case DeviceType::Switch:
        return QStringLiteral("switch");
    case DeviceType::Sensor:
        break;
    }
    return QStringLiteral("sensor");
}

} // namespace

QByteArray portReply(int port, int value)
{
    return "cr1-" + QByteArray::number(port) + "--" + QByteArray::number(value) + "--";
}

CommandExecutor::CommandExecutor(RobotModel &model)
    : m_model(model)
{
}

Outcome CommandExecutor::execute(QByteArrayView body, Origin origin)
{
    const std::optional<CommandFields> fields = splitFields(body);
    if (!fields)
        return malformed(body, QStringLiteral("not A--B--C"));
    const std::optional<qint32> a = parseNumber(fields->a);
    if (!a)
        return malformed(body, QStringLiteral("first field is not a number"));

    switch (*a) {
    case SettingsQuery: {
        Outcome out;
        out.reply = m_model.settingsReply();
        out.log = QStringLiteral("settings requested: %1 devices").arg(m_model.table().size());
        return out;
    }
    case SettingsUpdate:
        return settingsUpdate(fields->b);
    case ImageRequest:
    case ImageRequestReset:
        return imageRequest(fields->b, *a == ImageRequestReset, origin);
    case ExtraOutput: {
        const auto channel = parseNumber(fields->b);
        const auto value = parseNumber(fields->c);
        if (!channel || !value)
            return malformed(body, QStringLiteral("extra output needs two numbers"));
        return logged(QStringLiteral("extra output %1: value %2").arg(*channel).arg(*value));
    }
    case ExtraUpdate: {
        const auto channel = parseNumber(fields->b);
        if (!channel)
            return malformed(body, QStringLiteral("extra update needs a channel number"));
        return logged(QStringLiteral("extra update %1: \"%2\"").arg(*channel).arg(excerpt(fields->c)));
    }
    case ExtraImageSend: {
        if (origin == Origin::Script)
            return logged(QStringLiteral("extra image request in a script ignored"));
        Outcome out;
        const QByteArray data = extraImage();
        out.pacedReplies = extraImageChunks(data);
        out.log = QStringLiteral("extra image: %1 bytes in %2 chunks").arg(data.size()).arg(out.pacedReplies.size());
        return out;
    }
    case MultiMove:
        return multiMove(fields->b);
    default:
        break;
    }

    const std::optional<qint32> b = parseNumber(fields->b);
    const std::optional<qint32> c = parseNumber(fields->c);
    if (!b || !c)
        return malformed(body, QStringLiteral("value and operation must be numbers"));
    if (*a == 0 && *b == 0 && isScriptCode(*c))
        return scriptCommand(*c, origin);
    return portCommand(*a, fields->b, fields->c);
}

Outcome CommandExecutor::portCommand(int port, QByteArrayView bText, QByteArrayView cText)
{
    const int value = *parseNumber(bText);
    const int op = *parseNumber(cText);
    const std::optional<DeviceType> type = m_model.typeOfPort(port);

    if (op == OpPosition) {
        Outcome out;
        if (type == DeviceType::Servo) {
            const int position = m_model.servoPosition(port);
            out.reply = portReply(port, position);
            out.log = QStringLiteral("servo %1: position %2 (target %3)")
                          .arg(port).arg(position).arg(m_model.servoTarget(port));
        } else {
            out.reply = portReply(port, -1);
            out.log = QStringLiteral("position of port %1 requested, but it has no servo: -1").arg(port);
        }
        return out;
    }
    if (op == OpSpeed) {
        if (type != DeviceType::Servo)
            return logged(QStringLiteral("speed for port %1 ignored: no servo there").arg(port));
        if (value < 0)
            return logged(QStringLiteral("servo %1: negative speed %2 ignored").arg(port).arg(value));
        m_model.setServoSpeed(port, value);
        return logged(QStringLiteral("servo %1: speed %2 per second").arg(port).arg(m_model.servoSpeed(port)));
    }
    if (op != OpSetOrRead)
        return logged(QStringLiteral("port %1: unknown operation %2 ignored").arg(port).arg(op));

    // The same text sets a servo or a switch and reads a sensor: the device
    // on the port decides.
    if (!type)
        return logged(QStringLiteral("port %1: no device there, command ignored").arg(port));
    switch (*type) {
    case DeviceType::Servo:
        m_model.setServoTarget(port, value);
        return logged(QStringLiteral("servo %1: move to %2 at %3 per second")
                          .arg(port).arg(m_model.servoTarget(port)).arg(m_model.servoSpeed(port)));
    case DeviceType::Switch:
        m_model.setSwitch(port, value != 0);
        return logged(QStringLiteral("switch %1: %2").arg(port).arg(value != 0 ? QLatin1String("on") : QLatin1String("off")));
    case DeviceType::Sensor: {
        if (value != 0)
            return logged(QStringLiteral("port %1 is a %2: value %3 ignored").arg(port).arg(typeName(*type)).arg(value));
        Outcome out;
        const int reading = m_model.sensorValue(port);
        out.reply = portReply(port, reading);
        out.log = QStringLiteral("sensor %1: %2").arg(port).arg(reading);
        return out;
    }
    }
    return {};
}

Outcome CommandExecutor::scriptCommand(int code, Origin origin)
{
    if (code >= FirstInternalScript && code <= LastInternalScript) {
        // Internal script n sends every servo to position n - 11.
        const int position = code - FirstInternalScript;
        for (const int port : m_model.servoPorts())
            m_model.setServoTarget(port, position);
        return logged(QStringLiteral("internal script %1: every servo to position %2").arg(code).arg(position));
    }
    if (code == StopInternalScript) {
        m_model.holdAllServos();
        return logged(QStringLiteral("internal script stopped: servos hold their positions"));
    }
    if (code == StopExternalScript) {
        const bool was = scriptRunning();
        m_runningScript.clear();
        return logged(was ? QStringLiteral("script %1 stopped").arg(m_runningSlot)
                          : QStringLiteral("stop script: none running"));
    }
    if (origin == Origin::Script)
        return logged(QStringLiteral("script %1 cannot start another script: ignored").arg(code - FirstExternalScript + 1));

    const int slot = code - FirstExternalScript + 1;
    const QByteArray &text = m_scripts[size_t(slot - 1)];
    CommandParser parser;
    CommandParser::Result parsed;
    parser.feed(text, parsed);
    m_runningScript.assign(parsed.bodies.cbegin(), parsed.bodies.cend());
    m_runningSlot = slot;
    if (m_runningScript.empty())
        return logged(QStringLiteral("script %1 (command %2) holds no commands").arg(slot).arg(code));
    return logged(QStringLiteral("script %1 (command %2) started: %3 commands")
                      .arg(slot).arg(code).arg(m_runningScript.size()));
}

QString CommandExecutor::stepScript()
{
    if (m_runningScript.empty())
        return {};
    const QByteArray body = m_runningScript.front();
    m_runningScript.pop_front();
    const Outcome out = execute(body, Origin::Script);
    QString line = QStringLiteral("script %1: %2").arg(m_runningSlot).arg(out.log);
    if (m_runningScript.empty())
        line += QStringLiteral(" (script done)");
    return line;
}

void CommandExecutor::setScript(int slot, const QByteArray &text)
{
    if (slot >= 1 && slot <= ScriptSlots)
        m_scripts[size_t(slot - 1)] = text;
}

QByteArray CommandExecutor::script(int slot) const
{
    return (slot >= 1 && slot <= ScriptSlots) ? m_scripts[size_t(slot - 1)] : QByteArray();
}

Outcome CommandExecutor::settingsUpdate(QByteArrayView payload)
{
    QString why;
    if (!m_model.applySettingsUpdate(payload, &why))
        return logged(QStringLiteral("settings update rejected (%1); the table is unchanged").arg(why));
    return logged(QStringLiteral("settings updated: %1 devices").arg(m_model.table().size()));
}

Outcome CommandExecutor::multiMove(QByteArrayView b)
{
    const std::optional<QList<qint32>> values = parseNumberList(b);
    if (!values || values->size() != MultiMoveValues)
        return malformed(b, QStringLiteral("a multi-servo move carries %1 numbers").arg(MultiMoveValues));
    // The servos of one board, in table order: count of them from the first
    // given (counted from 0) go to the positions that follow.
    const int board = values->at(0);
    const int count = std::clamp<int>(values->at(1), 0, MultiMovePositions);
    const int first = values->at(2);
    const QList<int> ports = m_model.servoPortsOfBoard(board);
    QStringList moved;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = qsizetype(first) + i;
        if (at < 0 || at >= ports.size())
            break;
        const int port = ports[at];
        m_model.setServoTarget(port, values->at(3 + i));
        moved.append(QStringLiteral("%1->%2").arg(port).arg(m_model.servoTarget(port)));
    }
    if (moved.isEmpty())
        return logged(QStringLiteral("multi-servo move on board %1: no servo matched").arg(board));
    return logged(QStringLiteral("multi-servo move on board %1: %2").arg(board).arg(moved.join(QLatin1Char(' '))));
}

Outcome CommandExecutor::imageRequest(QByteArrayView parameters, bool reset, Origin origin)
{
    if (origin == Origin::Script)
        return logged(QStringLiteral("image request in a script ignored"));
    Outcome out;
    const QList<QByteArray> frames = m_camera ? m_camera->imageFrames(parameters, reset) : QList<QByteArray>();
    if (frames.isEmpty()) {
        out.reply = "rr1-ERROR-iss1";
        out.log = m_camera ? QStringLiteral("image request: the camera gave no picture")
                           : QStringLiteral("image request: no camera on this robot");
        return out;
    }
    out.streamedReplies = frames;
    out.log = QStringLiteral("image request: %1 frames").arg(frames.size());
    return out;
}

QByteArray CommandExecutor::extraImage()
{
    // A test pattern of hexadecimal digits: it can never contain the markers.
    static constexpr char Digits[] = "0123456789ABCDEF";
    QByteArray data(3 * ExtraImageChunk, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = Digits[(i * 7 + i / 16) % 16];
    return data;
}

QList<QByteArray> CommandExecutor::extraImageChunks(QByteArrayView data)
{
    // "rr1-" chunk "ss1-" for all but the last; the last has no "ss1-", which
    // tells the client the transfer is over.
    QList<QByteArray> chunks;
    for (qsizetype at = 0; at < data.size(); at += ExtraImageChunk) {
        const QByteArrayView part = data.sliced(at, std::min<qsizetype>(ExtraImageChunk, data.size() - at));
        const bool last = at + ExtraImageChunk >= data.size();
        chunks.append("rr1-" + part.toByteArray() + (last ? QByteArray() : QByteArray("ss1-")));
    }
    if (chunks.isEmpty())
        chunks.append("rr1-");
    return chunks;
}

} // namespace robotsim
