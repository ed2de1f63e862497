// vantry: the Client Demo window, driving a robot server through Tarvex.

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
    parser.process(app);
    const auto options =
        vantry::readDemoOptions(parser, QProcessEnvironment::systemEnvironment(), vantry::defaultSettingsFile());
    if (const QString *error = std::get_if<QString>(&options)) {
        std::fprintf(stderr, "vantry: %s (see vantry --help)\n", qPrintable(*error));
        return 2;
    }

    vantry::Form1 form(std::get<vantry::DemoOptions>(options));
    form.show();
    return app.exec();
}
