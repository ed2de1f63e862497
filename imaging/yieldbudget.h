#pragma once

#include <chrono>
#include <functional>

namespace robotlink::imaging {

// Lets a long loop hand control back to its caller (for instance to keep a
// window responsive) about every interval of work, instead of after every
// pixel. The loop calls checkpoint() often; the callback runs only when the
// interval has passed since the start or the last callback. The callback may
// throw to abandon the work.
class YieldBudget
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds DefaultInterval{15};

    explicit YieldBudget(std::function<void()> callback = {}, Clock::duration interval = DefaultInterval)
        : m_callback(std::move(callback)), m_interval(interval), m_last(Clock::now())
    {
    }

    void checkpoint()
    {
        if (!m_callback)
            return;
        const Clock::time_point now = Clock::now();
        if (now - m_last < m_interval)
            return;
        m_callback();
        m_last = Clock::now();
        ++m_yields;
    }

    int yields() const { return m_yields; }

private:
    std::function<void()> m_callback;
    Clock::duration m_interval;
    Clock::time_point m_last;
    int m_yields = 0;
};

} // namespace robotlink::imaging
