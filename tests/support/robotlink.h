#pragma once

// One Tarvex connected over loopback to one ScriptedRobotServer, with spies
// on its events, shared by the suites that drive the control over loopback.

#include "imageframes.h"
#include "kelvane.h"
#include "scriptedrobotserver.h"
#include "signalspies.h"
#include "tarvex.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// One control connected to one scripted server.
class RobotLink
{
public:
    struct Options {
        bool imageFolder = false; // images into a temporary folder of their own
        bool autoReconnect = false;
        double reconnectTimeScale = 1.0; // with autoReconnect
    };

    RobotLink() = default;
    explicit RobotLink(const Options &options)
    {
        if (options.imageFolder)
            tarvex->setImageFilePath(dir.path());
        if (options.autoReconnect) {
            tarvex->setAutoReconnect(true);
            tarvex->setReconnectTimeScale(options.reconnectTimeScale);
        }
    }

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

    // Sends the parts, one write each, and waits until the control has handled
    // their bytes, however the network cut or merged them. Only arrivals after
    // this call count, so an earlier delivery cannot stand in for this one.
    [[nodiscard]] bool deliverAll(const QList<QByteArray> &parts)
    {
        qsizetype next = chunks.count();
        const QByteArray expected = parts.join();
        for (const QByteArray &part : parts)
            server.send(part);
        QByteArray since;
        return QTest::qWaitFor([&] {
            for (; next < chunks.count(); ++next)
                since += chunks.at(next).at(0).toByteArray();
            return since.contains(expected);
        });
    }

    // Requests an image (or a detection image) of resolution code 3, serves
    // content in frames of packet bytes and waits until it is reported received.
    [[nodiscard]] bool fetch(const QByteArray &content, int kind, bool detection = false, qsizetype packet = 4096)
    {
        const qsizetype before = events.count("ImageFileReceived");
        if (detection)
            tarvex->DetectCameraImage(3, qint32(packet), 0, 1);
        else
            tarvex->RequestImage(3, qint32(packet), 0, 1);
        if (!deliverAll(robotlink::test::framesOf(content, kind, packet)))
            return false;
        return QTest::qWaitFor([&] { return events.count("ImageFileReceived") > before; });
    }

    QString path(const QString &name) const { return dir.path() + u'/' + name; }

    QTemporaryDir dir;
    ScriptedRobotServer server;
    std::unique_ptr<Tarvex> tarvex = std::make_unique<Tarvex>();
    // Connected after the control's own handler, so a count that moved means
    // the control has finished with that chunk.
    QSignalSpy chunks{tarvex->Kelvane11(), &Kelvane::sDataArrived};
    SignalSpies events{tarvex.get()};
};

// A link whose images go into a temporary folder of their own.
inline const RobotLink::Options ImageFolder{.imageFolder = true};

inline QString dataArrived(const QByteArray &shown)
{
    return QStringLiteral("DataArrived([%1])").arg(QString::fromLatin1(shown));
}

namespace robotlink::test {

inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The image events of a log: without DataArrived, whose chunks depend on how
// the network cut the stream, and without the property changes of the setup.
inline QStringList imageEvents(const QStringList &log)
{
    QStringList out;
    for (const QString &line : log) {
        if (!line.startsWith(QStringLiteral("DataArrived")) && !line.startsWith(QStringLiteral("propertyChanged")))
            out << line;
    }
    return out;
}

} // namespace robotlink::test
