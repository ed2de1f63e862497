// Tarvex's TLS properties: the two socket controls keep them.

#include "tarvex_p.h"

#include "controlerror.h"
#include "kelvane.h"
#include "tlspolicy.h"

bool Tarvex::TCPTls() const
{
    // Only the robot socket control's mode is read here; the manager channel has its own
    // TCP_Manager_Tls property.
    return d->robot->s_TLSMode();
}

void Tarvex::setTCPTls(bool value)
{
    d->robot->setS_TLSMode(value);
    emit propertyChanged(QStringLiteral("TCPTls"));
}

bool Tarvex::TCP_Manager_Tls() const
{
    return d->manager->s_TLSMode();
}

void Tarvex::setTCP_Manager_Tls(bool value)
{
    d->manager->setS_TLSMode(value);
    emit propertyChanged(QStringLiteral("TCP_Manager_Tls"));
}

QString Tarvex::TlsCAFile() const
{
    return d->robot->s_TLSCAFile();
}

void Tarvex::setTlsCAFile(const QString &value)
{
    // Both socket controls get the same CA file, while the getter reads it back from the robot's
    // alone.
    d->robot->setS_TLSCAFile(value);
    d->manager->setS_TLSCAFile(value);
    emit propertyChanged(QStringLiteral("TlsCAFile"));
}

QString Tarvex::TlsFingerprint() const
{
    return d->robot->s_TLSFingerprint();
}

// The robot channel's setter checks the text, so a bad one changes nothing.
void Tarvex::setTlsFingerprint(const QString &value)
{
    d->robot->setS_TLSFingerprint(value);
    d->manager->setS_TLSFingerprint(value);
    emit propertyChanged(QStringLiteral("TlsFingerprint"));
}

QString Tarvex::tlsClientProblem(const QString &caFile, const QString &fingerprint)
{
    try {
        // The client policy is built only to see whether it throws. The error text is returned, or
        // an empty string when the CA file and fingerprint are accepted.
        robotlink::TlsPolicy::forClient(caFile, fingerprint);
    } catch (const robotlink::ControlError &e) {
        return QString::fromLocal8Bit(e.what());
    }
    return {};
}
