// Kelvane's calls by dispatch id: each id to its member, results written
// back through by-reference arguments, the key of the named stream, byte
// texts taken as Latin-1, and numbers checked against their types.

#include "kelvane.h"

#include "controlerrortest.h"
#include "cryptoprovider.h"

#include <QTest>

using robotlink::ControlError;
using robotlink::test::errorCodeOf;

class tst_KelvaneDispatch : public QObject
{
    Q_OBJECT

private slots:
    void dispatchById();
    void dispatchWritesBackByReferenceResults_data();
    void dispatchWritesBackByReferenceResults();
    void dispatchCreateKeyKeysTheNamedStream();
    void dispatchTakesByteTextAsLatin1_data();
    void dispatchTakesByteTextAsLatin1();
    void dispatchChecksNumbers_data();
    void dispatchChecksNumbers();
};

void tst_KelvaneDispatch::dispatchById()
{
    Kelvane k;
    QCOMPARE(Kelvane::dispatchName(0x60030037), QStringLiteral("s_SendTCP"));
    QCOMPARE(Kelvane::dispatchName(0x60030050), QStringLiteral("s_ConnectTCP"));

    // A property id with no argument reads the property; with one argument, it writes it.
    k.invokeDispatch(0x68030002, {qint16(10)}); // s_KeyLen put
    QCOMPARE(k.invokeDispatch(0x68030002).value<qint16>(), qint16(64));
    QCOMPARE(k.invokeDispatch(0x60030047, {255}).toByteArray(), QByteArray("FF")); // Hexf
    // eScrample puts the characters at odd positions first, then those at even positions: ABCDEF
    // gives B, D, F and then A, C, E.
    QCOMPARE(k.invokeDispatch(0x60030054, {QByteArray("ABCDEF")}).toByteArray(), QByteArray("BDFACE"));
    // An id with no entry in the table is refused as an invalid argument.
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x12345678); }), ControlError::Code::InvalidArgument);
    // Numbers that do not fit the member's 16 bits are refused, not wrapped.
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x68030002, {40000}); }), ControlError::Code::Overflow);
    // The refused put of 40000 left the property at its earlier value.
    QCOMPARE(k.s_KeyLen(), qint16(64));
    // 2^40 does not fit s_PortTCP either, while decimal text that does fit is parsed and stored.
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x6803000E, {qint64(1) << 40}); }), ControlError::Code::Overflow);
    k.invokeDispatch(0x6803000E, {QStringLiteral("4455")}); // s_PortTCP from text
    QCOMPARE(k.s_PortTCP(), 4455);
    // s_SendTCP called with one argument instead of two is refused before the member runs.
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x60030037, {QByteArray("x")}); }),
             ControlError::Code::InvalidArgument);
    // Errors of the member itself reach the caller unchanged.
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x60030037, {QByteArray("x"), 1}); }),
             ControlError::Code::NotConnected);

    // Every listed id names a member that really exists.
    const QList<qint32> ids = {0x60030050, 0x60030036, 0x60030037, 0x60030038, 0x60030039, 0x6003004F,
                               0x60030032, 0x6003003B, 0x6003003A, 0x6003005A, 0x60030034, 0x60030035,
                               0x6003003C, 0x60030033, 0x60030058, 0x60030059, 0x60030051, 0x60030019,
                               0x68030011, 0x68030010, 0x6803000F, 0x6803000E, 0x6803000D, 0x6803000C,
                               0x6803000B, 0x6803000A, 0x68030009, 0x68030008, 0x68030004, 0x68030003,
                               0x68030002, 0x68030000};
    // Methods are matched by bare name over every meta-method, because indexOfMethod needs the
    // full signature with parameter types, which the table does not give.
    const QMetaObject *mo = k.metaObject();
    for (qint32 id : ids) {
        const QByteArray name = Kelvane::dispatchName(id).toLatin1();
        // The failing id is reported in hex, so it can be found in the list above.
        QVERIFY2(!name.isEmpty(), qPrintable(QString::number(id, 16)));
        bool found = mo->indexOfProperty(name) >= 0;
        for (int i = 0; !found && i < mo->methodCount(); ++i)
            found = mo->method(i).name() == name;
        QVERIFY2(found, name.constData());
    }
}

void tst_KelvaneDispatch::dispatchWritesBackByReferenceResults_data()
{
    // length and given vary how the two arguments arrive; resultType is the type the written-back
    // result must keep.
    QTest::addColumn<QVariant>("length");
    QTest::addColumn<QVariant>("given");
    QTest::addColumn<int>("resultType");

    QTest::newRow("unset") << QVariant(16) << QVariant() << int(QMetaType::QByteArray);
    QTest::newRow("byte text") << QVariant(16) << QVariant(QByteArray("old text")) << int(QMetaType::QByteArray);
    // A QString in the by-reference slot gets a QString back, while every other row expects a
    // QByteArray.
    QTest::newRow("QString") << QVariant(16) << QVariant(QStringLiteral("old")) << int(QMetaType::QString);
    // The length may come as decimal text or as a 16-bit number and is converted the same way.
    QTest::newRow("length as text") << QVariant(QStringLiteral("16")) << QVariant() << int(QMetaType::QByteArray);
    QTest::newRow("length as 16-bit") << QVariant::fromValue<qint16>(16) << QVariant(QByteArray())
                                      << int(QMetaType::QByteArray);
}

void tst_KelvaneDispatch::dispatchWritesBackByReferenceResults()
{
    QFETCH(QVariant, length);
    QFETCH(QVariant, given);
    QFETCH(int, resultType);

    // GenerateRandomBytes(Length, thestring by reference): the bytes come back
    // in the caller's list, whatever the caller put there.
    Kelvane k;
    QVariantList args{length, given};
    const QVariant ok = k.invokeDispatch(0x60030026, args);
    QCOMPARE(ok.metaType().id(), int(QMetaType::Bool));
    QVERIFY(ok.toBool());
    QCOMPARE(args.size(), 2);
    QCOMPARE(args.at(1).metaType().id(), resultType);
    // A QString result is turned back into bytes through Latin-1, one character per byte, so the
    // length check still counts 16.
    const QByteArray bytes = resultType == int(QMetaType::QString) ? args.at(1).toString().toLatin1()
                                                                   : args.at(1).toByteArray();
    QCOMPARE(bytes.size(), 16);
    // An all-zero result or the old content would mean the random bytes were never written.
    QVERIFY(bytes != QByteArray(16, '\0'));
    QVERIFY(bytes != given.toByteArray());
}

void tst_KelvaneDispatch::dispatchCreateKeyKeysTheNamedStream()
{
    // CreateKey(KeyName by reference, HashData) by id: the handle comes back as
    // a 32-bit number, and the named key encrypts with the RC4 stream keyed by
    // the MD5 digest of HashData.
    Kelvane k;
    // The key name arrives as text and comes back as an int; the é in HashData is taken as the
    // single Latin-1 byte 0xE9, which is why the reference key uses that byte.
    QVariantList args{QStringLiteral("2"), QStringLiteral("key material \u00e9")};
    // CreateKey returns nothing, so the dispatch result is an empty QVariant.
    QCOMPARE(k.invokeDispatch(0x60030023, args), QVariant());
    QCOMPARE(args.at(0).metaType().id(), int(QMetaType::Int));
    QCOMPARE(args.at(0).toInt(), 2);
    QVERIFY(k.keyCreated());

    // A separate provider keyed in its Write slot with the same bytes must give the same
    // ciphertext, which ties key name 2 to the write stream.
    robotlink::CryptoProvider reference;
    reference.createKey(robotlink::CryptoProvider::KeySlot::Write, QByteArray("key material \xe9"));
    const QByteArray plain("attack at dawn");
    QCOMPARE(k.invokeDispatch(0x60030024, {plain}).toByteArray(), reference.rc4Encrypt(plain));

    // Key name 7 matches no key slot and is refused.
    QVariantList unknownKey{7, QByteArray("x")};
    QCOMPARE(errorCodeOf([&] { k.invokeDispatch(0x60030023, unknownKey); }), ControlError::Code::InvalidArgument);
}

void tst_KelvaneDispatch::dispatchTakesByteTextAsLatin1_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("ReverseString of QString e-acute A")
        << qint32(0x60030021) << QVariant(QStringLiteral("\u00e9A")) << QByteArray("A\xe9");
    // A QByteArray is taken byte for byte, so the two UTF-8 bytes of é are reversed rather than
    // kept as one character.
    QTest::newRow("ReverseString of bytes as they stand")
        << qint32(0x60030021) << QVariant(QByteArray("\xc3\xa9")) << QByteArray("\xa9\xc3");
    // U+00FF, the highest Latin-1 value, still maps to one byte.
    QTest::newRow("ReverseString of U+00FF")
        << qint32(0x60030021) << QVariant(QStringLiteral("a\u00ff")) << QByteArray("\xff" "a");
    QTest::newRow("MD5_Hash of one byte 0xE9")
        << qint32(0x60030028) << QVariant(QStringLiteral("\u00e9")) << robotlink::CryptoProvider::md5("\xe9");
    // Same odd-then-even order as above: C1, C3, then C0, C2.
    QTest::newRow("eScrample of Latin-1 text")
        << qint32(0x60030054) << QVariant(QStringLiteral("\u00c0\u00c1\u00c2\u00c3")) << QByteArray("\xc1\xc3\xc0\xc2");
}

void tst_KelvaneDispatch::dispatchTakesByteTextAsLatin1()
{
    QFETCH(qint32, id);
    QFETCH(QVariant, argument);
    QFETCH(QByteArray, expected);

    Kelvane k;
    QCOMPARE(k.invokeDispatch(id, {argument}).toByteArray(), expected);
}

void tst_KelvaneDispatch::dispatchChecksNumbers_data()
{
    QTest::addColumn<qint32>("id");
    QTest::addColumn<QVariantList>("args");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<int>("error"); // -1: the call succeeds

    const int none = -1;
    const auto code = [](ControlError::Code c) { return int(c); };
    // Hexf rounds halves to the even neighbour: 2.5 gives 2, and 3.5 gives 4.
    QTest::newRow("Hexf of 2.5 rounds to even") << qint32(0x60030047) << QVariantList{2.5} << QVariant("02") << none;
    QTest::newRow("Hexf of 3.5 rounds to even") << qint32(0x60030047) << QVariantList{3.5} << QVariant("04") << none;
    // Decimal text is accepted with surrounding spaces.
    QTest::newRow("Hexf of decimal text") << qint32(0x60030047) << QVariantList{QStringLiteral(" 255 ")}
                                          << QVariant("FF") << none;
    // -1 is shown as its 16-bit pattern FFFF, while 32768, one above the largest 16-bit value,
    // overflows.
    QTest::newRow("Hexf of -1") << qint32(0x60030047) << QVariantList{-1} << QVariant("FFFF") << none;
    QTest::newRow("Hexf of 32768") << qint32(0x60030047) << QVariantList{32768} << QVariant()
                                   << code(ControlError::Code::Overflow);
    QTest::newRow("Hexf of 1e300") << qint32(0x60030047) << QVariantList{1e300} << QVariant()
                                   << code(ControlError::Code::Overflow);
    // Text that is not wholly a number is an invalid argument, not an overflow.
    QTest::newRow("Hexf of not a number") << qint32(0x60030047) << QVariantList{QStringLiteral("12a")} << QVariant()
                                          << code(ControlError::Code::InvalidArgument);
    QTest::newRow("ReverseString of a character above U+00FF")
        << qint32(0x60030021) << QVariantList{QStringLiteral("\u20ac")} << QVariant()
        << code(ControlError::Code::InvalidArgument);
    // This control has no connection, so InvalidArgument rather than NotConnected shows the text
    // is checked before any send is tried.
    QTest::newRow("send of a character above U+00FF is refused before sending")
        << qint32(0x60030037) << QVariantList{QStringLiteral("caf\u00e9 \u20ac"), 1} << QVariant()
        << code(ControlError::Code::InvalidArgument);
    QTest::newRow("GenerateRandomBytes with a negative length")
        << qint32(0x60030026) << QVariantList{-4, QVariant()} << QVariant()
        << code(ControlError::Code::InvalidArgument);
    // GenerateRandomBytes needs both arguments, even though the second only receives the result.
    QTest::newRow("GenerateRandomBytes without its by-reference argument")
        << qint32(0x60030026) << QVariantList{4} << QVariant() << code(ControlError::Code::InvalidArgument);
    QTest::newRow("put of a read-only property") << qint32(0x6803000C) << QVariantList{3} << QVariant()
                                                 << code(ControlError::Code::InvalidArgument);
    // -1 is taken as true, which is checked on s_TCPUseSSL after the call.
    QTest::newRow("s_TCPUseSSL put as component-model true") << qint32(0x68030004) << QVariantList{-1}
                                                              << QVariant() << none;
}

void tst_KelvaneDispatch::dispatchChecksNumbers()
{
    QFETCH(qint32, id);
    QFETCH(QVariantList, args);
    QFETCH(QVariant, expected);
    QFETCH(int, error);

    Kelvane k;
    QVariant result;
    // failureOf gives the error code when the call throws and no value when it succeeds.
    const robotlink::test::Outcome outcome = robotlink::test::failureOf([&] { result = k.invokeDispatch(id, args); });
    if (error >= 0) {
        QVERIFY2(outcome.has_value(), "the call must fail");
        QCOMPARE(int(*outcome), error);
        return;
    }
    QVERIFY2(!outcome.has_value(), "the call must succeed");
    // Rows with an invalid expected value only check that the call succeeds.
    if (expected.isValid())
        QCOMPARE(result.toByteArray(), expected.toByteArray());
    if (id == 0x68030004)
        QVERIFY(k.s_TCPUseSSL());
}

QTEST_GUILESS_MAIN(tst_KelvaneDispatch)
#include "tst_kelvane_dispatch.moc"
