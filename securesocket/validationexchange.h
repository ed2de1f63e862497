#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace robotlink {

class CryptoProvider;

// Where a connection stands in the secured mode's validation exchange.
enum class ValidationState : qint16 { New = 0, NonceExchanged = 1, RequestExchanged = 2, Validated = 3 };

// The secured mode's part of one connection: the exchange's step, its two
// nonces and the keys. On a client its own key is clientKey and the listener's
// receivedServerKey; on a listener the client's is receivedClientKey and its
// own serverKey. Keys are empty until the key requests have been exchanged.
struct SecureRecord {
    ValidationState validationState = ValidationState::New;
    QByteArray clientNonce;
    QByteArray serverNonce;
    QByteArray clientKey;
    QByteArray serverKey;
    QByteArray receivedClientKey;
    QByteArray receivedServerKey;
    QByteArray lastSecondKey;
};

// The validation exchange of one connection as plain code over its record.
// In message order: the client sends its nonce; the listener answers with its
// own; the client sends its key request; the listener checks it and answers
// with its request; the client checks that and sends its nonce encoded; the
// listener decodes and compares it and answers with its nonce encoded; the
// client decodes and compares. Each step takes the bytes received and says
// what to send, whether the exchange goes on, and why it ended.
class ValidationExchange
{
public:
    enum class Role { Client, Listener };
    enum class Outcome { Continue, Rejected, Validated };

    struct Step {
        QByteArray send; // to the peer, before anything is reported; empty: nothing
        Outcome outcome = Outcome::Continue;
        // Rejected: the failure's fixed text. Validated: the text that announces
        // the connection. Continue: the text a failure to send this step's
        // message carries.
        QString reason;
        // Bytes that came after the listener's last message in the same chunk:
        // data of the now validated connection (client only).
        QByteArray following;
        // The key length the peer's request announced, once one was read.
        std::optional<quint8> announcedKeyLength;
        // Why a step could not be completed, for the log; empty otherwise.
        QString detail;
    };

    // keyLength is the length of every nonce and key this end makes; one
    // outside 1..255 fails the step that needs it.
    ValidationExchange(Role role, SecureRecord &record, CryptoProvider &crypto, qint16 keyLength);

    // The client's opening message: its nonce.
    Step start();
    // One message received on a connection that is not validated yet.
    Step receive(const QByteArray &data);

    // The data key pair of this end, the client's key first.
    static const QByteArray &firstKey(Role role, const SecureRecord &record);
    static const QByteArray &secondKey(Role role, const SecureRecord &record);

private:
    QByteArray newNonce() const;
    void clientStep(const QByteArray &data, Step &step);
    void listenerStep(const QByteArray &data, Step &step);
    // Reads the peer's key request into keyOut; false (and the step rejected)
    // when its check text fails.
    bool takeRequest(const QByteArray &data, QByteArray &keyOut, Step &step) const;
    bool decodesTo(const QByteArray &data, const QByteArray &expected, Step &step) const;

    Role m_role;
    SecureRecord &m_record;
    CryptoProvider &m_crypto;
    qint16 m_keyLength;
};

} // namespace robotlink
