#pragma once

// Certificates for TLS tests and benchmarks, made fresh in a temporary folder
// by tests/kelvane/make-tls-fixtures.sh (the openssl tool): see that script
// for the files. The script's path comes from ROBOTLINK_TLS_FIXTURE_SCRIPT.

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>

namespace robotlink::test {

class TlsFixtures
{
public:
    // False, with the script's output in why(), when they cannot be made.
    bool make()
    {
        if (!m_dir.isValid()) {
            m_why = QStringLiteral("no temporary folder");
            return false;
        }
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), {QStringLiteral(ROBOTLINK_TLS_FIXTURE_SCRIPT), m_dir.path()});
        const bool done = script.waitForFinished(60000);
        m_why = QString::fromLocal8Bit(script.readAll());
        return done && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
    }
    QString why() const { return m_why; }

    QString path(const char *file) const { return m_dir.filePath(QLatin1String(file)); }

    // The SHA-256 fingerprint of a certificate file, as hex digits with colons.
    QString fingerprint(const char *file) const
    {
        QFile f(path(file));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QList<QSslCertificate> certificates = QSslCertificate::fromData(f.readAll());
        return certificates.isEmpty()
            ? QString()
            : QString::fromLatin1(certificates.first().digest(QCryptographicHash::Sha256).toHex(':'));
    }

private:
    QTemporaryDir m_dir;
    QString m_why;
};

} // namespace robotlink::test
