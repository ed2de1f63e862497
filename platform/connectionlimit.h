#pragma once

#include "controlerror.h"

#include <string>

namespace robotlink {

// Connection indexes run from 0 to MaxConnections (a client's own connection
// is 1, a listener's are 1..n); it is also the largest connection limit.
inline constexpr int MaxConnections = 500;

// The index itself when it lies in 0..MaxConnections; a subscript error otherwise.
inline int checkedConnectionIndex(long long index)
{
    if (index < 0 || index > MaxConnections)
        throw ControlError(ControlError::Code::Subscript,
                           "connection index " + std::to_string(index) + " is outside 0.."
                               + std::to_string(MaxConnections));
    return int(index);
}

} // namespace robotlink
