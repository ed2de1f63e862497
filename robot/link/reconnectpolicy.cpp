/*
 * Turns validation times, end times and random jitter into reconnect attempts. The attempt count
 * grows with each end while the channel is armed. The count falls back to zero after a link that
 * stayed validated long enough.
 */
#include "reconnectpolicy.h"

#include <algorithm>
#include <cmath>

namespace robotlink {

int ReconnectPolicy::baseDelayMs(int attempt)
{
    // Attempt 0 or a negative attempt also gets the first delay.
    if (attempt <= 1)
        return FirstDelayMs;
    // Doubling reaches the ceiling after seven steps; stop there so the shift cannot overflow.
    const int doublings = std::min(attempt - 1, 16);
    // Attempt 3 gives 500 << 2 = 2000; attempt 8 gives 64000, which is capped to 30000.
    return int(std::min<qint64>(qint64(FirstDelayMs) << doublings, MaxDelayMs));
}

int ReconnectPolicy::jitteredMs(int baseMs, double jitter)
{
    // With base 1000 and jitter 0.5, the spread is 0.1, giving 1100; jitter 3 is clamped to 1,
    // giving 1200.
    const double spread = std::clamp(jitter, -1.0, 1.0) * JitterFraction;
    return int(std::lround(baseMs * (1.0 + spread)));
}

void ReconnectPolicy::setEnabled(bool on)
{
    m_enabled = on;
    if (!on)
        disarm();
}

void ReconnectPolicy::validated(qint64 nowMs)
{
    if (!m_enabled)
        return;
    m_armed = true;
    m_validatedAt = nowMs;
}

void ReconnectPolicy::disarm()
{
    m_armed = false;
    m_attempts = 0;
    m_validatedAt.reset();
}

std::optional<ReconnectPolicy::Attempt> ReconnectPolicy::ended(qint64 nowMs, double jitter)
{
    if (!m_enabled || !m_armed)
        return std::nullopt;
    if (m_validatedAt && nowMs - *m_validatedAt >= qint64(StableLinkMs * m_scale))
        m_attempts = 0;
    // Clearing this means that a later end without a new validation never counts as a stable link.
    m_validatedAt.reset();
    if (m_attempts < MaxCountedAttempts)
        ++m_attempts;
    const int delay = jitteredMs(baseDelayMs(m_attempts), jitter);
    // The scale is applied after jitter; max(0, ...) keeps a rounded delay from going negative.
    return Attempt{m_attempts, std::max(0, int(std::lround(delay * m_scale)))};
}

} // namespace robotlink
