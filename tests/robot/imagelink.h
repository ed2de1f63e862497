#pragma once

// A validated Tarvex over loopback to a scripted robot server, with its
// images in a folder of its own, for the tests of camera images.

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

// One validated control, its images in a folder of their own.
class ImageLink
{
public:
    [[nodiscard]] bool validate()
    {
        tarvex->setImageFilePath(dir.path());
        tarvex->setRemotePort(server.port());
        tarvex->TCPConnect();
        if (!QTest::qWaitFor([this] { return tarvex->linkState() == 2; }))
            return false;
        server.clearReceived();
        events.clear();
        return true;
    }

    // Sends the chunks, one write each, and waits until the control took them all.
    [[nodiscard]] bool deliver(const QList<QByteArray> &chunks)
    {
        qsizetype total = 0;
        for (const QByteArray &chunk : chunks) {
            server.send(chunk);
            total += chunk.size();
        }
        return QTest::qWaitFor([&] {
            qsizetype seen = 0;
            for (const QList<QVariant> &args : std::as_const(arrivals))
                seen += args.at(0).toByteArray().size();
            return seen >= total;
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
        if (!deliver(framesOf(content, kind, packet)))
            return false;
        return QTest::qWaitFor([&] { return events.count("ImageFileReceived") > before; });
    }

    QString path(const QString &name) const { return dir.path() + u'/' + name; }

    QTemporaryDir dir;
    ScriptedRobotServer server;
    std::unique_ptr<Tarvex> tarvex = std::make_unique<Tarvex>();
    QSignalSpy arrivals{tarvex->Kelvane11(), &Kelvane::sDataArrived};
    SignalSpies events{tarvex.get()};
};

} // namespace robotlink::test
