/*
 * Builds each robot command by concatenating its parts into one byte array. The appendPart
 * overload is chosen by each part's type: literal text, a byte view, or an integer written in
 * decimal. A few commands first clamp a port or script number into its allowed range.
 * settingsUpdate also checks the length of its settings string and appends a computed checksum
 * byte.
 */
#include "commands.h"

#include "controlerror.h"

#include <charconv>
#include <type_traits>

namespace robotlink {

namespace {

void appendPart(QByteArray &out, const char *text)
{
    out.append(text);
}

void appendPart(QByteArray &out, QByteArrayView bytes)
{
    out.append(bytes);
}

// Every integer type, qint16 and qint32 included, goes through this overload; string literals
// decay to the const char* overload instead.
template <typename Int>
    requires std::is_integral_v<Int>
void appendPart(QByteArray &out, Int number)
{
    // std::to_chars writes plain decimal, independent of locale; 24 chars hold any 64-bit value
    // with its sign.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, result.ptr - digits);
}

// A command text by plain concatenation of its parts.
template <typename... Parts>
QByteArray commandText(const Parts &...parts)
{
    QByteArray out;
    // The reservation is only a hint; servoMultiMove's longer text simply grows the array.
    out.reserve(64);
    (appendPart(out, parts), ...);
    return out;
}

qint16 switchPort(qint16 port)
{
    // 200 and -1 both become port 0, while 0 and 128 are kept.
    return (port < 0 || port > 128) ? 0 : port;
}

} // namespace

QByteArray Commands::settingsRequest()
{
    return commandText("rr1-24--0--0-ss1");
}

QByteArray Commands::servoPositionRequest(qint16 port)
{
    return commandText("rr1-", port, "--0--2-ss1");
}

QByteArray Commands::sensorRequest(qint16 port)
{
    return commandText("rr1-", port, "--0--0-ss1");
}

QByteArray Commands::switchOn(qint16 port)
{
    return commandText("rr1-", switchPort(port), "--1--0-ss1");
}

QByteArray Commands::switchOff(qint16 port)
{
    return commandText("rr1-", switchPort(port), "--0--0-ss1");
}

QByteArray Commands::servoMove(qint16 port, qint16 position)
{
    // Negative numbers keep their sign, so servoMove(5, -30) gives "rr1-5---30--0-ss1".
    return commandText("rr1-", port, "--", position, "--0-ss1");
}

QByteArray Commands::servoSpeed(qint16 port, qint16 speed)
{
    return commandText("rr1-", port, "--", speed, "--3-ss1");
}

QByteArray Commands::servoMultiMove(qint16 device, qint16 servoMax, qint16 servoStart,
                                    const std::array<qint32, 12> &p)
{
    return commandText("rr1-33--", device, "-", servoMax, "-", servoStart, "-", p[0], "-", p[1], "-", p[2], "-",
                       p[3], "-", p[4], "-", p[5], "-", p[6], "-", p[7], "-", p[8], "-", p[9], "-", p[10], "-",
                       p[11], "--0-ss1");
}

QByteArray Commands::runIntScript(qint16 script)
{
    // 300 or 5 becomes 11, while 12 is kept; runExtScript below does the same with 270..275.
    const qint16 number = (script < 11 || script > 266) ? 11 : script;
    return commandText("rr1-0--0--", number, "-ss1");
}

QByteArray Commands::runExtScript(qint16 script)
{
    const qint16 number = (script < 270 || script > 275) ? 270 : script;
    return commandText("rr1-0--0--", number, "-ss1");
}

QByteArray Commands::stopIntScript()
{
    return commandText("rr1-0--0--267-ss1");
}

QByteArray Commands::stopExtScript()
{
    return commandText("rr1-0--0--269-ss1");
}

QByteArray Commands::extraOutput(qint16 data1, qint32 data2)
{
    return commandText("rr1-30--", data1, "--", data2, "-ss1");
}

QByteArray Commands::extraUpdate(qint16 data1, QByteArrayView data)
{
    return commandText("rr1-31--", data1, "--", data, "-ss1");
}

QByteArray Commands::extraImageSend()
{
    return commandText("rr1-32--0--0-ss1");
}

std::optional<QByteArray> Commands::settingsUpdate(QByteArrayView setstr)
{
    // The length is narrowed before anything is built, so a too-long string throws instead of
    // producing a command.
    const qint16 length = checkedNarrow<qint16>(setstr.size(), "settings string length");
    if (length == 0 || length % 3 != 0)
        return std::nullopt;

    // The sum cannot overflow: at most 32766 bytes of 255 each is about 8.4 million.
    qint32 sum = 0;
    for (char c : setstr)
        sum += quint8(c);
    // For example, bytes 12, 0, 0 give checksum byte 12, and a sum of 255 gives byte 0.
    const char checksum = char(sum % 255);

    QByteArray command;
    command.reserve(length + 16);
    // The checksum goes in as one raw byte right after setstr, not as decimal text.
    command.append("rr1-25--").append(setstr).append(checksum).append("--0-ss1");
    return command;
}

} // namespace robotlink
