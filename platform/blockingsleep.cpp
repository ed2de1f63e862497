#include "blockingsleep.h"

#include <chrono>
#include <thread>

namespace robotlink {

void blockingSleep(qint32 milliseconds)
{
    if (milliseconds < 0)
        return;
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace robotlink
