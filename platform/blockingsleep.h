#pragma once

#include <QtGlobal>

namespace robotlink {

// Blocks the calling thread for the given milliseconds without running the
// event loop. A negative value returns at once; 0 yields the rest of the time slice.
void blockingSleep(qint32 milliseconds);

} // namespace robotlink
