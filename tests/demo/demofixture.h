#pragma once

// The demo window against the robot simulator, both in this process on
// loopback port 0, with its images in a folder of their own.

#include "demooptions.h"
#include "form1.h"
#include "inprocesssimulator.h"
#include "syntheticcamera.h"

#include <robotlink/tarvex.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace vantry::test {

inline robotsim::ServerSettings simulatorSettings(bool robotSecured = false)
{
    robotsim::ServerSettings s;
    s.robotPort = 0;
    s.managerPort = 0;
    s.robotSecured = robotSecured;
    s.robotPassword = "Zq-robot-word";
    s.managerPassword = "Zq-manager-word";
    // Server and window share this thread's event loop, which a waiting test
    // runs in steps of about 10 ms: messages paced closer would merge.
    s.pacingMs = 40;
    return s;
}

struct DemoFixture {
    explicit DemoFixture(const robotsim::ServerSettings &settings = simulatorSettings())
        : simulator(settings)
    {
        server->setCamera(&camera);
        DemoOptions options;
        options.port = server->robotPort();
        options.managerPort = server->managerPort();
        options.password = QString::fromLatin1(settings.robotPassword);
        options.managerPassword = QString::fromLatin1(settings.managerPassword);
        options.imageDir = images.path();
        form = std::make_unique<Form1>(options);
        form->show();
    }

    QAbstractButton *button(const char *name) const
    {
        return form->findChild<QAbstractButton *>(QLatin1String(name));
    }
    // What text box N holds, an entry or a display.
    QString shown(int number) const
    {
        const QObject *box = form->findChild<QWidget *>(QStringLiteral("Text%1").arg(number));
        return box ? box->property("text").toString() : QStringLiteral("<no Text%1>").arg(number);
    }
    // A text box a person types into.
    QLineEdit *entry(int number) const
    {
        return form->findChild<QLineEdit *>(QStringLiteral("Text%1").arg(number));
    }
    void click(const char *name) const
    {
        QAbstractButton *b = button(name);
        QVERIFY2(b, name);
        b->click();
    }
    // Connect, then wait for the password exchange.
    bool connectRobot() const
    {
        click("Command4");
        return QTest::qWaitFor([this] { return shown(8) == QLatin1String("Password Verified"); }, 5000);
    }

    QTemporaryDir images;
    robotlink::test::InProcessSimulator simulator;
    robotsim::RobotServer *server = simulator.server();
    const bool started = simulator.started();
    robotsim::SyntheticCamera camera{server->model()};
    std::unique_ptr<Form1> form;
};

} // namespace vantry::test
