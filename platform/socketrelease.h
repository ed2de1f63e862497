#pragma once

class QTcpSocket;

namespace robotlink {

// Hands a socket that its owner is done with to the application, so that it
// outlives an owner deleted from inside one of its signals (a host slot
// deleting its control, say) and goes with the application if it is still
// closing when the event loop ends (a TLS socket waits for its peer).
void adoptSocket(QTcpSocket *socket);

// The same, then aborts the socket and frees it through the event loop.
void abortAndRelease(QTcpSocket *socket);

} // namespace robotlink
