// Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from
// the real producers of each input: the simulator's replies, frames and
// pictures, a real validation exchange, the client's command texts, saved
// properties. Run by hand when a target's input form changes:
//   build/fuzz/fuzz_makeseeds fuzz/corpus

#include "bitmapconversion.h"
#include "cameraframes.h"
#include "commandexecutor.h"
#include "cryptoprovider.h"
#include "link/commands.h"
#include "patternsource.h"
#include "propertybag.h"
#include "publickeyblob.h"
#include "recordlayer.h"
#include "robotmodel.h"
#include "robotsession.h"
#include "savedproperties/savedproperties.h"
#include "securecodec.h"
#include "validationexchange.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

using namespace robotlink;

namespace {

// The corpus folder named on the command line, set in main before any seed is written.
QString root;

// Encodes one part the way FuzzInput::chunk reads it: two length bytes, most significant first,
// then the bytes; a 300-byte part starts 0x01, 0x2C.
QByteArray chunk(QByteArrayView bytes)
{
    const auto n = quint16(bytes.size());
    return QByteArray(1, char(n >> 8)) + char(n & 0xFF) + bytes.toByteArray();
}

// Concatenates the encoded parts, so a target calling chunk() repeatedly gets them back in the
// same order.
QByteArray chunks(const QList<QByteArray> &parts)
{
    QByteArray out;
    for (const QByteArray &part : parts)
        out += chunk(part);
    return out;
}

// Builds raw bytes from int literals, each value kept as one char.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out += char(v);
    return out;
}

// Makes the target's folder when needed and replaces any earlier file of that name; a failed or
// short write ends the program through qFatal.
void write(const QString &target, const QString &name, const QByteArray &content)
{
    QDir().mkpath(root + '/' + target);
    QFile file(root + '/' + target + '/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

// A small scene: a shaded background with a bright disc, as the camera shows.
QImage scene(int width, int height)
{
    // For the 16 by 12 scene, red runs from 40 to 100 and green from 60 to 93, so every channel
    // stays within a byte.
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(40 + 4 * x, 60 + 3 * y, 90));
    QPainter painter(&picture);
    painter.setBrush(Qt::white);
    // The disc is centred a third of the way across, so the picture is not symmetric left to
    // right.
    painter.drawEllipse(QPoint(width / 3, height / 2), width / 5, height / 5);
    return picture;
}

// Encodes through BitmapConversion::encode, which gives the 24-bit bottom-up form that
// decodePlainBitmap accepts back.
QByteArray bitmapFile(const QImage &picture)
{
    QByteArray out;
    imaging::BitmapConversion::encode(picture, out);
    return out;
}

// Saves through Qt's JPEG writer at quality 80 into memory rather than to a file.
QByteArray jpegFile(const QImage &picture)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 80);
    return out;
}

// A real exchange; returns what the side with the fixed source received.
QList<QByteArray> exchange(ValidationExchange::Role fixedRole, qint16 keyLength)
{
    // Restarting makes the fixed side draw its bytes from position 0, so each call records the
    // same exchange.
    robotlink::fuzz::restartPattern();
    CryptoProvider fixed(&robotlink::fuzz::patternSource);
    CryptoProvider kernel;
    SecureRecord clientRecord;
    SecureRecord listenerRecord;
    // Only the side named by fixedRole gets the pattern source; the other side uses a default
    // CryptoProvider.
    const bool clientFixed = fixedRole == ValidationExchange::Role::Client;
    ValidationExchange client(ValidationExchange::Role::Client, clientRecord, clientFixed ? fixed : kernel, keyLength);
    ValidationExchange listener(ValidationExchange::Role::Listener, listenerRecord, clientFixed ? kernel : fixed,
                                keyLength);
    QList<QByteArray> received;
    QByteArray message = client.start().send;
    bool toListener = true;
    // At most eight messages are passed; the loop also ends as soon as a side has nothing to send.
    for (int i = 0; i < 8 && !message.isEmpty(); ++i) {
        // Keeps only the messages headed to the fixed side: with the client fixed these are the
        // odd turns, when toListener is false; with the listener fixed they are the even ones.
        if (toListener != clientFixed)
            received.append(message);
        const auto step = toListener ? listener.receive(message) : client.receive(message);
        message = step.send;
        toListener = !toListener;
        // A finished or failed step that sends nothing ends the exchange; one that finishes but
        // still sends lets that last message through on the next turn.
        if (step.outcome != ValidationExchange::Outcome::Continue && message.isEmpty())
            break;
    }
    return received;
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the application is made, so Qt picks the offscreen platform and the seeds can be
    // written without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after QGuiApplication has been made, which has already taken its own options out of
    // argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_makeseeds CORPUS-FOLDER\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);

    // One 16 by 12 scene feeds most seeds, as a bitmap, a colour JPEG and a grey JPEG.
    const QImage small = scene(16, 12);
    const QByteArray bmp = bitmapFile(small);
    const QByteArray jpg = jpegFile(small);
    const QByteArray greyJpg = jpegFile(small.convertToFormat(QImage::Format_Grayscale8));
    const QList<QByteArray> bmpFrames = robotsim::pictureFrames(bmp, 0, 200);
    const QList<QByteArray> jpgFrames = robotsim::pictureFrames(jpg, 1, 256);
    robotsim::RobotModel model;
    const QByteArray settings = model.settingsReply();
    const QList<QByteArray> extra = robotsim::CommandExecutor::extraImageChunks(robotsim::CommandExecutor::extraImage());

    // Tarvex's replies: state, options, resolution, packet size, then chunks.
    const QByteArray greeting = robotsim::RobotSession::greeting();
    write("tarvex_replies", "password-accepted", bytes({0, 0}) + chunks({greeting, "readytogo"}));
    write("tarvex_replies", "password-refused", bytes({0, 1}) + chunks({greeting, "Failed Validation"}));
    write("tarvex_replies", "settings", bytes({1, 0, 0, 0, 0}) + chunk(settings));
    write("tarvex_replies", "device-count", bytes({2, 0, 0, 0, 0}) + chunk(settings));
    write("tarvex_replies", "servo-position", bytes({3, 0, 0, 0, 0}) + chunk(robotsim::portReply(1, 127)));
    write("tarvex_replies", "sensor", bytes({4, 0, 0, 0, 0}) + chunk(robotsim::portReply(5, 42)));
    write("tarvex_replies", "image-bitmap", bytes({5, 0, 1, 0, 200}) + chunks(bmpFrames));
    write("tarvex_replies", "image-jpeg-to-bitmap", bytes({5, 3, 1, 1, 0}) + chunks(jpgFrames));
    write("tarvex_replies", "image-no-picture", bytes({5, 0, 1, 1, 0}) + chunk("rr1-ERROR-iss1"));
    // The first frame chunk is followed by 24 zero bytes, which FuzzInput reads as twelve empty
    // chunks of two length bytes each.
    write("tarvex_replies", "image-stalls", bytes({5, 0, 1, 0, 200}) + chunk(bmpFrames.first()) + QByteArray(24, 0));
    write("tarvex_replies", "detection", bytes({6, 4, 1, 0, 200}) + chunks(bmpFrames));
    write("tarvex_replies", "extra-image", bytes({7, 0, 0, 0, 0}) + chunks(extra));

    // Image frames: options, resolution, then chunks.
    write("image_frames", "bitmap", bytes({0, 1}) + chunks(bmpFrames));
    // All the frames are joined into a single chunk, the same picture as the frame-by-frame seed
    // above.
    write("image_frames", "bitmap-one-chunk", bytes({16, 1}) + chunk(bmpFrames.join()));
    write("image_frames", "jpeg-to-bitmap-turned", bytes({3, 1}) + chunks(jpgFrames));
    // The frame list appears twice, one full picture after the other.
    write("image_frames", "detection", bytes({12, 1}) + chunks(bmpFrames) + chunks(bmpFrames));
    write("image_frames", "no-picture", bytes({0, 1}) + chunk("rr1-ERROR-iss1"));
    // The same twelve empty chunks as image-stalls, here written as 2 * 12 zero bytes.
    write("image_frames", "watchdog", bytes({0, 1}) + chunk(bmpFrames.first()) + QByteArray(2 * 12, 0));

    // The codec: selector, text, first key, second key.
    const QByteArray k1 = bytes({0x11, 0x52, 0x93, 0xD4, 0x15, 0x56, 0x97, 0xD8});
    // Fixed keys, so the codec seeds are identical on every run; each seed carries them as its
    // last two chunks.
    const QByteArray k2 = bytes({0xA1, 0x32, 0xC3, 0x54, 0xE5, 0x76, 0x07, 0x98});
    write("securecodec", "key-request", bytes({7}) + chunks({securecodec::buildKeyRequest(k1, k2, 3), k1, k2}));
    write("securecodec", "message", bytes({0x3A}) + chunks({securecodec::encodeMsg("readytogo", k1, k2, 3), k1, k2}));
    write("securecodec", "message-dev", bytes({255}) + chunks({securecodec::encodeMsgDev("sr1-", k1), k1, k2}));
    // The two key chunks are empty, so each is only two zero length bytes.
    write("securecodec", "hex", bytes({10}) + chunks({"7FFF", "", ""}));

    // The validation exchange: setup (role, key length 8), then what that end received.
    write("validation_exchange", "client", bytes({14}) + chunks(exchange(ValidationExchange::Role::Client, 8)));
    // Each seed holds only the messages that the fixed end received, recorded against the same
    // pattern source.
    write("validation_exchange", "listener", bytes({15}) + chunks(exchange(ValidationExchange::Role::Listener, 8)));

    // The record layer: selector, length, record, secret, blob.
    RecordLayer records;
    // The same text is written as the second chunk of both record-layer seeds below.
    records.setMacSecret("secret");
    const QByteArray body = records.addMacData("Valid Encryption");
    const QByteArray record = records.addRecordHeader(body);
    QByteArray modulus(publickeyblob::ModulusSize, char(0x5B));
    modulus[0] = char(0xC3);
    modulus[modulus.size() - 1] = char(0x97);
    const QByteArray blob = publickeyblob::make(modulus, 65537);
    QByteArray certificate = bytes({0x30, 0x82, 0x01, 0x0A, 0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00}) + modulus
        + bytes({0x02, 0x03, 0x01, 0x00, 0x01});
    write("record_layer", "record-and-blob", bytes({0, 0, 2}) + chunks({record, "secret", blob}));
    write("record_layer", "body-and-certificate", bytes({1, 0, 16}) + chunks({body, "secret", certificate}));

    // Device settings: device index, port count, then a reply.
    write("device_settings", "settings-reply", bytes({3, 6}) + settings);
    write("device_settings", "port-reply", bytes({1, 1}) + robotsim::portReply(12, 200));
    write("device_settings", "port-reply-fraction", bytes({1, 24}) + "cr1- 12.5--  -300.5--");

    // Bitmap files: setup, sector grid, then the file.
    write("bitmap_file", "bitmap", bytes({0, 3, 3}) + bmp);
    write("bitmap_file", "bitmap-turned-jpeg-origin", bytes({6, 7, 5}) + bmp);
    // A width of 7 gives rows of 21 pixel bytes padded to 24.
    write("bitmap_file", "odd-width", bytes({1, 1, 1}) + bitmapFile(scene(7, 5)));

    // Zoom and rotation: setup, width, height, zoom, region, angle, pixels.
    QByteArray pixels;
    // The scene's pixels as red, green, blue triples, row by row from the top, the order in which
    // the zoom target indexes them.
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const QRgb c = small.pixel(x, y);
            pixels += bytes({qRed(c), qGreen(c), qBlue(c)});
        }
    // The zoom target takes each side byte modulo 48 plus one, so 16 and 12 make a 17 by 13
    // picture and the 576 pixel bytes wrap round to fill it; zoom 4, region 1, 2, and angle bytes
    // 0, 90 read as 90 degrees.
    write("zoom_rotation", "picture", bytes({0, 16, 12, 4, 1, 2, 0, 90}) + pixels);
    // Setup 6 sets bits 2 and 4 (bitmap flip and the zoom flag) but not bit 1, so the picture is
    // still built from the pixel bytes; the angle is 45.
    write("zoom_rotation", "picture-divisible", bytes({6, 16, 12, 16, 2, 2, 0, 45}) + pixels);
    // Setup bit 1 makes the target write these bytes as the bitmap file itself, so the side bytes
    // go unused; angle bytes 1, 14 read as 270.
    write("zoom_rotation", "bitmap-file", bytes({1, 0, 0, 9, 3, 1, 1, 14}) + bmp);

    // JPEG to bitmap.
    write("jpeg_bitmap", "colour.jpg", jpg);
    write("jpeg_bitmap", "grey.jpg", greyJpg);
    write("jpeg_bitmap", "bitmap.bmp", bmp);

    // Saved properties: the defaults and a changed set, as a control saves them.
    {
        const QString path = root + "/saved_properties/defaults.ini";
        QDir().mkpath(root + "/saved_properties");
        // Removed first, so the file holds only what is written below.
        QFile::remove(path);
        SavedProperties::Values values;
        SavedProperties::initialise(values);
        IniPropertyBag bag(path, "Tarvex");
        // Every entry written, defaults included: a bag skips values equal to their default.
        for (const SavedProperties::Entry &entry : SavedProperties::entries())
            bag.write(entry.name, entry.get(values), QVariant());
        bag.sync();
    }
    {
        const QString path = root + "/saved_properties/changed.ini";
        QFile::remove(path);
        SavedProperties::Values values;
        SavedProperties::initialise(values);
        // A few values are moved from their defaults, since values equal to their default are
        // skipped when saved.
        values.link.password = "s3cret";
        values.transfer.rotate = 90;
        values.images.xSectors = 16;
        values.ports.setValue(PortTable::Field::Port, 3, 7);
        IniPropertyBag bag(path, "Tarvex");
        SavedProperties::save(values, bag);
        bag.sync();
    }

    // Joystick records: time, value, type, number (little-endian, 8 bytes).
    const auto event = [](quint32 time, qint16 value, quint8 type, quint8 number) {
        // Little-endian fields: a value of -32768 is written as 0x00 then 0x80, and a time of 50
        // as 0x32, 0, 0, 0.
        return bytes({int(time & 0xFF), int(time >> 8 & 0xFF), int(time >> 16 & 0xFF), int(time >> 24),
                      value & 0xFF, (value >> 8) & 0xFF, type, number});
    };
    write("joystick_events", "start-and-moves",
          event(0, 0, 0x81, 0) + event(0, 0, 0x81, 1) + event(0, 0, 0x82, 0) + event(10, -32768, 2, 0)
              + event(20, 32767, 2, 1) + event(30, 1, 1, 3) + event(40, 0, 1, 3) + event(50, 1200, 2, 2));
    // The second record is cut to its first 5 of 8 bytes, so the input ends inside a record.
    write("joystick_events", "split-record", event(0, 500, 2, 0) + event(5, 1, 1, 31).left(5));

    // Simulator commands, as the client writes them, one per chunk and merged.
    const QList<QByteArray> commands = {
        Commands::settingsRequest(), Commands::servoPositionRequest(1), Commands::sensorRequest(5),
        Commands::switchOn(3), Commands::switchOff(3), Commands::servoMove(1, 200), Commands::servoSpeed(1, 4),
        Commands::servoMultiMove(1, 12, 1, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}),
        Commands::runIntScript(11), Commands::stopIntScript(), Commands::extraOutput(2, 77),
        Commands::extraUpdate(3, "hello--robot"), Commands::extraImageSend(),
        *Commands::settingsUpdate(bytes({12, 1, 0, 12, 2, 1, 12, 3, 2}))};
    // One chunk per command, in list order.
    write("simulator_commands", "each-command", chunks(commands));
    // The first five commands and the first 7 bytes of the sixth share one chunk, and the rest of
    // the sixth follows in a second chunk, so one command is split across two chunks.
    write("simulator_commands", "merged-and-split",
          chunk(commands.mid(0, 5).join() + commands[5].left(7)) + chunk(commands[5].mid(7)));
    write("simulator_commands", "noise", chunks({"garbage rr1-", "99--1--2-ss1", "rr1-270--0--0-ss1"}));

    // robot-cli requests.
    const QStringList requests = {"settings", "servo-pos:1", "move:1:200", "multi-move:1:1:10,20,30",
                                  "update-settings:1/12/0,2/12/1", "extra-update:3:text:with:colons",
                                  "image:3:1024:50:1", "detect-image:5", "zoom:1:2:4", "rotate:90",
                                  "manager-script:2:rr1-1--1--0-ss1", "joystick:1", "wait:100"};
    // The file name is the request with ':' changed to '_', '/' to '-' and ',' to '+', so
    // "servo-pos:1" becomes servo-pos_1 and no '/' can make a subfolder; the content is the
    // request as UTF-8.
    for (const QString &request : requests)
        write("cli_request", QString(request).replace(':', '_').replace('/', '-').replace(',', '+'), request.toUtf8());
    std::printf("seed corpora written to %s\n", argv[1]);
    return 0;
}
