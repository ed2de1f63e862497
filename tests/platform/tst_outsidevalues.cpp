// One rule for values from outside: the same value gives the same number,
// truth value or text (or the same refusal) whichever way it comes in: a call
// by dispatch id, a call by name, a saved property of either control read
// from a bag, or a saved property read from an INI file.

#include "controlerrortest.h"
#include "kelvane.h"
#include "memorybag.h"
#include "propertybag.h"
#include "tarvex.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using robotlink::ControlError;
using robotlink::test::MemoryBag;
using robotlink::test::Outcome;

// This lets Outcome be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(Outcome)

namespace {

// These are the four kinds of member a value is converted into.
enum class Target { Int16, Int32, Truth, Text };
// These are the five ways a value reaches a control. Each case row is run once through each of
// them.
enum class EntryPoint { DispatchId, Name, TarvexBag, KelvaneBag, IniFile };

// The member that takes a value of each target type, per control.
struct Member {
    qint32 dispid;        // Kelvane, by dispatch id
    const char *kelvane;  // Kelvane, saved property
    const char *tarvex;   // Tarvex, by name and saved property
};

// Gives, for each target type, the Kelvane and Tarvex members under test. All entry points of one
// row therefore reach the same kind of member.
Member memberFor(Target target)
{
    switch (target) {
    case Target::Int16:
        return {0x68030000, "s_ConnectionTimeout", "New_Port2"};
    case Target::Int32:
        return {0x68030009, "s_TCP_ProcessDelay", "TCP_Delay"};
    case Target::Truth:
        return {0x68030004, "s_TCPUseSSL", "TCPSecure"};
    case Target::Text:
        // Text leaves the switch for the shared return below, which also answers any value outside
        // the enum.
        break;
    }
    return {0x6803000A, "s_TCPRemoteIP", "RemoteIP"};
}

// On success, error stays a default Outcome, the same as the rows' ok value. On failure, value
// stays an invalid QVariant.
struct Result {
    Outcome error;
    QVariant value; // read back after success
    QString message;
};

// Runs put and then get. A ControlError from either one records its code and text instead of the
// value. Other exception types are not caught here.
template <typename Put, typename Get>
Result attempt(Put &&put, Get &&get)
{
    Result r;
    try {
        put();
        r.value = get();
    } catch (const ControlError &e) {
        r.error = e.code();
        r.message = QString::fromUtf8(e.what());
    }
    return r;
}

// Each entry point builds a fresh control and bag, so no value carries over from an earlier row.
Result through(EntryPoint entry, Target target, const QVariant &value, const QTemporaryDir &dir)
{
    const Member m = memberFor(target);
    const QString kelvaneName = QString::fromLatin1(m.kelvane);
    const QString tarvexName = QString::fromLatin1(m.tarvex);
    switch (entry) {
    case EntryPoint::DispatchId: {
        Kelvane k;
        // The value is set through the dispatch id with one argument, then read back with the same
        // id and no arguments.
        return attempt([&] { k.invokeDispatch(m.dispid, {value}); }, [&] { return k.invokeDispatch(m.dispid, {}); });
    }
    case EntryPoint::Name: {
        Tarvex t;
        return attempt([&] { t.invokeMember(tarvexName, {value}); }, [&] { return t.invokeMember(tarvexName, {}); });
    }
    case EntryPoint::TarvexBag: {
        Tarvex t;
        MemoryBag bag;
        bag.entries.insert(tarvexName, value);
        // Loading the bag runs the control's own conversion. The read back then uses the
        // saved-property name.
        return attempt([&] { t.loadProperties(bag); }, [&] { return t.property(m.tarvex); });
    }
    case EntryPoint::KelvaneBag: {
        Kelvane k;
        MemoryBag bag;
        bag.entries.insert(kelvaneName, value);
        return attempt([&] { k.loadProperties(bag); }, [&] { return k.property(m.kelvane); });
    }
    // This path writes a one-entry group and loads it through the INI bag. For example, " -301 "
    // for the Int16 member gives the line "s_ConnectionTimeout= -301 ".
    case EntryPoint::IniFile: {
        // A file holds text: the value as it would be typed into the file.
        const QString file = dir.filePath(QStringLiteral("values.ini"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {ControlError::Code::FileError, {}, f.errorString()};
        f.write("[Kelvane1]\n" + kelvaneName.toUtf8() + '=' + value.toString().toUtf8() + '\n');
        f.close();
        Kelvane k;
        robotlink::IniPropertyBag bag(file, QStringLiteral("Kelvane1"));
        return attempt([&] { k.loadProperties(bag); }, [&] { return k.property(m.kelvane); });
    }
    }
    // Only a value outside the enum gets here, and it receives a default Result.
    return {};
}

// Supplies the first half of each row name, for example "INI file: empty text".
const char *entryName(EntryPoint entry)
{
    switch (entry) {
    case EntryPoint::DispatchId:
        return "by dispatch id";
    case EntryPoint::Name:
        return "by name";
    case EntryPoint::TarvexBag:
        return "Tarvex saved";
    case EntryPoint::KelvaneBag:
        return "Kelvane saved";
    case EntryPoint::IniFile:
        return "INI file";
    }
    return "";
}

} // namespace

Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(EntryPoint)

class tst_OutsideValues : public QObject
{
    Q_OBJECT

private slots:
    void sameRuleAtEveryEntryPoint_data();
    void sameRuleAtEveryEntryPoint();
};

// Builds one row for each case and each entry point, so every case is tested through every route.
void tst_OutsideValues::sameRuleAtEveryEntryPoint_data()
{
    QTest::addColumn<EntryPoint>("entry");
    QTest::addColumn<Target>("target");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected"); // of the member's type
    QTest::addColumn<Outcome>("error");

    // A default Outcome means no error, the same value that attempt leaves on success.
    const Outcome ok;
    const auto invalid = Outcome(ControlError::Code::InvalidArgument);
    const auto overflow = Outcome(ControlError::Code::Overflow);
    // Expected values are wrapped in the member's exact type because the test also compares meta
    // types. A plain int 300 would not match a qint16 300.
    const auto i16 = [](int v) { return QVariant::fromValue<qint16>(qint16(v)); };
    const auto i32 = [](qint32 v) { return QVariant::fromValue<qint32>(v); };
    const auto text = [](const char16_t *t) { return QVariant(QString::fromUtf16(t)); };

    struct Case {
        const char *name;
        Target target;
        QVariant value;
        QVariant expected;
        Outcome error;
    };
    // These rows fix the shared rule. Fractional numbers round to the nearest integer, with halves
    // to even (12.5 gives 12). Fractional text is refused, true is -1, and an unset value gives 0,
    // false or an empty string. A value past the member's range is an overflow, while other
    // unusable values are invalid.
    const Case cases[] = {
        {"whole number", Target::Int16, QVariant(300), i16(300), ok},
        {"decimal text with blanks", Target::Int16, QVariant(" -301 "), i16(-301), ok},
        {"decimal bytes", Target::Int16, QVariant(QByteArray("42")), i16(42), ok},
        {"half rounds to even", Target::Int16, QVariant(12.5), i16(12), ok},
        {"fraction rounds to nearest", Target::Int16, QVariant(13.6), i16(14), ok},
        {"fraction in a text is refused", Target::Int16, QVariant("13.6"), {}, invalid},
        {"true is -1", Target::Int16, QVariant(true), i16(-1), ok},
        {"false is 0", Target::Int32, QVariant(false), i32(0), ok},
        {"unset is 0", Target::Int32, QVariant(), i32(0), ok},
        {"text that is no number", Target::Int16, QVariant("12x"), {}, invalid},
        {"empty text", Target::Int32, QVariant(""), {}, invalid},
        {"truth text for a number", Target::Int32, QVariant("true"), {}, invalid},
        {"list", Target::Int32, QVariant(QVariantList{1}), {}, invalid},
        {"NaN", Target::Int32, QVariant(std::nan("")), {}, invalid},
        {"16-bit lowest", Target::Int16, QVariant(-32768), i16(-32768), ok},
        {"16-bit above", Target::Int16, QVariant(32768), {}, overflow},
        {"16-bit above in a text", Target::Int16, QVariant("40000"), {}, overflow},
        {"32-bit above", Target::Int32, QVariant(qint64(1) << 31), {}, overflow},
        {"beyond 64 bits in a text", Target::Int32, QVariant("99999999999999999999"), {}, overflow},
        {"infinity", Target::Int32, QVariant(qInf()), {}, overflow},
        {"true", Target::Truth, QVariant(true), QVariant(true), ok},
        {"text True", Target::Truth, QVariant("True"), QVariant(true), ok},
        {"text false with blanks", Target::Truth, QVariant(" false "), QVariant(false), ok},
        {"text 0", Target::Truth, QVariant("0"), QVariant(false), ok},
        {"text -1", Target::Truth, QVariant("-1"), QVariant(true), ok},
        {"number 2", Target::Truth, QVariant(2), QVariant(true), ok},
        {"number 0.0", Target::Truth, QVariant(0.0), QVariant(false), ok},
        {"unset is false", Target::Truth, QVariant(), QVariant(false), ok},
        {"arbitrary text is refused", Target::Truth, QVariant("abc"), {}, invalid},
        {"yes is refused", Target::Truth, QVariant("yes"), {}, invalid},
        {"empty text is refused", Target::Truth, QVariant(""), {}, invalid},
        {"text", Target::Text, text(u"10.0.0.\u00e9"), text(u"10.0.0.\u00e9"), ok},
        {"bytes are Latin-1", Target::Text, QVariant(QByteArray("\xe9t\xe9")), text(u"\u00e9t\u00e9"), ok},
        {"number", Target::Text, QVariant(1234), text(u"1234"), ok},
        {"truth value", Target::Text, QVariant(true), text(u"true"), ok},
        {"unset is empty", Target::Text, QVariant(), QVariant(QString()), ok},
        {"list", Target::Text, QVariant(QVariantList{QStringLiteral("a")}), {}, invalid},
    };
    // Every case goes through all five entry points. The INI file row is kept only for QString
    // values, so byte, number, truth and list cases skip it.
    for (const Case &c : cases) {
        for (EntryPoint entry : {EntryPoint::DispatchId, EntryPoint::Name, EntryPoint::TarvexBag,
                                 EntryPoint::KelvaneBag, EntryPoint::IniFile}) {
            // A file holds UTF-8 text only: other values have no form there.
            if (entry == EntryPoint::IniFile && c.value.metaType().id() != QMetaType::QString)
                continue;
            // The row name joins the entry point and the case, for example "by name: 16-bit
            // above".
            QTest::addRow("%s: %s", entryName(entry), c.name) << entry << c.target << c.value << c.expected << c.error;
        }
    }
}

void tst_OutsideValues::sameRuleAtEveryEntryPoint()
{
    QFETCH(EntryPoint, entry);
    QFETCH(Target, target);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    QFETCH(Outcome, error);

    // Only the INI file route uses the directory. A fresh one per row keeps a file from an earlier
    // row from being read.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Result r = through(entry, target, value, dir);
    // On a mismatch, the control's own message is printed, which shows what it did instead.
    QVERIFY2(r.error == error, qPrintable(r.message));
    if (error) {
        // The refusal names the member or entry it concerns.
        const Member m = memberFor(target);
        // Kelvane routes must name the Kelvane member and Tarvex routes the Tarvex one. For
        // example, "16-bit above" by name must mention New_Port2.
        const char *name = entry == EntryPoint::DispatchId || entry == EntryPoint::KelvaneBag
                || entry == EntryPoint::IniFile
            ? m.kelvane
            : m.tarvex;
        QVERIFY2(r.message.contains(QLatin1String(name)), qPrintable(r.message));
        return;
    }
    // The type is checked first, because QVariant equality alone can match numbers of different
    // types.
    QCOMPARE(r.value.metaType(), expected.metaType());
    QCOMPARE(r.value, expected);
}

// QTEST_MAIN builds the application object that the controls under test run in.
QTEST_MAIN(tst_OutsideValues)
#include "tst_outsidevalues.moc"
