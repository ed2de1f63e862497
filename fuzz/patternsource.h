#pragma once

#include <QtGlobal>

namespace robotlink::fuzz {

// The fixed random source of the validation exchange's target: the same bytes
// on every run once restarted. The seed maker records its answers against
// this source, so both must use this one.
inline quint8 patternPosition = 0;

inline void restartPattern()
{
    patternPosition = 0;
}

inline bool patternSource(char *buffer, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i)
        buffer[i] = char(patternPosition++ * 37 + 11);
    return true;
}

} // namespace robotlink::fuzz
