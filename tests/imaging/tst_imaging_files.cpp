// The image files: the one naming rule and its time stamp, and pictures read
// and written as 24-bit bitmaps.

#include "controlerrortest.h"

#include "imagefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace robotlink::imaging;
using robotlink::ControlError;

namespace {

// A picture whose pixels differ from row to row and column to column.
QImage stripedPicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 3, y * 5, (x + y) & 0xff));
    return picture;
}

// The permission bits of the file at path itself, or -1.
int permissionBits(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Puts at target what a row names, with old as the content of any file:
// "file" (a file at target), "link" (a file at other and target a symbolic
// link to it), "second name" (a file at target, other a second name of it),
// "read-only" (a file at target its owner may only read) or "folder"; nothing
// for an empty kind. False when the fixture cannot be made.
bool placeAtName(const QString &kind, const QString &target, const QString &other, const QByteArray &old)
{
    if (kind.isEmpty())
        return true;
    if (kind == QLatin1String("folder"))
        return QDir().mkdir(target);
    {
        QFile file(kind == QLatin1String("link") ? other : target);
        if (!file.open(QIODevice::WriteOnly) || file.write(old) != old.size())
            return false;
    }
    if (kind == QLatin1String("link"))
        return QFile::link(other, target);
    if (kind == QLatin1String("second name"))
        return ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) == 0;
    if (kind == QLatin1String("read-only"))
        return QFile::setPermissions(target, QFileDevice::ReadOwner);
    return true;
}

} // namespace

class tst_ImagingFiles : public QObject
{
    Q_OBJECT

private slots:
    void fileNames_data();
    void fileNames();
    void pictureFiles();
    void topDownBitmaps_data();
    void topDownBitmaps();
    void replacingFiles_data();
    void replacingFiles();
    void makingWayForANewFile_data();
    void makingWayForANewFile();
};

void tst_ImagingFiles::fileNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("asItStands");
    QTest::addColumn<QString>("stem");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");

    QTest::newRow("fixed name") << "./" << false << "CamOV528Zoom" << false << ".bmp" << "./CamOV528Zoom.bmp";
    QTest::newRow("archived name") << "/srv/images" << false << "CamOV528Zoom" << true << ".bmp"
                                   << "/srv/images/CamOV528Zoom_261203010203.bmp";
    QTest::newRow("one trailing separator dropped") << "/srv/images//" << false << "ImageR" << false << ".bmp"
                                                    << "/srv/images//ImageR.bmp";
    QTest::newRow("folder as it stands") << "/srv/images/" << true << "image" << false << ".jpg"
                                         << "/srv/images//image.jpg";
    QTest::newRow("archived, folder as it stands") << "/srv/a" << true << "image2" << true << ".bmp"
                                                   << "/srv/a/image2_261203010203.bmp";
}

void tst_ImagingFiles::fileNames()
{
    QFETCH(QString, folder);
    QFETCH(bool, asItStands);
    QFETCH(QString, stem);
    QFETCH(bool, archive);
    QFETCH(QString, extension);
    QFETCH(QString, name);

    const QDateTime at(QDate(2026, 12, 3), QTime(1, 2, 3));
    QCOMPARE(timeStamp(at), QStringLiteral("261203010203"));
    const FolderForm form = asItStands ? FolderForm::AsItStands : FolderForm::TrailingSlashDropped;
    QCOMPARE(imageFileName(folder, form, stem, archive ? timeStamp(at) : QString(), extension), name);
}

void tst_ImagingFiles::pictureFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(robotlink::test::errorCodeOf([&] { loadPicture(dir.filePath(QStringLiteral("missing.bmp"))); }),
             ControlError::Code::FileError);

    const QImage picture = stripedPicture(64, 48);
    const QString file = dir.filePath(QStringLiteral("ImageR.bmp"));
    savePictureAsBitmap(picture, file);
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // A 24-bit bitmap with the 54-byte header the flip sweep reads.
    QCOMPARE(bytes.size(), 54 + 64 * 48 * 3);
    QCOMPARE(int(uchar(bytes[10])), 54);
    QCOMPARE(int(uchar(bytes[28])), 24);
    QCOMPARE(loadPicture(file), picture);

    QCOMPARE(robotlink::test::errorCodeOf([&] { savePictureAsBitmap(picture, dir.filePath(QStringLiteral("no/dir/x.bmp"))); }),
             ControlError::Code::FileError);
}

void tst_ImagingFiles::topDownBitmaps_data()
{
    QTest::addColumn<qint32>("height");
    QTest::addColumn<bool>("refused");
    QTest::newRow("its own rows") << -48 << false;
    QTest::newRow("the most rows") << -1600 << false;
    QTest::newRow("one row too many") << -1601 << true;
    QTest::newRow("tens of thousands of rows") << -54273 << true;
}

// A bitmap with a negative height stores its rows top-down: the picture
// is as many rows high as the height's magnitude, and held to the same limit.
void tst_ImagingFiles::topDownBitmaps()
{
    QFETCH(qint32, height);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QImage picture = stripedPicture(64, 48);
    const QString file = dir.filePath(QStringLiteral("ImageR.bmp"));
    savePictureAsBitmap(picture, file);
    QFile patched(file);
    QVERIFY(patched.open(QIODevice::ReadWrite));
    QVERIFY(patched.seek(22));
    const quint32 field = quint32(height);
    const char bytes[4] = {char(field), char(field >> 8), char(field >> 16), char(field >> 24)};
    QCOMPARE(patched.write(bytes, 4), 4);
    patched.close();

    if (refused) {
        QCOMPARE(robotlink::test::errorCodeOf([&] { loadPicture(file); }), ControlError::Code::InvalidArgument);
        return;
    }
    const QImage loaded = loadPicture(file);
    QCOMPARE(loaded.size(), QSize(64, -height));
    QCOMPARE(loaded.copy(0, 0, 64, 48), picture.mirrored());
}

void tst_ImagingFiles::replacingFiles_data()
{
    QTest::addColumn<QString>("existing"); // what stands at the target's name
    QTest::addColumn<bool>("replaced");
    QTest::newRow("nothing") << QString() << true;
    QTest::newRow("a longer file") << QStringLiteral("file") << true;
    QTest::newRow("a link to a file") << QStringLiteral("link") << true;
    QTest::newRow("a folder") << QStringLiteral("folder") << false;
}

// A file is replaced whole or not at all, whatever stands at its name: the
// new content under the name, nothing left beside it, a link replaced rather
// than written through, a folder refused and kept.
void tst_ImagingFiles::replacingFiles()
{
    QFETCH(QString, existing);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("image.bmp"));
    const QString linked = dir.filePath(QStringLiteral("linked.bmp"));
    const QByteArray old(4096, 'o');
    QVERIFY(placeAtName(existing, target, linked, old));
    // Permissions a user gave the picture, which a replacing file keeps.
    if (existing == QLatin1String("file") || existing == QLatin1String("link"))
        QVERIFY(QFile::setPermissions(existing == QLatin1String("file") ? target : linked,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);

    const QByteArray next = "new content";
    const auto contentOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    };
    if (replaced) {
        writeWholeFile(target, {QByteArrayView(next).first(4), QByteArrayView(next).sliced(4)});
        QCOMPARE(contentOf(target), next);
        QVERIFY(!QFileInfo(target).isSymLink());
        QStringList after = before;
        if (!after.contains(QStringLiteral("image.bmp")))
            after.append(QStringLiteral("image.bmp"));
        after.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System), after);
        if (existing == QLatin1String("link"))
            QCOMPARE(contentOf(linked), old);
        if (existing == QLatin1String("file"))
            QCOMPARE(permissionBits(target), 0600);
    } else {
        QCOMPARE(robotlink::test::errorCodeOf([&] { writeWholeFile(target, {QByteArrayView(next)}); }),
                 ControlError::Code::FileError);
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System), before);
    }

    // A finished file moved over the name follows the same rule.
    const QString made = dir.filePath(QStringLiteral("image2.bmp"));
    writeWholeFile(made, {QByteArrayView("moved")});
    if (replaced) {
        // The read and write bits are handed on, a set-id bit never is.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 04640), 0);
        replaceFile(made, target);
        QCOMPARE(contentOf(target), QByteArray("moved"));
        QCOMPARE(permissionBits(target), 0640);
        QVERIFY(!QFile::exists(made));
    } else {
        QCOMPARE(robotlink::test::errorCodeOf([&] { replaceFile(made, target); }), ControlError::Code::FileError);
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(contentOf(made), QByteArray("moved"));
    }
}

void tst_ImagingFiles::makingWayForANewFile_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("removed");
    QTest::newRow("nothing") << QString() << false;
    QTest::newRow("a file") << QStringLiteral("file") << true;
    QTest::newRow("a file with a second name") << QStringLiteral("second name") << false;
    QTest::newRow("a link to a file") << QStringLiteral("link") << false;
    QTest::newRow("a read-only file") << QStringLiteral("read-only") << false;
}

// Only a plain file of one name that may be written goes: a link and a second
// name must still be written through, and a read-only file still refused.
void tst_ImagingFiles::makingWayForANewFile()
{
    QFETCH(QString, existing);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("image.bmp"));
    const QString other = dir.filePath(QStringLiteral("other.bmp"));
    QVERIFY(placeAtName(existing, target, other, "old"));
    const bool readOnlyForUs = existing == QLatin1String("read-only") && QFileInfo(target).isWritable();
    if (readOnlyForUs)
        QSKIP("this user may write a read-only file (root)");

    if (existing == QLatin1String("file"))
        QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const int mode = makeWayForNewFile(target);
    QCOMPARE(!QFileInfo::exists(target) && !QFileInfo(target).isSymLink(), removed || existing.isEmpty());
    // The removed file's permissions, for the new one to take.
    QCOMPARE(mode, removed ? 0640 : -1);
    if (!removed && !existing.isEmpty()) {
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("old"));
    }
}

QTEST_APPLESS_MAIN(tst_ImagingFiles)
#include "tst_imaging_files.moc"
