#pragma once

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

class QSslCertificate;

namespace robotlink {

// What a TLS connection of the socket component runs with: a listener's own
// certificate and key, or what a client trusts. A client trusts the CAs of its
// CA file (the system's CAs when there is none) and, when a SHA-256
// fingerprint is pinned, exactly the server certificate with that fingerprint.
// Either end accepts TLS 1.2 or later only, and a client always verifies.
class TlsPolicy
{
public:
    // Throws ControlError (FileError, InvalidArgument) naming the file that
    // cannot be read or holds no PEM certificate or key.
    static TlsPolicy forListener(const QString &certificateFile, const QString &keyFile);
    static TlsPolicy forClient(const QString &caFile, const QString &fingerprint);

    // 64 hex digits, upper or lower case, colons and spaces between them
    // allowed; empty text is no pin. Anything else is InvalidArgument.
    static QByteArray parseFingerprint(const QString &text);
    // The fingerprint as 64 lower-case hex digits in pairs joined by colons.
    static QString fingerprintText(const QByteArray &sha256);

    const QSslConfiguration &configuration() const { return m_configuration; }
    bool pinned() const { return !m_pin.isEmpty(); }

    // A client's verdict on the handshake's certificate errors: empty when
    // they may be passed over (only what a matching pin answers for, never an
    // expired or revoked certificate), else the reason to refuse.
    QString refusal(const QSslCertificate &peer, const QList<QSslError> &errors) const;
    // A client's last check once the handshake is done: the reason when the
    // server's certificate is not the pinned one, else empty.
    QString pinMismatch(const QSslCertificate &peer) const;

private:
    QSslConfiguration m_configuration;
    QByteArray m_pin; // raw SHA-256 of the server's certificate; empty: no pin
};

} // namespace robotlink
