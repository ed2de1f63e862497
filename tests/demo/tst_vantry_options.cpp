// The demo's settings: command-line options and password variables over the
// factory values, and what the window keeps between runs in its INI file.

#include "demooptions.h"
#include "form1.h"
#include "statusline.h"

#include <robotlink/tarvex.h>

#include <QCheckBox>
#include <QCommandLineParser>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace vantry;

namespace {

// Used only as the default settings path handed to readDemoOptions; no test here opens a form with
// it.
const QString DefaultFile = QStringLiteral("/home/someone/.config/vantry/vantry.ini");

// The program name is put first, as the parser expects in argv[0]. A parse failure returns the
// parser's error text. Each environment entry is split at its first '=', so "A=b=c" sets A to
// "b=c", and "ROBOT_PASSWORD=" sets an empty value.
std::variant<DemoOptions, QString> parse(const QStringList &args, const QStringList &environment)
{
    QCommandLineParser parser;
    addDemoOptions(parser);
    if (!parser.parse(QStringList{QStringLiteral("vantry")} + args))
        return parser.errorText();
    QProcessEnvironment env;
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    return readDemoOptions(parser, env, DefaultFile);
}

// Returns only the permission bits (0600 is owner read and write), or -1 when the file cannot be
// examined.
int fileMode(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

} // namespace

class tst_VantryOptions : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void script();
    void badOptions_data();
    void badOptions();
    void windowAndControlKeptBetweenRuns();
    void noSettingsStartsClean();
    void unreadableEntryIsReported();
};

void tst_VantryOptions::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("managerPort");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("managerPassword");
    QTest::addColumn<QString>("settingsFile");

    // With nothing given, the factory values apply: host, both ports, both passwords and the
    // default settings path.
    QTest::newRow("factory values") << QStringList{} << QStringList{} << "127.0.0.1" << 4455 << 4456 << "kiwi1"
                                    << "kiwi" << DefaultFile;
    QTest::newRow("options") << QStringList{"--host", "::1", "--port", "5000", "--manager-port", "5001"}
                             << QStringList{} << "::1" << 5000 << 5001 << "kiwi1" << "kiwi" << DefaultFile;
    QTest::newRow("robot-cli's variables")
        << QStringList{} << QStringList{"ROBOT_PASSWORD=r-secret", "ROBOT_MANAGER_PASSWORD=m-secret"} << "127.0.0.1"
        << 4455 << 4456 << "r-secret" << "m-secret" << DefaultFile;
    // A variable that is set but empty gives an empty password; it does not fall back to the
    // factory one.
    QTest::newRow("empty variable is a password") << QStringList{} << QStringList{"ROBOT_PASSWORD="} << "127.0.0.1"
                                                  << 4455 << 4456 << "" << "kiwi" << DefaultFile;
    QTest::newRow("other file") << QStringList{"--settings", "/tmp/x.ini"} << QStringList{} << "127.0.0.1" << 4455
                                << 4456 << "kiwi1" << "kiwi" << "/tmp/x.ini";
    // --no-settings leaves the settings path empty.
    QTest::newRow("no settings") << QStringList{"--no-settings"} << QStringList{} << "127.0.0.1" << 4455 << 4456
                                 << "kiwi1" << "kiwi" << "";
}

void tst_VantryOptions::script()
{
    // A double comma yields an empty step, kept in place as a pause.
    const auto given = parse({"--script", "Check4,,Combo2=7,Command4", "--script-interval", "250"}, {});
    QVERIFY(std::holds_alternative<DemoOptions>(given));
    QCOMPARE(std::get<DemoOptions>(given).script, (QStringList{"Check4", "", "Combo2=7", "Command4"}));
    QCOMPARE(std::get<DemoOptions>(given).scriptIntervalMs, 250);

    const auto none = parse({}, {});
    QVERIFY(std::get<DemoOptions>(none).script.isEmpty());
    // Without --script-interval, steps are 1000 ms apart.
    QCOMPARE(std::get<DemoOptions>(none).scriptIntervalMs, 1000);
}

void tst_VantryOptions::options()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, environment);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, managerPort);
    QFETCH(QString, password);
    QFETCH(QString, managerPassword);
    QFETCH(QString, settingsFile);

    const auto result = parse(args, environment);
    // A parse error fails the row and prints the parser's message.
    if (const QString *error = std::get_if<QString>(&result))
        QFAIL(qPrintable(*error));
    const DemoOptions o = std::get<DemoOptions>(result);
    QCOMPARE(o.host, host);
    QCOMPARE(o.port, port);
    QCOMPARE(o.managerPort, managerPort);
    QCOMPARE(o.password, password);
    QCOMPARE(o.managerPassword, managerPassword);
    QCOMPARE(o.settingsFile, settingsFile);
}

void tst_VantryOptions::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // Ports must lie from 1 to 65535, so 0 and 65536 are both refused with the same wording.
    QTest::newRow("port 0") << QStringList{"--port", "0"} << "--port: \"0\" is not a port from 1 to 65535";
    QTest::newRow("port too large") << QStringList{"--port", "65536"} << "--port: \"65536\" is not a port from 1 to 65535";
    QTest::newRow("manager port text") << QStringList{"--manager-port", "x"}
                                       << "--manager-port: \"x\" is not a port from 1 to 65535";
    // A host of only spaces counts as no address.
    QTest::newRow("empty host") << QStringList{"--host", " "} << "--host: an address is needed";
    QTest::newRow("negative interval") << QStringList{"--script-interval", "-5"}
                                       << "--script-interval: \"-5\" is not a number of milliseconds from 0 to 600000";
    QTest::newRow("both settings options") << QStringList{"--settings", "a.ini", "--no-settings"}
                                           << "--settings and --no-settings exclude each other";
}

void tst_VantryOptions::badOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const auto result = parse(args, {});
    QVERIFY(std::holds_alternative<QString>(result));
    QCOMPARE(std::get<QString>(result), error);
}

void tst_VantryOptions::windowAndControlKeptBetweenRuns()
{
    QTemporaryDir dir;
    DemoOptions options;
    // The "sub" folder does not exist yet, so saving must create it for the file check below to
    // pass.
    options.settingsFile = dir.filePath(QStringLiteral("sub/vantry.ini"));
    const QRect placed(40, 50, 1100, 700);
    {
        Form1 form(options);
        form.setGeometry(placed);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // One click ticks Check5, which sets the BMP flip the file is later expected to hold as
        // true.
        form.findChild<QCheckBox *>(QStringLiteral("Check5"))->click();
        form.findChild<QLineEdit *>(QStringLiteral("Text22"))->setText(QStringLiteral("90"));
        form.tarvex()->setImageArchive(true);
        form.tarvex()->setTCP_Manager_Limit(7);
        // Closing the window writes the settings; the file exists only after this.
        QVERIFY(form.close());
    }
    QVERIFY(QFile::exists(options.settingsFile));
    QCOMPARE(fileMode(options.settingsFile), 0600);
    {
        QSettings ini(options.settingsFile, QSettings::IniFormat);
        // The flag is stored as the text "true".
        QCOMPARE(ini.value(QStringLiteral("Tarvex1/BMP_Flip_Image_180")).toString(), QStringLiteral("true"));
        QVERIFY(ini.contains(QStringLiteral("Form1/Geometry")));
    }

    Form1 again(options);
    QCOMPARE(again.tarvex()->BMP_Flip_Image_180(), true);
    QCOMPARE(again.tarvex()->RotateImageArray(), qint16(90));
    QCOMPARE(again.tarvex()->ImageArchive(), true);
    QCOMPARE(again.tarvex()->TCP_Manager_Limit(), qint16(7));
    // The boxes show the restored control.
    QVERIFY(again.findChild<QCheckBox *>(QStringLiteral("Check5"))->isChecked());
    QVERIFY(!again.findChild<QCheckBox *>(QStringLiteral("Check4"))->isChecked());
    QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("Text22"))->text(), QStringLiteral("90"));
    // Only the size is compared, not the position of the window.
    QCOMPARE(again.size(), placed.size());

    // A wider mode is narrowed when the file is written again.
    QVERIFY(QFile::setPermissions(options.settingsFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QVERIFY(again.saveSettings());
    QCOMPARE(fileMode(options.settingsFile), 0600);
}

void tst_VantryOptions::noSettingsStartsClean()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("vantry.ini"));
    {
        // A settings file with values is written first; with --no-settings the form must neither
        // read it nor write it.
        QSettings ini(file, QSettings::IniFormat);
        ini.setValue(QStringLiteral("Tarvex1/BMP_Flip_Image_180"), true);
        ini.setValue(QStringLiteral("Tarvex1/Password"), QStringLiteral("saved"));
    }
    const auto result = parse({QStringLiteral("--no-settings")}, {});
    const DemoOptions options = std::get<DemoOptions>(result);
    {
        Form1 form(options);
        QCOMPARE(form.tarvex()->BMP_Flip_Image_180(), false);
        // The saved password is ignored, so the control keeps its default.
        QCOMPARE(form.tarvex()->Password(), QString::fromLatin1(Tarvex::DefaultPassword));
        QVERIFY(form.close());
    }
    // Nothing is written either.
    QSettings ini(file, QSettings::IniFormat);
    // Still the two keys written above: the form's close added nothing.
    QCOMPARE(ini.allKeys().size(), 2);
}

void tst_VantryOptions::unreadableEntryIsReported()
{
    QTemporaryDir dir;
    DemoOptions options;
    options.settingsFile = dir.filePath(QStringLiteral("vantry.ini"));
    {
        QSettings ini(options.settingsFile, QSettings::IniFormat);
        // A value that cannot be read as a port. The form still opens, and its last error names
        // the key.
        ini.setValue(QStringLiteral("Tarvex1/RemotePort"), QStringLiteral("not a port"));
    }
    Form1 form(options);
    const QString error = form.findChild<StatusLine *>()->lastError();
    QVERIFY2(error.contains(QLatin1String("RemotePort")), qPrintable(error));
}

QTEST_MAIN(tst_VantryOptions)
#include "tst_vantry_options.moc"
