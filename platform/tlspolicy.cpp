/*
 * Builds the TLS settings for a listener or a client, and judges a client's certificate errors.
 * forListener loads a certificate chain and a private key through readPem, which bounds the size
 * of each file. forClient parses the pin first, then optionally replaces the trusted CAs, and it
 * always verifies the peer. During a handshake, refusal decides from the reported errors whether
 * to go on, and it defers to pinMismatch when a pin is set. pinMismatch is also the last check
 * once the handshake is done. An empty string from either means accept.
 */
#include "tlspolicy.h"

#include "controlerror.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

#include <algorithm>

namespace robotlink {

namespace {

// A certificate file or key file is small; this is far above any real one.
constexpr qint64 MaxPemFileSize = 1024 * 1024;

QByteArray readPem(const QString &file, const char *what)
{
    // An empty name is refused before any open, so an unset file is InvalidArgument and not
    // FileError.
    if (file.isEmpty())
        throw ControlError(ControlError::Code::InvalidArgument, std::string("TLS: no ") + what + " file is set");
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw ControlError(ControlError::Code::FileError, std::string("TLS: cannot read the ") + what + " file \""
                                                              + file.toStdString() + "\": "
                                                              + f.errorString().toStdString());
    // Read with a bound: a device or a pipe reports no size.
    const QByteArray pem = f.read(MaxPemFileSize + 1);
    // Reading one byte beyond the limit lets a file of exactly MaxPemFileSize bytes pass, while
    // one byte more shows up as too large.
    if (pem.size() > MaxPemFileSize)
        throw ControlError(ControlError::Code::FileError, std::string("TLS: the ") + what + " file \""
                                                              + file.toStdString() + "\" is too large");
    return pem;
}

QList<QSslCertificate> certificatesIn(const QString &file, const char *what)
{
    // Every PEM certificate in the file is taken, so a listener's file can carry its
    // intermediates, which then go into the local chain.
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(readPem(file, what), QSsl::Pem);
    if (certificates.isEmpty())
        throw ControlError(ControlError::Code::InvalidArgument, std::string("TLS: the ") + what + " file \""
                                                                    + file.toStdString()
                                                                    + "\" holds no PEM certificate");
    return certificates;
}

QSslConfiguration baseConfiguration()
{
    // Starting from Qt's default configuration keeps its system CA list, and a client without a CA
    // file trusts those CAs.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

// The errors that say only "this certificate does not chain to a CA we
// trust" or "it is not issued to this address": a matching pin answers both.
bool pinAnswers(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

QString joined(const QList<QSslError> &errors)
{
    QStringList texts;
    // When several certificates report the same error, its text appears only once.
    for (const QSslError &e : errors)
        if (!texts.contains(e.errorString()))
            texts << e.errorString();
    return texts.join(QStringLiteral("; "));
}

} // namespace

TlsPolicy TlsPolicy::forListener(const QString &certificateFile, const QString &keyFile)
{
    const QList<QSslCertificate> chain = certificatesIn(certificateFile, "certificate");
    const QByteArray keyPem = readPem(keyFile, "key");
    QSslKey key;
    // EC is tried before RSA, and the first non-null key wins. No pass phrase is given, so an
    // encrypted key stays null under both and is refused below.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        throw ControlError(ControlError::Code::InvalidArgument, "TLS: the key file \"" + keyFile.toStdString()
                                                                    + "\" holds no unencrypted PEM private key "
                                                                      "(RSA or EC)");
    TlsPolicy policy;
    policy.m_configuration = baseConfiguration();
    policy.m_configuration.setLocalCertificateChain(chain);
    policy.m_configuration.setPrivateKey(key);
    // The listener does not ask clients for certificates: clients prove
    // themselves with the password, inside the encrypted connection.
    policy.m_configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return policy;
}

TlsPolicy TlsPolicy::forClient(const QString &caFile, const QString &fingerprint)
{
    TlsPolicy policy;
    // The fingerprint is parsed before the CA file is read, so a bad pin throws without touching
    // any file.
    policy.m_pin = parseFingerprint(fingerprint);
    policy.m_configuration = baseConfiguration();
    // setCaCertificates replaces the default list, so once a CA file is given the system CAs are
    // no longer trusted.
    if (!caFile.isEmpty())
        policy.m_configuration.setCaCertificates(certificatesIn(caFile, "CA"));
    policy.m_configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return policy;
}

QByteArray TlsPolicy::parseFingerprint(const QString &text)
{
    QString hex = text;
    // Example: "AB:cd 01…" becomes "ABcd01…".
    hex.remove(QLatin1Char(':')).remove(QLatin1Char(' '));
    // Text made only of separators counts as no pin, and pinned() is then false.
    if (hex.isEmpty())
        return {};
    const bool allHex = std::all_of(hex.cbegin(), hex.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
    // 64 hex digits give 32 bytes, which is the length of the SHA-256 digest that pinMismatch
    // compares against.
    if (!allHex || hex.size() != 64)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "TLS: a certificate fingerprint is 64 hex digits (SHA-256), not \"" + text.toStdString()
                               + "\"");
    return QByteArray::fromHex(hex.toLatin1());
}

QString TlsPolicy::fingerprintText(const QByteArray &sha256)
{
    // toHex writes lower-case pairs, so the bytes 0xAB 0x01 come out as "ab:01".
    return QString::fromLatin1(sha256.toHex(':'));
}

QString TlsPolicy::refusal(const QSslCertificate &peer, const QList<QSslError> &errors) const
{
    if (errors.isEmpty())
        return {};
    // Without a pin, every reported error refuses the connection.
    if (!pinned())
        return QStringLiteral("the server's certificate is refused: %1").arg(joined(errors));
    // The pin is compared before any error is passed over. A different certificate is therefore
    // refused even when all its errors are ones a pin would answer.
    const QString mismatch = pinMismatch(peer);
    if (!mismatch.isEmpty())
        return mismatch;
    QList<QSslError> remaining;
    for (const QSslError &e : errors)
        if (!pinAnswers(e.error()))
            remaining << e;
    // Example: a self-signed server certificate whose digest matches the pin reports
    // SelfSignedCertificate and HostNameMismatch. Both are answered, so the result is empty.
    if (remaining.isEmpty())
        return {};
    return QStringLiteral("the server's certificate matches the pin but is not valid: %1").arg(joined(remaining));
}

QString TlsPolicy::pinMismatch(const QSslCertificate &peer) const
{
    if (!pinned())
        return {};
    // With a pin set, a missing certificate is a refusal; its empty digest is never compared.
    if (peer.isNull())
        return QStringLiteral("the server sent no certificate to compare with the pinned fingerprint");
    const QByteArray seen = peer.digest(QCryptographicHash::Sha256);
    if (seen == m_pin)
        return {};
    return QStringLiteral("the server's certificate fingerprint %1 is not the pinned %2")
        .arg(fingerprintText(seen), fingerprintText(m_pin));
}

} // namespace robotlink
