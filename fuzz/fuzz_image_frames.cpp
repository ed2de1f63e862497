// The image frame reading: arbitrary chunk sequences through the reply buffer
// and the image transfer (first frame with its header, later frames, the end
// marker, "rr1-ERROR"), to the written file and its processing by the image
// operations. Input: an options byte, a resolution byte, then chunks; an empty
// chunk is a watchdog tick. A new request starts whenever a transfer ended.

#include "fuzzinput.h"
#include "fuzzsupport.h"

#include "imageoperations/imageoperations.h"
#include "link/replyreader.h"
#include "reception/imagetransfer.h"

#include <QFile>

#include <chrono>

using robotlink::ImageTransfer;
using robotlink::fuzz::FuzzInput;

namespace {

// Checks what the transfer tells its control: one end per request, and a
// received image's bytes are those of the file it names.
class CheckingHost : public ImageTransfer::Host
{
public:
    int requests = 0;
    int ended = 0;

    void transferEnded() override
    {
        if (++ended > requests)
            __builtin_trap();
    }
    void watchdogRunning(bool) override {}
    void imageFileIncomming(const QByteArray &, qint32 received, qint32) override
    {
        if (received < 0)
            __builtin_trap();
    }
    void imageFileReceived(const QString &file, const QByteArray &buffer) override
    {
        QFile named(file);
        if (!named.open(QIODevice::ReadOnly) || named.readAll() != buffer)
            __builtin_trap();
    }
    void imageFileNotReceived() override {}
    void imageFileReceivedwithError(const QString &, const QByteArray &) override {}
    void imageDetectionArrived(const robotlink::DetectionReport &) override {}
    void processingWaits() override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    robotlink::fuzz::ensureApplication();
    // The tables are allocated once and kept, as in a control.
    static robotlink::ImageOperations operations([] {}, std::chrono::hours(1));
    static robotlink::ImageOperationSteps steps(operations);

    FuzzInput in(data, size);
    const quint8 options = in.byte();
    const qint16 resolution = qint16(in.byte() % 12);

    auto ops = operations.options();
    ops.detectObject = options & 8;
    ops.bmpFlip = options & 16;
    operations.setOptions(ops);

    CheckingHost host;
    ImageTransfer transfer(host, steps);
    ImageTransfer::Options transferOptions;
    transferOptions.folder = robotlink::fuzz::scratchFolder();
    transferOptions.jpeg2bmp = options & 1;
    transferOptions.rotate = options & 2 ? 90 : 0;
    transfer.setOptions(transferOptions);
    const auto kind = options & 4 ? ImageTransfer::Kind::Detection : ImageTransfer::Kind::Image;

    robotlink::ReplyReader buffer;
    while (!in.atEnd()) {
        if (!transfer.active()) {
            ++host.requests;
            if (transfer.request(kind, resolution, 1024, 50, 1, true).isEmpty())
                __builtin_trap();
        }
        const QByteArray chunk = in.chunk();
        if (chunk.isEmpty()) {
            transfer.tick(buffer);
        } else {
            buffer.append(chunk);
            transfer.receive(buffer);
        }
        if (buffer.size() > robotlink::ReplyReader::MaxBufferedBytes
            || transfer.image().bytes_received > robotlink::FrameReader::MaxImageSize)
            __builtin_trap();
    }
    return 0;
}
