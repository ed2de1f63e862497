// The Linux joystick event reader over arbitrary record streams: the stream is
// the device file, read as a joystick until it runs dry.

#include "fuzzsupport.h"

#include "joysticksource_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString folder = robotlink::fuzz::scratchFolder();
    robotlink::fuzz::scratchFile(QStringLiteral("js0"),
                                 QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    const auto source = robotlink::makeLinuxJoystickSource(folder);
    robotlink::JoystickPosition position;
    // A file ends: its records are taken by the first reads, then the device reads as gone.
    for (int i = 0; i < 4 && source->read(0, position); ++i) {
        if (position.x > 65535 || position.y > 65535 || position.z > 65535)
            __builtin_trap();
    }
    return 0;
}
