/*
 * Gives a socket to the application when the application lives on the socket's thread, and
 * otherwise leaves it with no parent, before it is aborted and deleted later.
 */
#include "socketrelease.h"

#include <QCoreApplication>
#include <QTcpSocket>

namespace robotlink {

void adoptSocket(QTcpSocket *socket)
{
    QCoreApplication *app = QCoreApplication::instance();
    socket->setParent(app && app->thread() == socket->thread() ? app : nullptr);
}

void abortAndRelease(QTcpSocket *socket)
{
    adoptSocket(socket);
    socket->abort();
    socket->deleteLater();
}

} // namespace robotlink
