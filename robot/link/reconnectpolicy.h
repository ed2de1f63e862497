#pragma once

#include <QtGlobal>

#include <optional>

namespace robotlink {

// When to connect a channel again after it ended without the host asking.
// Plain code over times and random values handed in, so the rule can be
// checked without sockets or clocks.
//
// A channel is armed once it has been validated; before that a failed
// connect is reported as it always was. While armed, every unrequested end
// and every attempt that fails gives the next attempt and its delay: 0.5 s,
// doubling per attempt up to 30 s, each spread by up to +-20 % at random. A
// link that stayed validated for 10 s starts the count again. The host's own
// disconnect, a refused password and a refusal by the server disarm it.
class ReconnectPolicy
{
public:
    static constexpr int FirstDelayMs = 500;
    static constexpr int MaxDelayMs = 30000;
    static constexpr int StableLinkMs = 10000;
    static constexpr double JitterFraction = 0.2;
    // The count stops here; the delay has long reached its ceiling.
    static constexpr int MaxCountedAttempts = 1000000;

    struct Attempt {
        int number = 0;   // 1 for the first attempt after a loss
        int delayMs = 0;  // wait before it, jitter included
    };

    // The delay of attempt n (1-based) before jitter: 500, 1000, 2000, ... 30000.
    static int baseDelayMs(int attempt);
    // base spread by jitter in [-1, 1]: base * (1 + 0.2 * jitter), rounded.
    static int jitteredMs(int baseMs, double jitter);

    bool enabled() const { return m_enabled; }
    // Switching off also drops an armed channel, so nothing is attempted.
    void setEnabled(bool on);

    // Multiplies every delay and the stable-link period; 1 in use, smaller in
    // tests that want real attempts without waiting seconds.
    void setTimeScale(double scale) { m_scale = scale > 0 ? scale : 1.0; }
    double timeScale() const { return m_scale; }

    bool armed() const { return m_armed; }
    int attempts() const { return m_attempts; }

    // The channel was validated at nowMs: it is armed from now on.
    void validated(qint64 nowMs);
    // The host ended the channel, or the server refused it: nothing more is attempted.
    void disarm();
    // The channel ended without the host asking, or an attempt failed. When
    // armed, the next attempt; jitter is a random value in [-1, 1].
    std::optional<Attempt> ended(qint64 nowMs, double jitter);

private:
    bool m_enabled = false;
    bool m_armed = false;
    int m_attempts = 0;
    std::optional<qint64> m_validatedAt;
    double m_scale = 1.0;
};

} // namespace robotlink
