/*
 * Turns arguments of the form NAME:ARG:... into checked Request values. Forms is the single table
 * of request names, with their Kind, the ClientRunner method that sends them, the argument pattern
 * and the help text. parseRequest finds the name in that table, splits off the arguments and
 * checks their count and ranges. It leaves the checked numbers in request.numbers in argument
 * order. runProblem then checks a whole run, because zoom and rotate depend on an image request
 * made earlier in the run, and requestForms and requestHelp present the same table as help.
 */
#include "request.h"

#include "clientrunner.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace robotcli {

namespace {

using Kind = Request::Kind;

// One row of the request table. The colons in arguments also give parseRequest the number of
// arguments it expects, so editing the pattern text changes the checks as well as the help.
struct Form {
    const char *name;
    Kind kind;
    Request::Handler handler;
    const char *arguments; // as shown in the help
    const char *help;
};

// parseRequest searches this by name, and requestForms and requestHelp list it in this order. Some
// rows share a handler (image and detect-image, zoom and rotate), and only their Kind tells them
// apart.
constexpr Form Forms[] = {
    {"settings", Kind::Settings, &ClientRunner::sendSettings, "", "read the robot's device table: type, port and board of each device"},
    {"servo-pos", Kind::ServoPosition, &ClientRunner::sendServoPosition, ":PORT", "read the position of the servo on PORT"},
    {"sensor", Kind::Sensor, &ClientRunner::sendSensor, ":PORT", "read the sensor on PORT"},
    {"switch-on", Kind::SwitchOn, &ClientRunner::sendSwitchOn, ":PORT", "switch the switch on PORT on (PORT 0 to 128)"},
    {"switch-off", Kind::SwitchOff, &ClientRunner::sendSwitchOff, ":PORT", "switch the switch on PORT off (PORT 0 to 128)"},
    {"move", Kind::Move, &ClientRunner::sendMove, ":PORT:POSITION", "move the servo on PORT towards POSITION (0 to 255)"},
    {"speed", Kind::Speed, &ClientRunner::sendSpeed, ":PORT:SPEED", "set the speed of the servo on PORT"},
    {"multi-move", Kind::MultiMove, &ClientRunner::sendMultiMove, ":BOARD:FIRST:P1,P2,...",
     "move up to 12 servos of BOARD, from its servo FIRST (from 0), to P1, P2, ... (0 to 255)"},
    {"run-script", Kind::RunScript, &ClientRunner::sendRunScript, ":N", "run internal script N (11 to 266)"},
    {"run-ext-script", Kind::RunExtScript, &ClientRunner::sendRunExtScript, ":N", "run external script N (270 to 275)"},
    {"stop-script", Kind::StopScript, &ClientRunner::sendStopScript, "", "stop the internal script"},
    {"stop-ext-script", Kind::StopExtScript, &ClientRunner::sendStopExtScript, "", "stop the external script"},
    {"update-settings", Kind::UpdateSettings, &ClientRunner::sendUpdateSettings, ":PORT/BOARD/TYPE,...",
     "replace the robot's device table with 1 to 24 devices, each PORT/BOARD/TYPE (PORT and BOARD 0 to 255; TYPE servo, switch, sensor or a number 0 to 255)"},
    {"extra-output", Kind::ExtraOutput, &ClientRunner::sendExtraOutput, ":CHANNEL:VALUE", "send the number VALUE to the robot's extra output CHANNEL (what it does is the robot's)"},
    {"extra-update", Kind::ExtraUpdate, &ClientRunner::sendExtraUpdate, ":CHANNEL:TEXT", "send TEXT (everything after the second colon) to the robot's extra channel CHANNEL"},
    {"extra-image", Kind::ExtraImage, &ClientRunner::sendExtraImage, "", "receive the robot's extra data block and print it (the simulator sends 96 bytes in 3 chunks)"},
    {"wait", Kind::Wait, &ClientRunner::sendWait, ":MS", "pause for MS milliseconds (0 to 600000)"},
    {"manager-port", Kind::ManagerPort, &ClientRunner::sendManagerPort, ":PORT", "management: move the robot channel to PORT (0 to 65535)"},
    {"manager-password", Kind::ManagerPassword, &ClientRunner::sendManagerPassword, ":FILE",
     "management: set the robot password to the first line of FILE"},
    {"manager-limit", Kind::ManagerLimit, &ClientRunner::sendManagerLimit, ":N", "management: allow at most N robot clients (0 to 500)"},
    {"manager-script", Kind::ManagerScript, &ClientRunner::sendManagerScript, ":N:TEXT", "management: replace script N (1 to 6) by TEXT"},
    {"manager-stop", Kind::ManagerStop, &ClientRunner::sendManagerStop, "", "management: stop the robot channel"},
    {"manager-start", Kind::ManagerStart, &ClientRunner::sendManagerStart, "", "management: start the robot channel again"},
    {"joystick", Kind::Joystick, &ClientRunner::sendJoystick, "[:N]",
     "print every change of local joystick N (default 0) until Ctrl-C; must come last"},
    {"image", Kind::Image, &ClientRunner::sendImage, ":RES[:PACKET[:COMPRESSION[:COLOUR]]]",
     "fetch a camera picture into --image-dir as image.bmp or image.jpg. RES is its size: 1 80x60, 3 160x120, "
     "5 320x240, 7 640x480, 8 800x600, 9 1024x768, 16 1280x960, 17 1600x1200. PACKET: bytes per frame (default "
     "2048; 0 or less: the whole picture in one frame). COMPRESSION: 0 a bitmap (default), 1 to 9 a JPEG, from "
     "the best quality to the smallest file. COLOUR: the camera's colour setting 1 to 6 (default 1), passed to "
     "the robot as given"},
    {"detect-image", Kind::DetectImage, &ClientRunner::sendImage, ":RES[:PACKET[:COMPRESSION[:COLOUR]]]",
     "as image, and compared with the image before it in the run (the first image is the reference): prints "
     "the sector that changed most (column and row from 0, from the left and the top), its change and how many "
     "sectors changed; see --detect-levels and --detect-grid"},
    {"zoom", Kind::Zoom, &ClientRunner::transformImage, ":X:Y[:ZOOM]",
     "enlarge region X,Y (from the left and the top) of the last image received: by 4 on a 4 x 4 grid (X and Y 1 "
     "to 4), or by the whole square root of ZOOM (4: by 2, 9: by 3, 16: by 4) on that grid, for pictures it divides; "
     "writes CamOV528Zoom.bmp into --image-dir, which becomes the current image"},
    {"rotate", Kind::Rotate, &ClientRunner::transformImage, ":DEGREES",
     "turn the current image (the last image, or the zoom file after a zoom) by DEGREES (0 to 360, "
     "anticlockwise) into ImageR.bmp in --image-dir"},
};

struct Resolution {
    qint32 code;
    int width;
    int height;
};

// The codes an image request accepts and the picture size each stands for; resolutionSize,
// resolutionList and the zoom check in runProblem all read this table.
constexpr Resolution Resolutions[] = {
    {1, 80, 60}, {3, 160, 120}, {5, 320, 240}, {7, 640, 480},
    {8, 800, 600}, {9, 1024, 768}, {16, 1280, 960}, {17, 1600, 1200},
};

// The control turns a JPEG into a bitmap, which detection, zoom and rotation
// need, only below this resolution code.
constexpr qint32 FirstUnconvertedCode = 8;

// The optional arguments of an image request and their defaults.
constexpr qint32 ImageDefaults[] = {0, 2048, 0, 1};

// Parsing as 64-bit first lets ranges up to INT32_MAX be checked without wrapping: "4294967296"
// parses but fails the range. Empty or non-numeric text fails to parse and gives nullopt.
std::optional<qint32> number(const QString &text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return qint32(value);
}

// Gives, for example: servo-pos: PORT must be a whole number from -32768 to 32767, not "x".
QString rangeMessage(const QString &request, const QString &what, qint64 min, qint64 max, const QString &given)
{
    return QStringLiteral("%1: %2 must be a whole number from %3 to %4, not \"%5\"")
        .arg(request, what).arg(min).arg(max).arg(given);
}

// The signed 16-bit range, used for ports, channels, speeds, boards and RES.
constexpr qint64 Min16 = -32768;
constexpr qint64 Max16 = 32767;
// A servo position: one byte on the robot.
constexpr qint64 MaxPosition = 255;

} // namespace

// True for the kinds that read something back: the device table, a servo position, a sensor, the
// extra data block and pictures.
bool Request::expectsReply() const
{
    return kind == Kind::Settings || kind == Kind::ServoPosition || kind == Kind::Sensor || kind == Kind::ExtraImage
        || kind == Kind::Image || kind == Kind::DetectImage;
}

bool Request::usesManager() const
{
    switch (kind) {
    case Kind::ManagerPort:
    case Kind::ManagerPassword:
    case Kind::ManagerLimit:
    case Kind::ManagerScript:
    case Kind::ManagerStop:
    case Kind::ManagerStart:
        return true;
    default:
        return false;
    }
}

// Only management requests, joystick and wait are excluded, so zoom and rotate also count as robot
// requests here.
bool Request::usesRobot() const
{
    return !usesManager() && kind != Kind::Joystick && kind != Kind::Wait;
}

// Returns either a checked Request or a message for the user. The name is the text before the
// first colon, and argument keeps the whole input for later messages. The checks run in this
// order: name, argument count, then each argument's range, and the first failure ends parsing.
std::variant<Request, QString> parseRequest(const QString &argument)
{
    const QString name = argument.section(QLatin1Char(':'), 0, 0);
    const Form *form = nullptr;
    for (const Form &s : Forms) {
        if (name == QLatin1String(s.name))
            form = &s;
    }
    if (!form)
        return QStringLiteral("unknown request \"%1\"").arg(name);

    Request request;
    request.kind = form->kind;
    request.handler = form->handler;
    request.name = name;
    request.argument = argument;

    // The joystick's number may be left out.
    if (form->kind == Kind::Joystick) {
        // Joystick is handled on its own because its single argument is optional, which the count
        // rule below cannot express.
        const QStringList parts = argument.split(QLatin1Char(':'));
        if (parts.size() > 2)
            return QStringLiteral("joystick takes the form joystick or joystick:N");
        // Without :N the number is 0; "joystick:" gives an empty part, which number rejects.
        const std::optional<qint32> id = parts.size() == 2 ? number(parts[1], 0, 255) : std::optional<qint32>(0);
        if (!id)
            return rangeMessage(name, QStringLiteral("N"), 0, 255, parts.value(1));
        request.numbers.append(*id);
        return request;
    }

    // extra-update and manager-script keep everything after their number as
    // text, colons included.
    const bool takesText = form->kind == Kind::ExtraUpdate || form->kind == Kind::ManagerScript;
    // For a text form, args always has two items: the number and everything after the second
    // colon, so "extra-update:3:a:b" gives {"3", "a:b"}. manager-password keeps everything after
    // the first colon as one name. Other forms split on every colon and drop the name.
    const QStringList args = takesText
        ? QStringList{argument.section(QLatin1Char(':'), 1, 1), argument.section(QLatin1Char(':'), 2)}
        : form->kind == Kind::ManagerPassword && argument.contains(QLatin1Char(':'))
        ? QStringList{argument.section(QLatin1Char(':'), 1)} // a file name may hold colons
        : argument.split(QLatin1Char(':')).mid(1);
    // The expected count is the number of colons in the pattern, e.g. 2 for ":PORT:POSITION".
    // Image forms read it as a maximum of 4, and zoom uses its own rule of 2 or 3.
    const qsizetype wanted = QString::fromLatin1(form->arguments).count(QLatin1Char(':'));
    const bool hasArguments = argument.contains(QLatin1Char(':'));
    // A text form always yields two args, so missing text shows only in the colon count:
    // "manager-script:3" is refused, while "manager-script:3:" passes with empty text.
    const bool textMissing = takesText && argument.count(QLatin1Char(':')) < 2;
    const bool image = form->kind == Kind::Image || form->kind == Kind::DetectImage;
    const bool countWrong = image ? args.isEmpty() || args.size() > wanted
        : form->kind == Kind::Zoom ? args.size() < 2 || args.size() > 3
                                   : args.size() != wanted;
    // The message repeats the pattern, e.g. "move takes the form move:PORT:POSITION".
    if (countWrong || (wanted == 0 && hasArguments) || textMissing)
        return QStringLiteral("%1 takes the form %1%2").arg(name, QLatin1String(form->arguments));

    // Reads the argument at i into request.numbers, within min..max.
    const auto take = [&](int i, const QString &what, qint64 min, qint64 max) -> std::optional<QString> {
        const std::optional<qint32> value = number(args[i], min, max);
        if (!value)
            return rangeMessage(name, what, min, max, args[i]);
        request.numbers.append(*value);
        return std::nullopt;
    };

    // Holds the first range failure; each chained take below runs only if the one before it left
    // this empty.
    std::optional<QString> error;
    switch (form->kind) {
    // These kinds take no arguments, or, for joystick, were finished above.
    case Kind::Settings:
    case Kind::StopScript:
    case Kind::StopExtScript:
    case Kind::ExtraImage:
    case Kind::ManagerStop:
    case Kind::ManagerStart:
    case Kind::Joystick:
        break;
    case Kind::ManagerPort:
        error = take(0, QStringLiteral("PORT"), 0, 65535);
        break;
    case Kind::ManagerLimit:
        error = take(0, QStringLiteral("N"), 0, 500);
        break;
    case Kind::ManagerScript:
        error = take(0, QStringLiteral("N"), 1, 6);
        // The script text is passed on as UTF-8 bytes and may be empty.
        request.text = args[1].toUtf8();
        break;
    case Kind::ManagerPassword:
        // "manager-password:" passes the count check with one empty item, so an empty file name is
        // refused here.
        if (args[0].isEmpty())
            return QStringLiteral("manager-password takes the form manager-password:FILE");
        request.file = args[0];
        break;
    case Kind::ServoPosition:
    case Kind::Sensor:
        error = take(0, QStringLiteral("PORT"), Min16, Max16);
        break;
    case Kind::SwitchOn:
    case Kind::SwitchOff:
        // Switch ports are 0 to 128, narrower than the 16-bit ports of servos and sensors.
        error = take(0, QStringLiteral("PORT"), 0, 128);
        break;
    case Kind::Move:
        if (!(error = take(0, QStringLiteral("PORT"), Min16, Max16)))
            error = take(1, QStringLiteral("POSITION"), 0, MaxPosition);
        break;
    case Kind::Speed:
        if (!(error = take(0, QStringLiteral("PORT"), Min16, Max16)))
            error = take(1, QStringLiteral("SPEED"), Min16, Max16);
        break;
    case Kind::RunScript:
        error = take(0, QStringLiteral("N"), 11, 266);
        break;
    case Kind::RunExtScript:
        error = take(0, QStringLiteral("N"), 270, 275);
        break;
    case Kind::ExtraOutput:
        if (!(error = take(0, QStringLiteral("CHANNEL"), Min16, Max16)))
            error = take(1, QStringLiteral("VALUE"), INT32_MIN, INT32_MAX);
        break;
    case Kind::ExtraUpdate:
        error = take(0, QStringLiteral("CHANNEL"), Min16, Max16);
        request.text = args[1].toUtf8();
        break;
    case Kind::Wait:
        error = take(0, QStringLiteral("MS"), 0, 600000);
        break;
    case Kind::Zoom:
        // X and Y are only limited to 1..4 here; whether they fit the actual grid is checked in
        // runProblem, because the factor depends on the optional ZOOM (2 to 16).
        if (!(error = take(0, QStringLiteral("X"), 1, 4)) && !(error = take(1, QStringLiteral("Y"), 1, 4))
            && args.size() == 3)
            error = take(2, QStringLiteral("ZOOM"), 2, 16);
        break;
    case Kind::Rotate:
        error = take(0, QStringLiteral("DEGREES"), 0, 360);
        break;
    case Kind::Image:
    // Missing optional arguments come from ImageDefaults, so on success numbers always holds RES,
    // PACKET, COMPRESSION and COLOUR; "image:5" gives {5, 2048, 0, 1}. RES itself is required,
    // because an empty argument list is refused above.
    case Kind::DetectImage: {
        static const char *const Names[] = {"RES", "PACKET", "COMPRESSION", "COLOUR"};
        static constexpr qint64 Min[] = {Min16, INT32_MIN, 0, 1};
        static constexpr qint64 Max[] = {Max16, INT32_MAX, 9, 6};
        for (int i = 0; i < 4 && !error; ++i) {
            if (i < args.size())
                error = take(i, QLatin1String(Names[i]), Min[i], Max[i]);
            else
                request.numbers.append(ImageDefaults[i]);
        }
        // RES first passes the 16-bit range and then must be one of the codes in Resolutions; for
        // example, 2 is refused here.
        if (!error && resolutionSize(request.numbers[0]).isEmpty())
            return QStringLiteral("%1: RES %2 is not a resolution code; the codes are %3")
                .arg(name).arg(request.numbers[0]).arg(resolutionList());
        // Detection needs a bitmap, so a JPEG is allowed only below code 8: detect-image:7:2048:3
        // passes, while detect-image:8:2048:3 is refused.
        if (!error && form->kind == Kind::DetectImage && request.numbers[2] != 0
            && request.numbers[0] >= FirstUnconvertedCode)
            return QStringLiteral("%1: a JPEG is turned into the bitmap that detection needs only up to 640x480 "
                                  "(RES 1 to 7); ask for a bitmap (COMPRESSION 0) at RES %2")
                .arg(name).arg(request.numbers[0]);
        break;
    }
    case Kind::MultiMove: {
        // numbers gets BOARD, FIRST and then each position. An empty item, as in "1,,2" or a
        // trailing colon with nothing after it, fails the number check.
        if ((error = take(0, QStringLiteral("BOARD"), Min16, Max16)) || (error = take(1, QStringLiteral("FIRST"), Min16, Max16)))
            break;
        const QStringList positions = args[2].split(QLatin1Char(','));
        if (positions.size() > 12)
            return QStringLiteral("multi-move: at most 12 positions, not %1").arg(positions.size());
        for (const QString &p : positions) {
            const std::optional<qint32> value = number(p, 0, MaxPosition);
            if (!value)
                return rangeMessage(name, QStringLiteral("each position"), 0, MaxPosition, p);
            request.numbers.append(*value);
        }
        break;
    }
    case Kind::UpdateSettings: {
        // Each device adds three numbers (PORT, BOARD, TYPE), so numbers holds three per device.
        // TYPE also accepts servo, switch or sensor in any case, as 0, 1 and 2, so "5/0/Switch"
        // gives 5, 0, 1.
        const QStringList devices = args[0].split(QLatin1Char(','));
        if (devices.size() > 24)
            return QStringLiteral("update-settings: at most 24 devices, not %1").arg(devices.size());
        for (const QString &device : devices) {
            const QStringList parts = device.split(QLatin1Char('/'));
            if (parts.size() != 3)
                return QStringLiteral("update-settings: \"%1\" is not PORT/BOARD/TYPE").arg(device);
            for (int i = 0; i < 3; ++i) {
                static const char *const Names[] = {"servo", "switch", "sensor"};
                std::optional<qint32> value;
                // The name lookup runs only for the third part (i == 2); for PORT and BOARD, value
                // stays empty and the part is parsed as a number.
                for (int t = 0; i == 2 && t < 3; ++t) {
                    if (parts[2].compare(QLatin1String(Names[t]), Qt::CaseInsensitive) == 0)
                        value = t;
                }
                if (!value)
                    value = number(parts[i], 0, 255);
                // The field's name is taken by index from "PORT BOARD TYPE", so the message names
                // the part that failed.
                if (!value)
                    return QStringLiteral("update-settings: in \"%1\", %2 must be %3")
                        .arg(device, QStringLiteral("PORT BOARD TYPE").section(QLatin1Char(' '), i, i),
                             i == 2 ? QStringLiteral("servo, switch, sensor or 0 to 255")
                                    : QStringLiteral("a number from 0 to 255"));
                request.numbers.append(*value);
            }
        }
        break;
    }
    }
    // Only range failures from take arrive here; every other error has already returned directly.
    if (error)
        return *error;
    return request;
}

// An unknown code gives a default QSize, which is empty; parseRequest treats that as a bad RES.
QSize resolutionSize(qint32 code)
{
    for (const Resolution &r : Resolutions) {
        if (r.code == code)
            return QSize(r.width, r.height);
    }
    return {};
}

// Gives "1 80x60, 3 160x120, ..." in table order, for error messages.
QString resolutionList()
{
    QStringList codes;
    for (const Resolution &r : Resolutions)
        codes.append(QStringLiteral("%1 %2x%3").arg(r.code).arg(r.width).arg(r.height));
    return codes.join(QLatin1String(", "));
}

// Without ZOOM the factor is 4. Otherwise it is the whole square root of ZOOM, at least 2: 9 and
// 10 give 3, 16 gives 4, and 2 and 3 round down to 1 and are raised to 2.
qint32 zoomFactor(const Request &zoom)
{
    if (zoom.numbers.size() < 3)
        return 4;
    return std::max<qint32>(2, qint32(std::sqrt(double(zoom.numbers[2]))));
}

// Returns the message for the first problem in the run, or an empty string if there is none. Each
// zoom or rotate is checked against the last image or detect-image request before it.
QString runProblem(const QList<Request> &requests)
{
    const Request *image = nullptr; // the last image request before
    for (const Request &r : requests) {
        // The image pointer is updated before the zoom and rotate test, so a later image request
        // replaces the reference for the requests after it.
        if (r.kind == Kind::Image || r.kind == Kind::DetectImage)
            image = &r;
        if (r.kind != Kind::Zoom && r.kind != Kind::Rotate)
            continue;
        if (!image)
            return QStringLiteral("%1: there is no image to work on; an image or detect-image request must come "
                                  "before it in the same run").arg(r.argument);
        // Zoom and rotate need a bitmap, so a JPEG (COMPRESSION not 0) is usable only at codes
        // below 8.
        const qint32 code = image->numbers[0];
        if (image->numbers[2] != 0 && code >= FirstUnconvertedCode)
            return QStringLiteral("%1 works on a bitmap, and a JPEG is turned into one only up to 640x480 (RES 1 to 7); "
                                  "ask for %2 with COMPRESSION 0").arg(r.argument, image->argument);
        if (r.kind != Kind::Zoom)
            continue;
        const qint32 f = zoomFactor(r);
        // X and Y must lie on the grid: with ZOOM 9 the factor is 3, so zoom:4:1:9 is refused.
        if (r.numbers[0] > f || r.numbers[1] > f)
            return QStringLiteral("%1: zooming by %2 divides the picture into %2 x %2 regions, so X and Y run from 1 to %2")
                .arg(r.argument).arg(f);
        const QSize size = resolutionSize(code);
        // The factor must divide both sides. At RES 1 (80x60) a factor of 3 fails because 80 % 3
        // is 2, and the message then offers 4 (by 2) and 16 (by 4).
        if (size.width() % f != 0 || size.height() % f != 0) {
            QStringList fitting;
            for (qint32 g = 2; g <= 4; ++g) {
                if (size.width() % g == 0 && size.height() % g == 0)
                    fitting.append(QStringLiteral("%1 (by %2)").arg(g * g).arg(g));
            }
            return QStringLiteral("%1: zooming by %2 needs a picture whose width and height it divides, and %3x%4 is "
                                  "not one; ZOOM values that fit it: %5")
                .arg(r.argument).arg(f).arg(size.width()).arg(size.height()).arg(fitting.join(QLatin1String(", ")));
        }
    }
    return {};
}

// Pairs each form, e.g. "move:PORT:POSITION", with its help text, in table order.
QList<std::pair<QString, QString>> requestForms()
{
    QList<std::pair<QString, QString>> forms;
    for (const Form &s : Forms)
        forms.append({QLatin1String(s.name) + QLatin1String(s.arguments), QString::fromLatin1(s.help)});
    return forms;
}

// With the two-space indent, "  settings" is 10 characters, so its text starts on the same line at
// column 30. "  update-settings:PORT/BOARD/TYPE,..." is 37, so it stands alone and its text starts
// on the next line.
QString requestHelp()
{
    // A table: the form in the first column, its text wrapped in the second;
    // a form too long for its column has its text start on the next line.
    constexpr int Indent = 2;
    constexpr int TextColumn = 30;
    constexpr int Width = 79;
    QString text;
    for (const Form &s : Forms) {
        const QString form = QLatin1String(s.name) + QLatin1String(s.arguments);
        QString line = QString(Indent, QLatin1Char(' ')) + form;
        // The +2 keeps at least two spaces between a form and its text, so a line of 29 characters
        // or more goes alone.
        if (line.size() + 2 > TextColumn) {
            text += line + QLatin1Char('\n');
            line.clear();
        }
        for (const QString &word : QString::fromLatin1(s.help).split(QLatin1Char(' '))) {
            // Wraps only once the line has reached the text column, so the first word always joins
            // the current line. A cleared line is padded to column 30 before its first word. A
            // single word may still run past column 79.
            if (line.size() >= TextColumn && line.size() + 1 + word.size() > Width) {
                text += line + QLatin1Char('\n');
                line.clear();
            }
            if (line.size() < TextColumn)
                line = line.leftJustified(TextColumn) + word;
            else
                line += QLatin1Char(' ') + word;
        }
        text += line + QLatin1Char('\n');
    }
    return text;
}

} // namespace robotcli
