// robot-cli's request parser over arbitrary argument text.


#include "request.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString argument = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = robotcli::parseRequest(argument);
    // A refusal always says why.
    if (const QString *message = std::get_if<QString>(&parsed); message && message->isEmpty())
        __builtin_trap();
    return 0;
}
