#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <array>
#include <memory>
#include <random>

namespace robotlink {

// The cryptographic services a secured control needs: MD5 digests, one RC4 key
// stream per direction keyed from a digest, and random bytes from the kernel.
// Not thread-safe; each control owns one provider.
class CryptoProvider
{
public:
    enum class KeySlot { Read, Write, Master };

    // Fills the buffer completely from the kernel or returns false.
    using KernelRandomSource = bool (*)(char *buffer, qsizetype length);

    CryptoProvider();
    // For tests that need a failing kernel source to reach the fallback fill.
    explicit CryptoProvider(KernelRandomSource source);
    ~CryptoProvider();
    Q_DISABLE_COPY_MOVE(CryptoProvider)

    // The 16 raw digest bytes.
    static QByteArray md5(const QByteArray &data);

    // Keys the slot with the MD5 digest of hashData (a 128-bit RC4 key) and
    // starts its key stream afresh.
    void createKey(KeySlot slot, const QByteArray &hashData);
    // Keys the slot with the given RC4 key bytes (1 to 256 of them, else
    // ControlError(InvalidArgument)) and starts its key stream afresh.
    void setKey(KeySlot slot, const QByteArray &keyBytes);
    bool hasKey(KeySlot slot) const;

    // Each continues its own key stream from the previous call. Without a key
    // the input comes back unchanged, as the platform's failed call left it.
    QByteArray rc4Encrypt(const QByteArray &plaintext);
    QByteArray rc4Decrypt(const QByteArray &ciphertext);

    // length bytes: a clock-seeded pseudo-random fill (0..255) overwritten by
    // the kernel's bytes. Returns false when the kernel failed and the fill stands.
    // A negative length throws ControlError(InvalidArgument).
    bool randomBytes(qsizetype length, QByteArray &out);
    // The same with a fill of 0..254 and no success report: the source of every
    // nonce and key.
    QByteArray randomBytes2(qsizetype length);
    // A uniform value in 0..bound-1 from the kernel (clock-seeded generator if
    // the kernel fails). bound must be at least 1. The kernel's bytes for
    // these small draws are fetched a pool at a time.
    quint32 randomBelow(quint32 bound);

    // The key material of the record layer's handshake. masterKey becomes
    // M = MD5(masterKey); the read and write slots are keyed with the digests
    // MD5(M + "0" + challenge + connectionId) and MD5(M + "1" + ...), which come
    // back in readKey and writeKey. Returns M encrypted under the key of
    // publicKeyBlob (layout in publickeyblob.h) with PKCS #1 v1.5 type 2
    // padding from the kernel: 128 bytes, most significant first. A refused
    // blob (InvalidArgument) or a failing kernel source (ProviderError) throws
    // before any key or output changes.
    QByteArray exportKeyBlob(QByteArray &masterKey, QByteArray &readKey, QByteArray &writeKey,
                             const QByteArray &challenge, const QByteArray &connectionId,
                             const QByteArray &publicKeyBlob);

private:
    struct Keys;

    void prefill(QByteArray &buffer, int maxValue);
    // Copies length (at most the pool's size) kernel bytes from the pool,
    // refilling it first when it holds fewer; false when the kernel fails.
    bool drawPooled(char *out, qsizetype length);

    KernelRandomSource m_source;
    // Every secured message draws its key offset: one system call per message
    // was a measurable part of a round trip, so the bytes come 256 at a time.
    // A pool filled before a fork is dropped in the child, which would
    // otherwise repeat its parent's draws.
    std::array<char, 256> m_pool{};
    qsizetype m_poolLeft = 0;
    quint64 m_poolForkCount = 0; // the process's forks when the pool was filled
    std::mt19937 m_fallback;
    std::unique_ptr<Keys> m_keys;
};

} // namespace robotlink
