#include "livefeed.h"

namespace vantry {

void LiveFeed::start()
{
    m_running = true;
    m_pictures = 0;
    m_arrivals.clear();
    m_clock.start();
    // The request's start counts as the first arrival, so one picture gives a rate.
    m_arrivals.push_back(0);
}

void LiveFeed::pictureArrived()
{
    ++m_pictures;
    m_arrivals.push_back(m_clock.nsecsElapsed());
    while (m_arrivals.size() > Window + 1)
        m_arrivals.pop_front();
}

double LiveFeed::rate() const
{
    if (m_arrivals.size() < 2)
        return 0.0;
    const qint64 span = m_arrivals.back() - m_arrivals.front();
    return span > 0 ? double(m_arrivals.size() - 1) * 1e9 / double(span) : 0.0;
}

} // namespace vantry
