// Kelvane's TLS properties, and the policy they give the socket component.

#include "kelvane_p.h"

#include "controlerror.h"
#include "tlspolicy.h"

using robotlink::ControlError;
using robotlink::TlsPolicy;

// A new policy is built on every call from the current property values, so a policy already handed
// out keeps the files it was made with. With TLS mode off the result is null. Clients get the CA
// file and fingerprint, listeners the certificate and key file.
std::shared_ptr<const TlsPolicy> KelvanePrivate::tlsPolicy(bool client) const
{
    if (!tlsMode)
        return nullptr;
    return std::make_shared<const TlsPolicy>(client ? TlsPolicy::forClient(tlsCaFile, tlsFingerprint)
                                                    : TlsPolicy::forListener(tlsCertificateFile, tlsKeyFile));
}

bool Kelvane::s_TLSMode() const { return d->tlsMode; }

void Kelvane::setS_TLSMode(bool value)
{
    d->tlsMode = value;
    emit propertyChanged(QStringLiteral("s_TLSMode"));
}

QString Kelvane::s_TLSCertificateFile() const { return d->tlsCertificateFile; }

void Kelvane::setS_TLSCertificateFile(const QString &value)
{
    d->tlsCertificateFile = value;
    emit propertyChanged(QStringLiteral("s_TLSCertificateFile"));
}

QString Kelvane::s_TLSKeyFile() const { return d->tlsKeyFile; }

void Kelvane::setS_TLSKeyFile(const QString &value)
{
    d->tlsKeyFile = value;
    emit propertyChanged(QStringLiteral("s_TLSKeyFile"));
}

QString Kelvane::s_TLSCAFile() const { return d->tlsCaFile; }

void Kelvane::setS_TLSCAFile(const QString &value)
{
    d->tlsCaFile = value;
    emit propertyChanged(QStringLiteral("s_TLSCAFile"));
}

QString Kelvane::s_TLSFingerprint() const { return d->tlsFingerprint; }

void Kelvane::setS_TLSFingerprint(const QString &value)
{
    // The value is parsed before it is stored, so a parse that throws leaves the previous
    // fingerprint in place.
    TlsPolicy::parseFingerprint(value);
    d->tlsFingerprint = value;
    emit propertyChanged(QStringLiteral("s_TLSFingerprint"));
}

qint32 Kelvane::s_TLSHandshakeTimeout() const { return d->tlsHandshakeTimeout; }

void Kelvane::setS_TLSHandshakeTimeout(qint32 value)
{
    // Zero and negative values throw. Unlike the file properties, an accepted value goes to the
    // socket at once instead of waiting for the next tlsPolicy call.
    if (value < 1)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "s_TLSHandshakeTimeout: " + std::to_string(value) + " is not a positive number of ms");
    d->tlsHandshakeTimeout = value;
    d->socket.setTlsHandshakeTimeout(value);
    emit propertyChanged(QStringLiteral("s_TLSHandshakeTimeout"));
}
