#pragma once

// Kelvane listeners and clients on 127.0.0.1 for the suites that run the
// socket control against itself, plain or secured.

#include "kelvane.h"

#include <QByteArray>

#include <memory>

namespace robotlink::test {

// A plain listener on a free loopback port, listening.
std::unique_ptr<Kelvane> makeListener(qint16 limit);
// A secured listener that closes a client not validated within timeoutTicks
// ticks (0: never), listening.
std::unique_ptr<Kelvane> makeSecuredListener(qint16 timeoutTicks, qint16 limit = 20);
// A client for the listener at port, not yet connecting.
std::unique_ptr<Kelvane> makeClient(quint16 port);
std::unique_ptr<Kelvane> makeSecuredClient(quint16 port);

// A plain listener and one client connected to it, with everything each one
// receives collected in arrival order.
struct KelvanePair {
    std::unique_ptr<Kelvane> listener;
    std::unique_ptr<Kelvane> client;
    QByteArray atListener;
    QByteArray atClient;

    // Listens, connects, and waits until both ends report the connection.
    [[nodiscard]] bool connect();
};

} // namespace robotlink::test
