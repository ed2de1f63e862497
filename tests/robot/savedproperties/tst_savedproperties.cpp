// The robot control's saved properties: the 102 entries in their order, with
// their types and defaults, through an in-memory bag and a real INI file.

#include "controlerrortest.h"
#include "kelvane.h"
#include "memorybag.h"
#include "propertybag.h"
#include "signalspies.h"
#include "tarvex.h"
#include "savedproperties/savedproperties.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using robotlink::ControlError;
using robotlink::IniPropertyBag;
using robotlink::test::MemoryBag;

// Registers the optional error code with the meta-type system, so conversions_data can use it as a
// column type and QCOMPARE can compare and print it. An empty optional means the load is expected
// to succeed.
Q_DECLARE_METATYPE(std::optional<ControlError::Code>)

namespace {

// The INI group the control's entries are saved under. overflowAtEntry11 writes the same name by
// hand as "[Tarvex1]", so the two must change together.
const QString Group = QStringLiteral("Tarvex1");

// The 102 entry names, in the order a save writes them and a load reads them: ten connection
// entries, then 72 slot entries, then 20 further entries (10 + 72 + 20 = 102). A name's position
// here is its 1-based entry number, so New_Port1 is entry 11.
QStringList expectedNames()
{
    QStringList names{"RemoteIP", "RemotePort", "TCPSecure", "TCPAckClient", "Password", "TCP_Manager_Port",
                      "TCP_Manager_Password", "TCP_Manager_IP", "TCP_Manager_Limit", "TCP_Delay"};
    // The family loop is outside the number loop. So New_Port1 to New_Port24 all come before
    // New_Dev1, and New_Type24 is entry 82.
    for (const char *family : {"New_Port", "New_Dev", "New_Type"}) {
        for (int n = 1; n <= 24; ++n)
            names << QString::fromLatin1(family) + QString::number(n);
    }
    // Names are compared as exact strings, so these are spelled exactly as the control writes
    // them, "Threshhold" included.
    names << QStringList{"TCP_Manager_Secure", "JoystickPort", "JoystickStatus", "ImageArchive", "Jpeg2BMP",
                         "Jpeg_Flip_Image_180", "DetectObject", "FilterAmbientLight", "Detect_Threshhold_Lower",
                         "DetectXaxis", "DetectYaxis", "BMP_Flip_Image_180", "ImageFilePath", "DetectXSectors",
                         "DetectYSectors", "DetectionTotal", "DetectMaxThreshold", "Detect_Threshhold_Upper",
                         "ResetCameraAfterJPG", "RotateImageArray"};
    return names;
}

// Every value a control holds, read through a save into a bag that keeps all.
QVariantMap allValues(const Tarvex &tarvex)
{
    // The bag keeps every value written, including those equal to their defaults. So the returned
    // map holds all 102 values with the types the control stored.
    MemoryBag bag;
    tarvex.saveProperties(bag);
    return bag.written;
}

// A value of the entry's stored type that differs from its default.
QVariant otherValue(const robotlink::SavedProperties::Entry &e, int number)
{
    // Chooses by the default's type, so the value matches the entry's width. Text becomes
    // "v<number> <name>", 32-bit entries get 100000 + number, and 16-bit entries get -1000 -
    // number. For RemotePort, entry 2, that gives the qint32 100002; for New_Port1, entry 11, the
    // qint16 -1011. The 16-bit values run from -1001 to -1102 and so fit in qint16.
    switch (e.defaultValue.metaType().id()) {
    case QMetaType::QString:
        return QStringLiteral("v%1 %2").arg(number).arg(e.name);
    case QMetaType::Int:
        return QVariant::fromValue<qint32>(100000 + number);
    case QMetaType::Short:
        return QVariant::fromValue<qint16>(qint16(-1000 - number));
    default:
        break;
    }
    // Every other default type is treated as a truth value and flipped, so a default of true
    // yields false.
    return QVariant(!e.defaultValue.toBool());
}

// Only the owner and current-user read and write bits. iniFileIsOwnerOnly checks that masking the
// file's permissions with this set leaves them unchanged, meaning no group or other bits are set.
QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
}

// How a load ends: the code of the error and its text, if it fails.
std::pair<std::optional<ControlError::Code>, QString> loadOutcome(Tarvex &tarvex, robotlink::PropertyBag &bag)
{
    // Only ControlError is caught, so any other exception still ends the test function. A load
    // that throws nothing yields an empty code and an empty message.
    try {
        tarvex.loadProperties(bag);
    } catch (const ControlError &e) {
        return {e.code(), QString::fromStdString(e.what())};
    }
    return {};
}

// Reads the POSIX mode directly, because the check wants the exact octal bits. Masking with 0777
// drops the file type and the setuid, setgid and sticky bits. A failed stat returns 0, which never
// equals 0600, so a missing file fails the comparison.
mode_t modeOf(const QString &file)
{
    struct stat st {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace

// QtTest runs these slots in the order declared. Each test with a _data slot runs once per row of
// that slot.
class tst_SavedProperties : public QObject
{
    Q_OBJECT

private slots:
    void entriesInOrder();
    void freshControlSavesNothing();
    void emptyBagEqualsInitialise();
    void defaults_data();
    void defaults();
    void onlyValuesOtherThanTheirDefaultAreStored();
    void loadStoresWithoutRulesForwardingOrSignals();
    void conversions_data();
    void conversions();
    void overflowAtEntry11_data();
    void overflowAtEntry11();
    void roundTripOfEveryEntryThroughIni();
    void iniFileIsOwnerOnly_data();
    void iniFileIsOwnerOnly();
};

void tst_SavedProperties::entriesInOrder()
{
    Tarvex tarvex;
    tarvex.initProperties();
    MemoryBag bag;
    tarvex.saveProperties(bag);
    // writeOrder lists every entry the save visits: 102 names, even though a freshly initialised
    // control puts none of them into entries.
    QCOMPARE(bag.writeOrder.size(), 102);
    QCOMPARE(bag.writeOrder, expectedNames());
    // The load must read the names in the same order. This is what makes the entry numbers in load
    // errors match expectedNames.
    tarvex.loadProperties(bag);
    QCOMPARE(bag.readOrder, expectedNames());
}

void tst_SavedProperties::freshControlSavesNothing()
{
    Tarvex tarvex;
    tarvex.initProperties();
    MemoryBag bag;
    tarvex.saveProperties(bag);
    // On failure, the message lists the keys that were stored although they hold their defaults.
    QVERIFY2(bag.entries.isEmpty(), qPrintable(bag.entries.keys().join(',')));

    // Through an INI file too: the group stays empty.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    {
        // The bag lives in its own scope, so it is destroyed before the file is checked.
        IniPropertyBag ini(file, Group);
        tarvex.saveProperties(ini);
        ini.sync();
    }
    QFile f(file);
    // The save may leave no file at all. If a file exists, it must contain no key=value line; the
    // open is tried only when the file exists.
    QVERIFY(!f.exists() || (f.open(QIODevice::ReadOnly) && !f.readAll().contains('=')));
}

void tst_SavedProperties::emptyBagEqualsInitialise()
{
    Tarvex initialised;
    initialised.initProperties();
    // Never initialised: loading from an empty bag alone must give every entry its initial value.
    Tarvex loaded;
    MemoryBag empty;
    loaded.loadProperties(empty);
    // Comparing whole maps checks both the value and the type of every entry.
    QCOMPARE(allValues(loaded), allValues(initialised));
    QCOMPARE(allValues(loaded).size(), 102);
    // Initialising sets the image folder of a new control.
    QCOMPARE(initialised.ImageFilePath(), QStringLiteral("./"));
}

void tst_SavedProperties::defaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");

    // Expected defaults with their exact stored types. 32-bit and 16-bit values are built as
    // qint32 and qint16, so a width mismatch fails even when the numbers agree.
    QTest::newRow("RemoteIP") << "RemoteIP" << QVariant(QStringLiteral("127.0.0.1"));
    QTest::newRow("RemotePort") << "RemotePort" << QVariant::fromValue<qint32>(4455);
    QTest::newRow("Password") << "Password" << QVariant(QStringLiteral("KIWI"));
    QTest::newRow("TCP_Manager_Port") << "TCP_Manager_Port" << QVariant::fromValue<qint32>(4456);
    QTest::newRow("TCP_Manager_Password") << "TCP_Manager_Password" << QVariant(QStringLiteral("kiwi"));
    QTest::newRow("TCP_Manager_Limit") << "TCP_Manager_Limit" << QVariant::fromValue<qint16>(1);
    QTest::newRow("TCP_Delay") << "TCP_Delay" << QVariant::fromValue<qint32>(100);
    QTest::newRow("New_Port1") << "New_Port1" << QVariant::fromValue<qint16>(0);
    // New_Dev defaults to 12 while New_Port and New_Type default to 0. This is the same 12, 0, 0
    // that tst_RobotWire expects in every slot of a new table.
    QTest::newRow("New_Dev3") << "New_Dev3" << QVariant::fromValue<qint16>(12);
    QTest::newRow("New_Type24") << "New_Type24" << QVariant::fromValue<qint16>(0);
    QTest::newRow("TCP_Manager_Secure true") << "TCP_Manager_Secure" << QVariant(true);
    QTest::newRow("JoystickPort") << "JoystickPort" << QVariant::fromValue<qint32>(0);
    QTest::newRow("Jpeg_Flip_Image_180 true") << "Jpeg_Flip_Image_180" << QVariant(true);
    QTest::newRow("Detect_Threshhold_Lower") << "Detect_Threshhold_Lower" << QVariant::fromValue<qint16>(32);
    QTest::newRow("DetectXaxis -1") << "DetectXaxis" << QVariant::fromValue<qint16>(-1);
    QTest::newRow("DetectYaxis -1") << "DetectYaxis" << QVariant::fromValue<qint16>(-1);
    QTest::newRow("ImageFilePath") << "ImageFilePath" << QVariant(QStringLiteral("./"));
    QTest::newRow("DetectXSectors") << "DetectXSectors" << QVariant::fromValue<qint16>(8);
    QTest::newRow("DetectionTotal") << "DetectionTotal" << QVariant::fromValue<qint32>(0);
    QTest::newRow("Detect_Threshhold_Upper") << "Detect_Threshhold_Upper" << QVariant::fromValue<qint16>(255);
    QTest::newRow("RotateImageArray") << "RotateImageArray" << QVariant::fromValue<qint16>(0);
}

void tst_SavedProperties::defaults()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);

    Tarvex tarvex;
    tarvex.initProperties();
    // value() yields an invalid QVariant for a name that was never written, and its type then
    // fails the comparison.
    const QVariant written = allValues(tarvex).value(name);
    // Same type and value: 32-bit entries stay 32-bit even when small.
    QCOMPARE(written.metaType(), value.metaType());
    QCOMPARE(written, value);
}

void tst_SavedProperties::onlyValuesOtherThanTheirDefaultAreStored()
{
    Tarvex tarvex;
    tarvex.initProperties();
    MemoryBag bag;

    // 12 is New_Dev3's default, so setting it stores nothing.
    tarvex.setNew_Dev3(12);
    tarvex.saveProperties(bag);
    QVERIFY(bag.entries.isEmpty());

    // The bag is not emptied between saves. Since the first save stored nothing, entries holds
    // exactly what this second save stores.
    tarvex.setNew_Dev3(0);
    tarvex.setTCP_Manager_Secure(false);
    tarvex.setJoystickStatus(true);
    tarvex.setRemotePort(5000);
    tarvex.saveProperties(bag);
    // Only these four differ from their defaults, and each keeps its entry's width: New_Dev3 as
    // qint16 and RemotePort as qint32.
    QCOMPARE(bag.entries, (QVariantMap{{"New_Dev3", QVariant::fromValue<qint16>(0)},
                                       {"TCP_Manager_Secure", false},
                                       {"JoystickStatus", true},
                                       {"RemotePort", QVariant::fromValue<qint32>(5000)}}));
}

void tst_SavedProperties::loadStoresWithoutRulesForwardingOrSignals()
{
    MemoryBag bag;
    // Values are given as plain int here, even for the 16-bit New_Dev5. 300 fits in 16 bits, so
    // the load converts it without error.
    bag.entries = {{"RemoteIP", QStringLiteral("10.0.0.9")},
                   {"RemotePort", 5000},
                   {"TCPSecure", true},
                   {"TCPAckClient", false}, // the coupling of the puts does not apply
                   {"TCP_Delay", 300},
                   {"TCP_Manager_IP", QStringLiteral("10.0.0.8")},
                   {"TCP_Manager_Port", 4999},
                   {"JoystickPort", -5}, // nor the rule against negative identifiers
                   {"New_Dev5", 300}};
    Tarvex tarvex;
    // Spies on the control's own events and on propertyChanged of both inner Kelvane objects, so
    // the test can show that a load raises none of them.
    SignalSpies events(&tarvex);
    QSignalSpy robotChanges(tarvex.Kelvane11(), &Kelvane::propertyChanged);
    QSignalSpy managerChanges(tarvex.Kelvane1(), &Kelvane::propertyChanged);

    tarvex.loadProperties(bag);

    QCOMPARE(tarvex.RemoteIP(), QStringLiteral("10.0.0.9"));
    QCOMPARE(tarvex.RemotePort(), 5000);
    QCOMPARE(tarvex.TCPSecure(), true);
    QCOMPARE(tarvex.TCPAckClient(), false);
    QCOMPARE(tarvex.TCP_Delay(), 300);
    QCOMPARE(tarvex.TCP_Manager_IP(), QStringLiteral("10.0.0.8"));
    QCOMPARE(tarvex.TCP_Manager_Port(), 4999);
    QCOMPARE(tarvex.JoystickPort(), -5);
    QCOMPARE(tarvex.New_Dev5(), qint16(300));
    QVERIFY(events.log().isEmpty());
    QCOMPARE(robotChanges.count(), 0);
    QCOMPARE(managerChanges.count(), 0);
    QCOMPARE(tarvex.Kelvane11()->s_PortTCP(), 0);
    QCOMPARE(tarvex.Kelvane11()->s_TCP_ProcessDelay(), 50);
    QCOMPARE(tarvex.Kelvane1()->s_TCPRemoteIP(), QStringLiteral("127.0.0.1"));
}

void tst_SavedProperties::conversions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("loaded"); // invalid: the load fails
    QTest::addColumn<std::optional<ControlError::Code>>("error");

    // Empty: the row expects the load to succeed.
    const std::optional<ControlError::Code> ok;
    const auto invalid = std::optional(ControlError::Code::InvalidArgument);
    const auto overflow = std::optional(ControlError::Code::Overflow);
    // Helpers that build expected values with the entry's exact width, so the type comparison in
    // conversions is meaningful.
    const auto i16 = [](int v) { return QVariant::fromValue<qint16>(qint16(v)); };
    const auto i32 = [](qint32 v) { return QVariant::fromValue<qint32>(v); };

    QTest::newRow("number text") << "RemotePort" << QVariant("5000") << i32(5000) << ok;
    QTest::newRow("number text with blanks") << "RemotePort" << QVariant(" 5001 ") << i32(5001) << ok;
    // A stored double is rounded half to even (12.5 becomes 12), whereas "13.6" given as text is
    // rejected as InvalidArgument.
    QTest::newRow("half rounds to even") << "New_Port2" << QVariant(12.5) << i16(12) << ok;
    QTest::newRow("fraction text") << "New_Port2" << QVariant("13.6") << QVariant() << invalid;
    QTest::newRow("16-bit lowest") << "New_Type1" << QVariant(-32768) << i16(-32768) << ok;
    // A stored true becomes -1 in a number entry, and a stored -1 in a truth entry reads as true.
    QTest::newRow("boolean true as number") << "TCP_Manager_Limit" << QVariant(true) << i16(-1) << ok;
    QTest::newRow("truth from text") << "TCPSecure" << QVariant("True") << QVariant(true) << ok;
    QTest::newRow("truth from number") << "ImageArchive" << QVariant(-1) << QVariant(true) << ok;
    QTest::newRow("false from 0") << "TCP_Manager_Secure" << QVariant("0") << QVariant(false) << ok;
    // A number stored for a text entry is loaded as its decimal text.
    QTest::newRow("number as text") << "Password" << QVariant(1234) << QVariant(QStringLiteral("1234")) << ok;

    QTest::newRow("text for a number") << "RemotePort" << QVariant("12x") << QVariant() << invalid;
    QTest::newRow("empty text for a number") << "TCP_Delay" << QVariant("") << QVariant() << invalid;
    QTest::newRow("text for a truth") << "TCPSecure" << QVariant("maybe") << QVariant() << invalid;
    // Bounds follow the entry's width: 32768 overflows a 16-bit entry, while 2^31, a 20-digit text
    // and an infinite double overflow a 32-bit one.
    QTest::newRow("16-bit above") << "TCP_Manager_Limit" << QVariant(32768) << QVariant() << overflow;
    QTest::newRow("16-bit below") << "DetectXaxis" << QVariant(-32769) << QVariant() << overflow;
    QTest::newRow("32-bit above") << "DetectionTotal" << QVariant(qint64(1) << 31) << QVariant() << overflow;
    QTest::newRow("32-bit from huge text") << "JoystickPort" << QVariant("99999999999999999999") << QVariant() << overflow;
    QTest::newRow("infinite") << "RemotePort" << QVariant(qInf()) << QVariant() << overflow;
}

void tst_SavedProperties::conversions()
{
    QFETCH(QString, name);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, loaded);
    QFETCH(std::optional<ControlError::Code>, error);

    MemoryBag bag;
    bag.entries.insert(name, stored);
    Tarvex tarvex;
    // Initialised first, so that before holds the values a failed load must leave untouched.
    tarvex.initProperties();
    const QVariantMap before = allValues(tarvex);
    const auto [outcome, message] = loadOutcome(tarvex, bag);
    QCOMPARE(outcome, error);
    if (error) {
        // The message names the entry, and the entry keeps its value.
        QVERIFY2(message.contains(QStringLiteral("\"%1\"").arg(name)), qPrintable(message));
        QCOMPARE(allValues(tarvex).value(name), before.value(name));
    } else {
        const QVariant value = allValues(tarvex).value(name);
        // The loaded value takes the entry's type whatever was stored: the text "5000" comes back
        // as a qint32.
        QCOMPARE(value.metaType(), before.value(name).metaType());
        QCOMPARE(value, loaded);
    }
}

void tst_SavedProperties::overflowAtEntry11_data()
{
    QTest::addColumn<bool>("throughIni");
    // Both rows run the same load, once from memory and once from INI text, and must fail at the
    // same entry.
    QTest::newRow("memory bag") << false;
    QTest::newRow("INI file") << true;
}

void tst_SavedProperties::overflowAtEntry11()
{
    QFETCH(bool, throughIni);

    // Entries 1 to 10 differ from their defaults, then New_Port1 (entry 11)
    // is out of range; New_Port2 and TCP_Manager_Secure come later.
    const QVariantMap stored{{"RemoteIP", QStringLiteral("10.1.1.1")}, {"RemotePort", 5000},
                             {"TCPSecure", true},                      {"TCPAckClient", true},
                             {"Password", QStringLiteral("PW")},      {"TCP_Manager_Port", 5001},
                             {"TCP_Manager_Password", QStringLiteral("mpw")}, {"TCP_Manager_IP", QStringLiteral("10.2.2.2")},
                             {"TCP_Manager_Limit", 4},                 {"TCP_Delay", 77},
                             {"New_Port1", 40000},                     {"New_Port2", 9},
                             {"TCP_Manager_Secure", false}};
    QTemporaryDir dir;
    MemoryBag memory;
    memory.entries = stored;
    std::unique_ptr<IniPropertyBag> ini;
    if (throughIni) {
        const QString file = dir.filePath(QStringLiteral("form.ini"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The header must match Group, or the bag would find none of the entries.
        f.write("[Tarvex1]\n");
        // QVariantMap iterates by key, so the file lists these entries alphabetically, yet the
        // load still reads them in entry order. Each value is written as its toString text, such
        // as "5000" or "true". 40000 is outside New_Port1's 16-bit range.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            f.write((it.key() + QLatin1Char('=') + it.value().toString() + QLatin1Char('\n')).toUtf8());
        f.close();
        ini = std::make_unique<IniPropertyBag>(file, Group);
    }
    // The cast gives both branches of the conditional one type, because IniPropertyBag and
    // MemoryBag are different types.
    robotlink::PropertyBag &bag = throughIni ? static_cast<robotlink::PropertyBag &>(*ini) : memory;

    // Not initialised, so the entries after the failure keep the values a newly constructed
    // control has.
    Tarvex tarvex;
    const auto [outcome, message] = loadOutcome(tarvex, bag);
    QCOMPARE(outcome, std::optional(ControlError::Code::Overflow));
    // The message carries both the 1-based entry number and the quoted name.
    QVERIFY2(message.contains(QLatin1String("entry 11 \"New_Port1\"")), qPrintable(message));

    // The ten entries read before the failing one stay loaded: a failed load keeps what it already
    // stored.
    QCOMPARE(tarvex.RemoteIP(), QStringLiteral("10.1.1.1"));
    QCOMPARE(tarvex.RemotePort(), 5000);
    QCOMPARE(tarvex.TCPSecure(), true);
    QCOMPARE(tarvex.TCPAckClient(), true);
    QCOMPARE(tarvex.Password(), QStringLiteral("PW"));
    QCOMPARE(tarvex.TCP_Manager_Port(), 5001);
    QCOMPARE(tarvex.TCP_Manager_Password(), QStringLiteral("mpw"));
    QCOMPARE(tarvex.TCP_Manager_IP(), QStringLiteral("10.2.2.2"));
    QCOMPARE(tarvex.TCP_Manager_Limit(), qint16(4));
    QCOMPARE(tarvex.TCP_Delay(), 77);
    // Never a wrapped-around value; the later entries keep what they had.
    QCOMPARE(tarvex.New_Port1(), qint16(0));
    QCOMPARE(tarvex.New_Port2(), qint16(0));
    QCOMPARE(tarvex.TCP_Manager_Secure(), true);
}

void tst_SavedProperties::roundTripOfEveryEntryThroughIni()
{
    // The entry table of SavedProperties itself, which must hold the same 102 entries.
    const auto &entries = robotlink::SavedProperties::entries();
    QCOMPARE(int(entries.size()), 102);
    MemoryBag original;
    int number = 0;
    // Pre-incrementing numbers the entries from 1, so every entry gets a distinct value that
    // differs from its default.
    for (const auto &e : entries)
        original.entries.insert(e.name, otherValue(e, ++number));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    {
        // The scope destroys the control and the bag before the file is read.
        Tarvex saved;
        saved.loadProperties(original);
        IniPropertyBag ini(file, Group);
        saved.saveProperties(ini);
        ini.sync();
    }

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Every value differs from its default, so each entry is written as one key=value line. None
    // of the strings built by otherValue contains '='.
    QCOMPARE(text.count('='), 102);
    // Truth values are written as such, not as numbers.
    QVERIFY(text.contains("\nTCP_Manager_Secure=false\n"));
    // The newlines on both sides make each match cover a whole line.
    QVERIFY(text.contains("\nImageArchive=true\n"));

    Tarvex restored;
    IniPropertyBag ini(file, Group);
    restored.loadProperties(ini);
    MemoryBag again;
    // Saving into a memory bag exposes the restored values with their types, so they can be
    // compared with the originals.
    restored.saveProperties(again);
    QCOMPARE(again.entries.size(), 102);
    for (auto it = original.entries.cbegin(); it != original.entries.cend(); ++it) {
        const QVariant back = again.entries.value(it.key());
        // Type and value must both match, so an integer read back from INI text must again be the
        // qint16 or qint32 its entry requires.
        QVERIFY2(back.metaType() == it.value().metaType() && back == it.value(), qPrintable(it.key()));
    }
}

void tst_SavedProperties::iniFileIsOwnerOnly_data()
{
    QTest::addColumn<int>("existingMode"); // 0: no file yet
    QTest::addColumn<bool>("sync");        // else the bag writes when it goes

    QTest::newRow("new file") << 0 << true;
    QTest::newRow("new file, written at the end") << 0 << false;
    QTest::newRow("existing 0644 narrowed") << 0644 << true;
    QTest::newRow("existing 0666 narrowed at the end") << 0666 << false;
}

void tst_SavedProperties::iniFileIsOwnerOnly()
{
    QFETCH(int, existingMode);
    QFETCH(bool, sync);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    // An existing file first gets another group and looser permissions, so the test can show the
    // save narrows them and keeps the other group.
    if (existingMode) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Other]\nkept=1\n");
        f.close();
        // chmod sets the exact octal mode, so the starting permissions are known.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(existingMode)) == 0);
    }
    Tarvex tarvex;
    tarvex.initProperties();
    // The passwords differ from their defaults, so the group is not empty and the file must be
    // written.
    tarvex.setPassword(QStringLiteral("Secret-1"));
    tarvex.setTCP_Manager_Password(QStringLiteral("Secret-2"));
    {
        IniPropertyBag ini(file, Group);
        tarvex.saveProperties(ini);
        // Without sync, the bag writes when it is destroyed at the end of the scope; the mode must
        // come out the same in both cases.
        if (sync)
            ini.sync();
    }
    // Exactly 0600, read and write for the owner only, whatever mode the file had before.
    QCOMPARE(modeOf(file), mode_t(0600));
    // Qt's view of the permissions agrees: nothing is set outside the owner and user bits.
    QCOMPARE(QFile::permissions(file) & ownerOnly(), QFile::permissions(file));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("Password=Secret-1"));
    QVERIFY(text.contains("TCP_Manager_Password=Secret-2"));
    // The other group written before the save is still in the file.
    if (existingMode)
        QVERIFY(text.contains("kept=1"));
}

// QTEST_MAIN creates an application object before running the slots.
QTEST_MAIN(tst_SavedProperties)
#include "tst_savedproperties.moc"
