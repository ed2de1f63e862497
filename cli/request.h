#pragma once

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <utility>
#include <variant>

namespace robotcli {

class ClientRunner;

// One request of the command line, in the order given.
struct Request {
    // What carries the request out, named by the request table.
    using Handler = void (ClientRunner::*)(const Request &);

    enum class Kind {
        Settings, ServoPosition, Sensor, SwitchOn, SwitchOff, Move, Speed, MultiMove,
        RunScript, RunExtScript, StopScript, StopExtScript, UpdateSettings,
        ExtraOutput, ExtraUpdate, ExtraImage, Wait, Image, DetectImage,
        // Operations on the last image received.
        Zoom, Rotate,
        // Management channel.
        ManagerPort, ManagerPassword, ManagerLimit, ManagerScript, ManagerStop, ManagerStart,
        // Local joystick; prints its changes until interrupted.
        Joystick
    };

    Kind kind = Kind::Settings;
    QString name;          // the request's word, e.g. "servo-pos"
    QString argument;      // as written, e.g. "servo-pos:3"
    QList<qint32> numbers; // its numbers, in the order written (image: all four, defaults filled in)
    QByteArray text;       // the text of extra-update and manager-script
    QString file;          // the file of manager-password
    Handler handler = nullptr;

    // A reply comes back for this request (the others are only sent).
    bool expectsReply() const;
    // Goes over the management channel, or over the robot channel.
    bool usesManager() const;
    bool usesRobot() const;
};

// The picture size of a camera resolution code; an empty size for a code
// the camera does not know.
QSize resolutionSize(qint32 code);

// The codes and their sizes, e.g. "1 80x60, 3 160x120, ...".
QString resolutionList();

// Parses "name" or "name:arg:arg..."; gives the request or a message that
// says what is wrong with the argument.
std::variant<Request, QString> parseRequest(const QString &argument);

// What makes the run as a whole impossible, before anything is sent: a zoom
// or rotation with no image before it, on a JPEG the control does not turn
// into a bitmap, or a zoom whose region or factor the picture does not fit.
// Empty when the run can go ahead.
QString runProblem(const QList<Request> &requests);

// What a zoom request enlarges by: 4 for zoom:X:Y, the whole square root of
// ZOOM (at least 2) for zoom:X:Y:ZOOM.
qint32 zoomFactor(const Request &zoom);

// Each request's form and text, in the order of the help, for the manual.
QList<std::pair<QString, QString>> requestForms();

// The table of requests, for --help.
QString requestHelp();

} // namespace robotcli
