#include "reportthrottle.h"

namespace robotlink {

ReportThrottle::Decision ReportThrottle::offer(qint64 nowMs)
{
    if (m_lastReport && nowMs - *m_lastReport < m_intervalMs) {
        ++m_leftOut;
        return {};
    }
    const Decision decision{true, m_leftOut};
    m_lastReport = nowMs;
    m_leftOut = 0;
    return decision;
}

qint64 ReportThrottle::flush(qint64 nowMs)
{
    const qint64 leftOut = m_leftOut;
    if (leftOut > 0)
        m_lastReport = nowMs;
    m_leftOut = 0;
    return leftOut;
}

std::optional<qint64> ReportThrottle::flushDue() const
{
    if (m_leftOut == 0 || !m_lastReport)
        return std::nullopt;
    return *m_lastReport + m_intervalMs;
}

} // namespace robotlink
