#pragma once

#include <QElapsedTimer>

#include <deque>

namespace vantry {

// The live view's bookkeeping: whether it runs, and its rate of pictures
// over the last few arrivals (a sliding window, so the rate follows changes).
class LiveFeed
{
public:
    static constexpr int Window = 10;

    void start();
    void stop() { m_running = false; }
    bool running() const { return m_running; }

    void pictureArrived();
    int pictures() const { return m_pictures; }
    // Pictures per second over the window; 0 until the first has arrived.
    double rate() const;

private:
    QElapsedTimer m_clock;
    std::deque<qint64> m_arrivals; // ns on m_clock
    int m_pictures = 0;
    bool m_running = false;
};

} // namespace vantry
