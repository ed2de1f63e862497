// Tarvex's reply handling: arbitrary chunk sequences on the robot channel in
// every reply state, through the signal the socket raises (no socket needed:
// the chunks are emitted as the robot channel would). Input: a state byte, the
// request's parameters, then chunks; an empty chunk is a watchdog tick.

#include "fuzzinput.h"
#include "fuzzsupport.h"
#include "link/replyreader.h"

#include "controlerror.h"
#include "kelvane.h"
#include "tarvex.h"

#include <memory>

using robotlink::fuzz::FuzzInput;

namespace {

// Makes a request. There is no server: the control takes its state for the
// reply, then sending the command fails (no open connection), as documented.
template <typename Request>
void request(Request &&make)
{
    try {
        make();
    } catch (const robotlink::ControlError &) {
    }
}

// Timer1's tick, by the slot its timer calls.
void tick(Tarvex &control)
{
    QMetaObject::invokeMethod(&control, "imageWatchdogTick", Qt::DirectConnection);
}

void deliver(Tarvex &control, const QByteArray &chunk)
{
    emit control.Kelvane11()->sDataArrived(chunk, 1, qint32(chunk.size()));
}

void feedChunks(Tarvex &control, FuzzInput &in)
{
    while (!in.atEnd()) {
        const QByteArray chunk = in.chunk();
        if (chunk.isEmpty())
            tick(control);
        else
            deliver(control, chunk);
        if (control.rxBuffer().size() > robotlink::ReplyReader::MaxBufferedBytes)
            __builtin_trap();
    }
}

// A control whose link is validated once, shared by the runs that need one.
Tarvex &validatedControl()
{
    static std::unique_ptr<Tarvex> control = [] {
        auto c = std::make_unique<Tarvex>();
        c->setImageFilePath(robotlink::fuzz::scratchFolder());
        deliver(*c, "sendchkpass");
        deliver(*c, "readytogo");
        if (c->linkState() != 2)
            __builtin_trap();
        return c;
    }();
    return *control;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    robotlink::fuzz::ensureApplication();
    FuzzInput in(data, size);
    const quint8 state = in.byte() % 8;

    if (state == 0) {
        // The password exchange, on a control that has not validated yet.
        Tarvex control;
        control.setImageFilePath(robotlink::fuzz::scratchFolder());
        control.setTCPSecure(in.byte() & 1);
        feedChunks(control, in);
        return 0;
    }

    Tarvex &control = validatedControl();
    if (control.linkState() != 2)
        __builtin_trap();
    // Whatever an earlier run left in the buffers goes with a settings reply.
    request([&] { control.SettingsRequest(); });
    deliver(control, QByteArray());

    const quint8 options = in.byte();
    control.setJpeg2BMP(options & 1);
    control.setRotateImageArray(options & 2 ? 90 : 0);
    control.setDetectObject(options & 4);
    const qint16 resolution = qint16(in.byte() % 12);
    const qint32 packetSize = in.word();
    request([&] {
        switch (state) {
        case 1:
            control.SettingsRequest();
            break;
        case 2:
            control.SettingsRequestMaxDev();
            break;
        case 3:
            control.ServoPosRequest(1);
            break;
        case 4:
            control.SensorRequest(1);
            break;
        case 5:
            control.RequestImage(resolution, packetSize, 50, 1);
            break;
        case 6:
            control.DetectCameraImage(resolution, packetSize, 50, 1);
            break;
        default:
            control.Extra_Command_Image_Send();
            break;
        }
    });
    if (control.pendingReply() != (state == 7 ? Tarvex::ExtraImageReply : state - 1))
        __builtin_trap();
    feedChunks(control, in);
    if (control.linkState() != 2)
        __builtin_trap();
    return 0;
}
