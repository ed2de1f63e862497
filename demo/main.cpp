// vantry: the Client Demo window, driving a robot server through Tarvex.

#include "buttonscript.h"
#include "demooptions.h"
#include "form1.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantry"));

    QCommandLineParser parser;
    vantry::addDemoOptions(parser);
    // process() exits on its own for the option errors it detects.
    parser.process(app);
    const auto options =
        vantry::readDemoOptions(parser, QProcessEnvironment::systemEnvironment(), vantry::defaultSettingsFile());
    // readDemoOptions yields either a DemoOptions or an error text; both an option error and a bad
    // script step end with exit code 2 before any window appears.
    if (const QString *error = std::get_if<QString>(&options)) {
        std::fprintf(stderr, "vantry: %s (see vantry --help)\n", qPrintable(*error));
        return 2;
    }

    const vantry::DemoOptions &demo = std::get<vantry::DemoOptions>(options);
    vantry::Form1 form(demo);
    // The script needs the form to exist and is checked before show, so an invalid step never
    // opens the window; it starts only after the form is visible.
    vantry::ButtonScript script(&form, demo.script, demo.scriptIntervalMs);
    if (const QStringList invalid = script.invalidSteps(); !invalid.isEmpty()) {
        std::fprintf(stderr, "vantry: --script: no such control or value: %s\n",
                     qPrintable(invalid.join(QLatin1Char(','))));
        return 2;
    }
    form.show();
    script.start();
    return app.exec();
}
