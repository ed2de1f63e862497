// The management channel members of Tarvex: properties, connection and the
// fourteen commands, forwarded to the ManagerChannel of the private part.

#include "tarvex.h"
#include "tarvex_p.h"

#include "kelvane.h"

#include <QTimer>

using robotlink::ManagerChannel;
namespace command = robotlink::managercommand;

// The socket index goes to the channel before ManagerConnecting is emitted, so the channel already
// knows the new socket when receivers of the signal react.
void TarvexPrivate::onManagerNewConnection(const QString &newone, qint16 sockidx)
{
    managerChannel.onNewConnection(sockidx);
    emit q->ManagerConnecting(newone);
}

void TarvexPrivate::onManagerData(const QByteArray &chunk)
{
    // Every chunk counts as heard on the manager channel, even one that fails validation and is
    // ignored below.
    channelHeard(Channel::Manager, 0);
    if (!ManagerChannel::isValidated(chunk))
        return;
    // Only a validated chunk marks the channel validated. ManagerConnected then carries the fixed
    // ValidatedText, not the chunk's bytes.
    channelValidated(Channel::Manager);
    emit q->ManagerConnected(QString::fromLatin1(ManagerChannel::ValidatedText));
}

QString Tarvex::TCP_Manager_IP() const
{
    return d->managerChannel.ip();
}

void Tarvex::setTCP_Manager_IP(const QString &value)
{
    // The channel stores the value before propertyChanged is emitted, so a receiver that reads
    // TCP_Manager_IP gets the new value. The signal is emitted even when the value is unchanged;
    // the other setters below follow the same order.
    d->managerChannel.setIP(value);
    emit propertyChanged(QStringLiteral("TCP_Manager_IP"));
}

qint32 Tarvex::TCP_Manager_Port() const
{
    return d->managerChannel.port();
}

void Tarvex::setTCP_Manager_Port(qint32 value)
{
    d->managerChannel.setPort(value);
    emit propertyChanged(QStringLiteral("TCP_Manager_Port"));
}

QString Tarvex::TCP_Manager_Password() const
{
    return d->managerChannel.password();
}

void Tarvex::setTCP_Manager_Password(const QString &value)
{
    d->managerChannel.setPassword(value);
    emit propertyChanged(QStringLiteral("TCP_Manager_Password"));
}

qint16 Tarvex::TCP_Manager_Limit() const
{
    return d->managerChannel.limit();
}

void Tarvex::setTCP_Manager_Limit(qint16 value)
{
    d->managerChannel.setLimit(value);
    emit propertyChanged(QStringLiteral("TCP_Manager_Limit"));
}

bool Tarvex::TCP_Manager_Secure() const
{
    return d->managerChannel.secure();
}

void Tarvex::setTCP_Manager_Secure(bool value)
{
    d->managerChannel.setSecure(value);
    emit propertyChanged(QStringLiteral("TCP_Manager_Secure"));
}

void Tarvex::TCP_Manager_Connect()
{
    // The host's own connect takes the place of an attempt still waiting.
    d->managerRecovery.wait->stop();
    // The pending recovery attempt is stopped first, so only this connect runs.
    d->managerChannel.connect();
}

void Tarvex::TCP_Manager_Disconnect()
{
    // The manager channel is marked closed for good before the disconnect, so that mark is already
    // set while the disconnect runs.
    d->channelClosedForGood(TarvexPrivate::Channel::Manager);
    d->managerChannel.disconnect();
}

void Tarvex::TCP_Manager_Change_Port(qint32 server_port)
{
    // Each command is built by the managercommand namespace and handed to send; nothing here
    // checks that the channel is connected or validated.
    d->managerChannel.send(command::changePort(server_port));
}

void Tarvex::TCP_Manager_Change_Password(const QByteArray &server_password)
{
    d->managerChannel.send(command::changePassword(server_password));
}

void Tarvex::TCP_Manager_Stop_Server()
{
    d->managerChannel.send(command::stopServer());
}

void Tarvex::TCP_Manager_Start_Server()
{
    d->managerChannel.send(command::startServer());
}

void Tarvex::TCP_Manager_Change_Limit(qint16 server_limit)
{
    d->managerChannel.send(command::changeLimit(server_limit));
}

void Tarvex::TCP_Manager_Change_Com_Port(qint16 server_serial_comport)
{
    d->managerChannel.send(command::changeComPort(server_serial_comport));
}

void Tarvex::TCP_Manager_Open_Com_Port()
{
    d->managerChannel.send(command::openComPort());
}

void Tarvex::TCP_Manager_Close_Com_Port()
{
    d->managerChannel.send(command::closeComPort());
}

void Tarvex::TCP_Manager_Change_Script1(const QByteArray &script1)
{
    // The six script setters differ only in the slot number, 1 to 6, passed to changeScript along
    // with the script bytes.
    d->managerChannel.send(command::changeScript(1, script1));
}

void Tarvex::TCP_Manager_Change_Script2(const QByteArray &script2)
{
    d->managerChannel.send(command::changeScript(2, script2));
}

void Tarvex::TCP_Manager_Change_Script3(const QByteArray &script3)
{
    d->managerChannel.send(command::changeScript(3, script3));
}

void Tarvex::TCP_Manager_Change_Script4(const QByteArray &script4)
{
    d->managerChannel.send(command::changeScript(4, script4));
}

void Tarvex::TCP_Manager_Change_Script5(const QByteArray &script5)
{
    d->managerChannel.send(command::changeScript(5, script5));
}

void Tarvex::TCP_Manager_Change_Script6(const QByteArray &script6)
{
    d->managerChannel.send(command::changeScript(6, script6));
}
