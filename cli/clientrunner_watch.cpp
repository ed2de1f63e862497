// The --watch display of ClientRunner: every event of the control as one
// line, received bytes escaped and cut to a bounded length.

#include "clientrunner.h"

#include "tarvex.h"

namespace robotcli {

namespace {

// What one event line shows of the bytes it reports, so that a flooding
// peer cannot make lines (and the memory to build them) grow without bound.
constexpr qsizetype EventBytesShown = 4096;

} // namespace

void ClientRunner::watchEvents()
{
    const auto text = [](const QString &s) { return QJsonObject{{QStringLiteral("text"), s}}; };
    // Received bytes, escaped and cut to their first EventBytesShown, with the total length.
    const auto bytesEvent = [this](const QString &name, const QByteArray &b) {
        const QString shown = printable(b.left(EventBytesShown));
        const bool cut = b.size() > EventBytesShown;
        QJsonObject fields{{QStringLiteral("text"), shown}, {QStringLiteral("bytes"), b.size()}};
        if (cut)
            fields.insert(QStringLiteral("truncated"), true);
        event(name, cut ? QStringLiteral("%1... (%2 bytes, the first %3 shown)").arg(shown).arg(b.size()).arg(EventBytesShown)
                        : shown,
              fields);
    };
    Tarvex *t = m_tarvex;
    connect(t, &Tarvex::Connected, this, [=, this](const QString &msg, const QString &ip) {
        event(QStringLiteral("Connected"), msg + QLatin1Char(' ') + ip,
              {{QStringLiteral("text"), msg}, {QStringLiteral("ip"), ip}});
    });
    connect(t, &Tarvex::SecurityValidated, this, [=, this](const QString &m) { event(QStringLiteral("SecurityValidated"), m, text(m)); });
    connect(t, &Tarvex::PasswordVerified, this, [=, this](const QString &m) { event(QStringLiteral("PasswordVerified"), m, text(m)); });
    connect(t, &Tarvex::Rejected, this, [=, this](const QString &m) { event(QStringLiteral("Rejected"), m, text(m)); });
    connect(t, &Tarvex::Disconnected, this, [=, this](const QString &m) { event(QStringLiteral("Disconnected"), m, text(m)); });
    connect(t, &Tarvex::DataArrived, this, [=, this](const QByteArray &b) {
        bytesEvent(QStringLiteral("DataArrived"), b);
    });
    connect(t, &Tarvex::PortDataArrived, this, [=, this](qint16 v) {
        event(QStringLiteral("PortDataArrived"), QString::number(v), {{QStringLiteral("value"), v}});
    });
    connect(t, &Tarvex::ConfigurationArrived, this, [=, this](const QByteArray &b) {
        bytesEvent(QStringLiteral("ConfigurationArrived"), b);
    });
    connect(t, &Tarvex::MaxDevArrived, this, [=, this](qint16 v) {
        event(QStringLiteral("MaxDevArrived"), QString::number(v), {{QStringLiteral("value"), v}});
    });
    connect(t, &Tarvex::ExtraCommandImageSend, this, [=, this](const QByteArray &b) {
        bytesEvent(QStringLiteral("ExtraCommandImageSend"), b);
    });
    connect(t, &Tarvex::ImageFileNotReceived, this, [=, this] { event(QStringLiteral("ImageFileNotReceived"), {}, {}); });
    connect(t, &Tarvex::ImageFileReceived, this, [=, this](const QString &file, const QByteArray &) {
        event(QStringLiteral("ImageFileReceived"), file, {{QStringLiteral("file"), file}});
    });
}

} // namespace robotcli
