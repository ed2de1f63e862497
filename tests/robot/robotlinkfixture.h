#pragma once

// One Tarvex connected to one ScriptedRobotServer, with spies on its events,
// shared by the suites that drive the control over loopback.

#include "kelvane.h"
#include "scriptedrobotserver.h"
#include "signalspies.h"
#include "tarvex.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// One control connected to one scripted server.
class RobotLink
{
public:
    RobotLink() = default;

    void connectToServer()
    {
        tarvex->setRemotePort(server.port());
        tarvex->TCPConnect();
    }

    // Connects, answers "sendchkpass" and waits for the verdict "readytogo".
    [[nodiscard]] bool validate()
    {
        connectToServer();
        return QTest::qWaitFor([this] { return tarvex->linkState() == 2; });
    }

    // Validates, then forgets what the setup sent and raised.
    [[nodiscard]] bool validateAndReset()
    {
        if (!validate())
            return false;
        server.clearReceived();
        events.clear();
        return true;
    }

    // Sends one chunk and waits until the control has handled it, as one chunk.
    [[nodiscard]] bool deliver(const QByteArray &chunk)
    {
        const qsizetype before = chunks.count();
        server.send(chunk);
        if (!QTest::qWaitFor([&] { return chunks.count() > before; }))
            return false;
        return chunks.count() == before + 1 && chunks.last().at(0).toByteArray() == chunk;
    }

    ScriptedRobotServer server;
    std::unique_ptr<Tarvex> tarvex = std::make_unique<Tarvex>();
    // Connected after the control's own handler, so a count that moved means
    // the control has finished with that chunk.
    QSignalSpy chunks{tarvex->Kelvane11(), &Kelvane::sDataArrived};
    SignalSpies events{tarvex.get()};
};

inline QString dataArrived(const QByteArray &shown)
{
    return QStringLiteral("DataArrived([%1])").arg(QString::fromLatin1(shown));
}
