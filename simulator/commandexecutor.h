#pragma once

#include "robotmodel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <array>
#include <deque>

namespace robotsim {

class CameraSource;

// What one robot command did.
struct Outcome {
    QByteArray reply;               // sent at once; empty when the command has no answer
    QList<QByteArray> pacedReplies; // sent one by one with a pause, each its own message
    // Frames of a camera picture: a pause apart on a secured channel, which
    // needs each message alone; back to back on a plain one, as fast as the
    // socket takes them.
    QList<QByteArray> streamedReplies;
    QString log;                    // one line for the log
    bool malformed = false;
};

// Carries out the robot commands on the model: settings, servos, switches,
// sensors, scripts and the extra commands.
class CommandExecutor
{
public:
    static constexpr int ScriptSlots = 6;
    static constexpr int ExtraImageChunk = 32;

    enum class Origin { Client, Script };

    explicit CommandExecutor(RobotModel &model);

    void setCamera(CameraSource *camera) { m_camera = camera; }

    // body: the text between "rr1-" and "-ss1".
    Outcome execute(QByteArrayView body, Origin origin = Origin::Client);

    // The six stored scripts that commands 270 to 275 run: robot commands one
    // after the other, one per step of the script timer.
    void setScript(int slot, const QByteArray &text);
    QByteArray script(int slot) const;
    bool scriptRunning() const { return !m_runningScript.empty(); }
    // Runs the next command of the running script; an empty text when none is left.
    QString stepScript();

    // The picture that command 32 sends back, in "rr1-" ... "ss1-" chunks.
    static QByteArray extraImage();
    static QList<QByteArray> extraImageChunks(QByteArrayView data);

private:
    Outcome portCommand(int port, QByteArrayView b, QByteArrayView c);
    Outcome scriptCommand(int code, Origin origin);
    Outcome settingsUpdate(QByteArrayView payload);
    Outcome multiMove(QByteArrayView b);
    Outcome imageRequest(QByteArrayView parameters, bool reset, Origin origin);

    RobotModel &m_model;
    CameraSource *m_camera = nullptr;
    std::array<QByteArray, ScriptSlots> m_scripts;
    std::deque<QByteArray> m_runningScript;
    int m_runningSlot = 0;
};

QByteArray portReply(int port, int value);

} // namespace robotsim
