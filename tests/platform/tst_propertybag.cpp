// The INI property bag: a file it cannot read fails the load before any
// entry is taken, a file it writes is owner-only from the start and replaced
// as a whole, and a file that is not its own is never rewritten.

#include "controlerrortest.h"
#include "kelvane.h"
#include "propertybag.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using robotlink::ControlError;
using robotlink::IniPropertyBag;
using Status = IniPropertyBag::Status;

Q_DECLARE_METATYPE(IniPropertyBag::Status)

namespace {

const QString Group = QStringLiteral("Kelvane1");

QByteArray contentsOf(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &file, const QByteArray &contents)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(contents) == contents.size();
}

mode_t modeOf(const QString &file)
{
    struct stat st {};
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(07777);
}

// Restores the process's file creation mask when it goes.
struct Umask {
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

} // namespace

class tst_PropertyBag : public QObject
{
    Q_OBJECT

private slots:
    void unusableFileFailsTheLoadBeforeAnyEntry_data();
    void unusableFileFailsTheLoadBeforeAnyEntry();
    void savingOverAFileItCannotReadLeavesIt_data();
    void savingOverAFileItCannotReadLeavesIt();
    void fileIsOwnerOnlyBeforeAnySync();
    void syncReplacesTheFileAndKeepsOtherGroups();
    void missingFileIsAnEmptyBag();
};

void tst_PropertyBag::unusableFileFailsTheLoadBeforeAnyEntry_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty: the path is a directory
    QTest::addColumn<int>("mode");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("reason");

    // The first entry of the group is valid: it must not be taken either.
    QTest::newRow("directory") << QByteArray() << 0600 << Status::Unreadable << "is a directory";
    QTest::newRow("no permission") << QByteArray("[Kelvane1]\ns_Connection_Limit=5\n") << 0 << Status::Unreadable
                                   << "Permission denied";
    QTest::newRow("picture bytes") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) << 0600
                                   << Status::NotIni << "is not an INI file";
    QTest::newRow("plain text") << QByteArray("s_Connection_Limit is five\nnothing else\n") << 0600 << Status::NotIni
                                << "is not an INI file";
    QTest::newRow("Latin-1 password")
        << QByteArray("[Kelvane1]\ns_Connection_Limit=5\ns_TCPRemoteIP=K\xe9W\n") << 0600 << Status::NotUtf8
        << "entry \"s_TCPRemoteIP\" (line 3) holds bytes that are not UTF-8";
    QTest::newRow("bad bytes in another group")
        << QByteArray("[Kelvane1]\ns_Connection_Limit=5\n[Other]\nname=\xff\xfe\n") << 0600 << Status::NotUtf8
        << "entry \"name\" (line 4)";
}

void tst_PropertyBag::unusableFileFailsTheLoadBeforeAnyEntry()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, mode);
    QFETCH(Status, status);
    QFETCH(QString, reason);

    if (mode == 0 && ::geteuid() == 0)
        QSKIP("the superuser reads every file");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    if (contents.isEmpty())
        QVERIFY(QDir().mkdir(file));
    else
        QVERIFY(writeFile(file, contents));
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0 || contents.isEmpty());

    IniPropertyBag bag(file, Group);
    QCOMPARE(bag.status(), status);
    QVERIFY2(bag.errorString().contains(file) && bag.errorString().contains(reason), qPrintable(bag.errorString()));

    Kelvane k;
    k.setS_KeyLen(32);
    QString message;
    try {
        k.loadProperties(bag);
    } catch (const ControlError &e) {
        QCOMPARE(e.code(), ControlError::Code::FileError);
        message = QString::fromUtf8(e.what());
    }
    QCOMPARE(message, bag.errorString());
    QCOMPARE(k.s_Connection_Limit(), qint16(1));
    QCOMPARE(k.s_KeyLen(), qint16(32));
}

void tst_PropertyBag::savingOverAFileItCannotReadLeavesIt_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("picture bytes") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20);
    QTest::newRow("plain text") << QByteArray("a letter, not settings\n");
    QTest::newRow("Latin-1 entry") << QByteArray("[Kelvane1]\ns_TCPRemoteIP=K\xe9W\n");
}

void tst_PropertyBag::savingOverAFileItCannotReadLeavesIt()
{
    QFETCH(QByteArray, contents);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    QVERIFY(writeFile(file, contents));
    Kelvane k;
    k.setS_KeyLen(32);
    {
        IniPropertyBag bag(file, Group);
        k.saveProperties(bag);
        // The report says it is not written, and it is not: now or when the bag goes.
        QCOMPARE(robotlink::test::errorCodeOf([&] { bag.sync(); }), ControlError::Code::FileError);
    }
    QCOMPARE(contentsOf(file), contents);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("form.ini")});
}

void tst_PropertyBag::fileIsOwnerOnlyBeforeAnySync()
{
    // Whatever reaches the disk while the event loop runs, before the host
    // syncs or the process dies, is readable by its owner only.
    const Umask mask(022);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    Kelvane k;
    k.setS_TCPRemoteIP(QStringLiteral("10.9.8.7"));
    IniPropertyBag bag(file, Group);
    k.saveProperties(bag);
    QCoreApplication::processEvents();
    QTest::qWait(20);
    if (QFile::exists(file))
        QCOMPARE(modeOf(file), mode_t(0600));
    bag.sync();
    QCOMPARE(modeOf(file), mode_t(0600));
    QVERIFY(contentsOf(file).contains("s_TCPRemoteIP=10.9.8.7"));
}

void tst_PropertyBag::syncReplacesTheFileAndKeepsOtherGroups()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.ini"));
    QVERIFY(writeFile(file, "[Other]\nkept=1\n[Kelvane1]\ns_KeyLen=40\n"));
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
    // A reader holding the old file keeps reading the old file: it is replaced, not rewritten.
    QFile old(file);
    QVERIFY(old.open(QIODevice::ReadOnly));

    Kelvane k;
    k.setS_KeyLen(48);
    IniPropertyBag bag(file, Group);
    k.saveProperties(bag);
    bag.sync();

    QCOMPARE(old.readAll(), QByteArray("[Other]\nkept=1\n[Kelvane1]\ns_KeyLen=40\n"));
    const QByteArray now = contentsOf(file);
    QVERIFY2(now.contains("kept=1") && now.contains("s_KeyLen=48") && !now.contains("s_KeyLen=40"), now.constData());
    QCOMPARE(modeOf(file), mode_t(0600));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("form.ini")});

    // The same bag reads what it wrote.
    Kelvane again;
    again.loadProperties(bag);
    QCOMPARE(again.s_KeyLen(), qint16(48));
}

void tst_PropertyBag::missingFileIsAnEmptyBag()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("none.ini"));
    IniPropertyBag bag(file, Group);
    QCOMPARE(bag.status(), Status::Ok);
    Kelvane k;
    k.setS_KeyLen(32);
    k.loadProperties(bag);
    QCOMPARE(k.s_KeyLen(), qint16(64));
    QVERIFY(!QFile::exists(file));
}

QTEST_MAIN(tst_PropertyBag)
#include "tst_propertybag.moc"
