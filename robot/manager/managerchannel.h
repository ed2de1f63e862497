#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class Kelvane;

namespace robotlink {

// The texts of the server's management commands: a keyword immediately
// followed by its argument, numbers in decimal with a leading "-" when negative.
namespace managercommand {
QByteArray changePort(qint32 port);         // "New Port4460"
QByteArray changePassword(const QByteArray &password);
QByteArray stopServer();                    // "Shutdown"
QByteArray startServer();                   // "Startup"
QByteArray changeLimit(qint16 limit);       // "New Limit5"
QByteArray changeComPort(qint16 comPort);   // "New ComPort3"
QByteArray openComPort();                   // "Open ComPort"
QByteArray closeComPort();                  // "Close ComPort"
// Script 1 to 6: "New Script3" + text; another number is an invalid argument.
QByteArray changeScript(int script, const QByteArray &text);
} // namespace managercommand

// The management channel of the robot control, over its own socket control
// (Kelvane1): the address, port, password, limit and security kept for it,
// connecting and disconnecting, sending commands, and what its two events mean.
class ManagerChannel
{
public:
    // The saved values of the channel; these initialisers are their defaults.
    struct Options {
        QString ip = QStringLiteral("127.0.0.1");
        qint32 port = 4456;
        // The server's factory management password; hosts should set their own.
        QString password = QStringLiteral("kiwi");
        qint16 limit = 1;
        bool secure = true;
    };

    // What the channel says once the server has accepted the password.
    static constexpr char ValidatedText[] = "Manager Validated";

    explicit ManagerChannel(Kelvane *socket) : m_socket(socket) {}

    // The stored values as they are; setOptions bypasses forwarding (the
    // values reach the socket control at the next connect).
    const Options &options() const { return m_options; }
    void setOptions(const Options &options) { m_options = options; }

    QString ip() const { return m_options.ip; }
    qint32 port() const { return m_options.port; }
    QString password() const { return m_options.password; }
    qint16 limit() const { return m_options.limit; }
    bool secure() const { return m_options.secure; }

    // Address and port go to the socket control at once; the security only
    // at the next connect; password and limit stay here.
    void setIP(const QString &value);
    void setPort(qint32 value);
    // The password travels one byte per character: Latin-1 only, else
    // InvalidArgument and nothing changes.
    void setPassword(const QString &value);
    void setLimit(qint16 value) { m_options.limit = value; }
    void setSecure(bool value) { m_options.secure = value; }

    // Hands address, port and security to the socket control, then connects.
    void connect();
    void disconnect();
    // Sends one command text at the client's index, whatever the state of the link.
    void send(const QByteArray &command);

    // A connection came up at sockidx: the password goes to that index on a
    // secured channel and to index 1 on a plain one (as the security is now).
    void onNewConnection(qint16 sockidx);
    // True when the server's text is exactly "Validated".
    static bool isValidated(const QByteArray &text) { return text == "Validated"; }

private:
    Kelvane *m_socket;
    Options m_options;
};

} // namespace robotlink
