/*
 * Builds the text of each management command and drives the manager's socket control. Settings are
 * kept in Options: the address and port reach the socket control at once, and everything else
 * waits until connect() hands it over. When a connection comes up, onNewConnection sends the
 * stored password, and every later command goes out through send at index 1.
 */
#include "managerchannel.h"

#include "controlerror.h"
#include "kelvane.h"

namespace robotlink {

namespace managercommand {

namespace {

QByteArray withNumber(const char *keyword, qint64 number)
{
    return QByteArray(keyword) + QByteArray::number(number);
}

} // namespace

QByteArray changePort(qint32 port) { return withNumber("New Port", port); }
QByteArray changePassword(const QByteArray &password) { return "New Password" + password; }
QByteArray stopServer() { return QByteArrayLiteral("Shutdown"); }
QByteArray startServer() { return QByteArrayLiteral("Startup"); }
QByteArray changeLimit(qint16 limit) { return withNumber("New Limit", limit); }
QByteArray changeComPort(qint16 comPort) { return withNumber("New ComPort", comPort); }
QByteArray openComPort() { return QByteArrayLiteral("Open ComPort"); }
QByteArray closeComPort() { return QByteArrayLiteral("Close ComPort"); }

// The range is checked before any text is built, so script 0 or 7 throws InvalidArgument and
// returns nothing.
QByteArray changeScript(int script, const QByteArray &text)
{
    if (script < 1 || script > 6)
        throw ControlError(ControlError::Code::InvalidArgument, "manager script number must be 1 to 6");
    return withNumber("New Script", script) + text;
}

} // namespace managercommand

void ManagerChannel::setIP(const QString &value)
{
    m_options.ip = value;
    m_socket->setS_TCPRemoteIP(value);
}

void ManagerChannel::setPort(qint32 value)
{
    m_options.port = value;
    m_socket->setS_PortTCP(value);
}

void ManagerChannel::setPassword(const QString &value)
{
    // The whole value is checked before anything is stored: "é" (0xE9) passes, while "€" (0x20AC)
    // throws and leaves the old password in place.
    for (const QChar c : value) {
        if (c.unicode() > 0xFF)
            throw ControlError(ControlError::Code::InvalidArgument,
                               "TCP_Manager_Password: characters must be Latin-1 (one byte each)");
    }
    m_options.password = value;
}

void ManagerChannel::connect()
{
    // Loaded settings reach the socket control only here, so that a control
    // restored from saved settings connects where its properties say.
    m_socket->setS_TCPRemoteIP(m_options.ip);
    m_socket->setS_PortTCP(m_options.port);
    m_socket->setS_TCPUseSSL(m_options.secure);
    m_socket->s_ConnectTCP();
}

void ManagerChannel::disconnect()
{
    m_socket->s_ShutDownAllTCPnoCleanup();
}

void ManagerChannel::send(const QByteArray &command)
{
    // Always index 1, even on a secured channel, where onNewConnection uses the sockidx of the new
    // connection instead.
    m_socket->s_SendTCP(command, 1);
}

void ManagerChannel::onNewConnection(qint16 sockidx)
{
    // The secure flag is read now, not when the connection started, so a setSecure made after
    // connect changes the index the password goes to.
    m_socket->s_SendTCP(m_options.password.toLatin1(), m_options.secure ? sockidx : qint16(1));
}

} // namespace robotlink
