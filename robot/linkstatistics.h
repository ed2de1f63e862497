#pragma once

#include <QtGlobal>

namespace robotlink {

// Counters of the robot channel as the control sees it: bytes and messages
// it handed to the socket control and received from it (the password
// exchange included, before any encoding of the secured mode), replies that
// ended a request, requests that timed out, and reconnection attempts of
// either channel. Round-trip times run from sending a request to its reply.
struct LinkStatistics {
    quint64 bytesSent = 0;
    quint64 bytesReceived = 0;
    quint64 messagesSent = 0;
    quint64 messagesReceived = 0;
    quint64 repliesReceived = 0;
    quint64 replyTimeouts = 0;
    quint64 reconnects = 0;
    // -1 until the first reply has been timed.
    qint64 lastRoundTripMs = -1;
    // Each new time weighs 1/8 against the history, as TCP smooths its own.
    double smoothedRoundTripMs = -1.0;

    void addRoundTrip(qint64 ms)
    {
        lastRoundTripMs = ms;
        smoothedRoundTripMs = smoothedRoundTripMs < 0 ? double(ms) : smoothedRoundTripMs + (double(ms) - smoothedRoundTripMs) / 8.0;
    }
};

} // namespace robotlink
