// The image files: the one naming rule and its time stamp, and pictures read
// and written as 24-bit bitmaps.

#include "controlerrortest.h"

#include "imagefiles.h"

#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class tst_ImagingFiles : public QObject
{
    Q_OBJECT

private slots:
    void fileNames_data();
    void fileNames();
    void pictureFiles();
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

QTEST_APPLESS_MAIN(tst_ImagingFiles)
#include "tst_imaging_files.moc"
