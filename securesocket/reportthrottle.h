#pragma once

#include <QtGlobal>

#include <optional>

namespace robotlink {

// Lets at most one report through per interval and counts the ones it holds
// back, so a peer that keeps sending rubbish cannot flood the host's log.
// Times are milliseconds on any steady clock.
class ReportThrottle
{
public:
    explicit ReportThrottle(qint64 intervalMs) : m_intervalMs(intervalMs) {}

    struct Decision {
        bool report = false; // this one goes out
        qint64 leftOut = 0;  // when it does: how many were held back before it
    };

    // One more occasion to report at nowMs.
    Decision offer(qint64 nowMs);
    // The count held back since the last report, which this call then counts
    // as made at nowMs; 0 when nothing was held back.
    qint64 flush(qint64 nowMs);
    // When the held-back count may be flushed; nullopt when nothing is held back.
    std::optional<qint64> flushDue() const;

private:
    qint64 m_intervalMs;
    std::optional<qint64> m_lastReport;
    qint64 m_leftOut = 0;
};

} // namespace robotlink
