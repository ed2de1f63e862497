#include "cryptoprovider.h"

#include "controlerror.h"
#include "publickeyblob.h"

#include <nettle/arcfour.h>
#include <nettle/bignum.h>
#include <nettle/md5.h>
#include <nettle/rsa.h>

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace robotlink {

namespace {

bool kernelRandom(char *buffer, qsizetype length)
{
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::getrandom(buffer + done, static_cast<size_t>(length - done), 0);
        if (n > 0)
            done += n;
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// Forks of this process, counted in the child.
std::atomic<quint64> forkCount{0};

void countFork()
{
    forkCount.fetch_add(1, std::memory_order_relaxed);
}

void watchForks()
{
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, &countFork);
}

std::mt19937::result_type clockSeed()
{
    const auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    return static_cast<std::mt19937::result_type>(ticks ^ (ticks >> 32));
}

const uint8_t *bytes(const QByteArray &data)
{
    return reinterpret_cast<const uint8_t *>(data.constData());
}

void checkLength(qsizetype length)
{
    if (length < 0)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "random bytes: negative length " + std::to_string(length));
}

// An RSA public key for nettle, released on every way out.
class NettlePublicKey
{
public:
    explicit NettlePublicKey(const publickeyblob::RsaPublicKey &key)
    {
        rsa_public_key_init(&m_key);
        nettle_mpz_set_str_256_u(m_key.n, size_t(key.modulus.size()), bytes(key.modulus));
        mpz_set_ui(m_key.e, key.exponent);
        if (!rsa_public_key_prepare(&m_key))
            throw ControlError(ControlError::Code::InvalidArgument, "public-key blob: key rejected by RSA");
    }
    ~NettlePublicKey() { rsa_public_key_clear(&m_key); }
    Q_DISABLE_COPY_MOVE(NettlePublicKey)

    const rsa_public_key *get() const { return &m_key; }

private:
    rsa_public_key m_key;
};

class Bignum
{
public:
    Bignum() { mpz_init(m_value); }
    ~Bignum() { mpz_clear(m_value); }
    Q_DISABLE_COPY_MOVE(Bignum)

    mpz_t &get() { return m_value; }

private:
    mpz_t m_value;
};

// Padding bytes for the RSA encryption, from the kernel only: a failure is
// remembered and the result thrown away.
struct PaddingSource {
    CryptoProvider::KernelRandomSource source;
    bool failed = false;

    static void fill(void *ctx, size_t length, uint8_t *dst)
    {
        auto *self = static_cast<PaddingSource *>(ctx);
        if (!self->source(reinterpret_cast<char *>(dst), qsizetype(length))) {
            self->failed = true;
            std::fill_n(dst, length, uint8_t(1));
        }
    }
};

// The platform's simple key blob: an 8-byte header for an RC4 key, the
// algorithm of the encrypting key, then the encrypted key least significant
// byte first.
QByteArray simpleKeyBlob(const QByteArray &encryptedMostSignificantFirst)
{
    static const char header[] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x68, 0x00, 0x00, 0x00, char(0xA4), 0x00, 0x00};
    QByteArray littleEndian = encryptedMostSignificantFirst;
    std::reverse(littleEndian.begin(), littleEndian.end());
    return QByteArray(header, sizeof header) + littleEndian;
}

} // namespace

struct CryptoProvider::Keys
{
    std::array<std::optional<arcfour_ctx>, 3> bySlot;

    std::optional<arcfour_ctx> &operator[](KeySlot slot) { return bySlot[static_cast<size_t>(slot)]; }

    static QByteArray crypt(std::optional<arcfour_ctx> &key, const QByteArray &input)
    {
        if (!key || input.isEmpty())
            return input;
        QByteArray output(input.size(), Qt::Uninitialized);
        arcfour_crypt(&*key, static_cast<size_t>(input.size()),
                      reinterpret_cast<uint8_t *>(output.data()), bytes(input));
        return output;
    }
};

CryptoProvider::CryptoProvider()
    : CryptoProvider(&kernelRandom)
{
}

CryptoProvider::CryptoProvider(KernelRandomSource source)
    : m_source(source ? source : &kernelRandom)
    , m_fallback(clockSeed())
    , m_keys(std::make_unique<Keys>())
{
    watchForks();
}

CryptoProvider::~CryptoProvider() = default;

QByteArray CryptoProvider::md5(const QByteArray &data)
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, static_cast<size_t>(data.size()), bytes(data));
    QByteArray digest(MD5_DIGEST_SIZE, Qt::Uninitialized);
    md5_digest(&ctx, MD5_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest.data()));
    return digest;
}

void CryptoProvider::createKey(KeySlot slot, const QByteArray &hashData)
{
    setKey(slot, md5(hashData));
}

void CryptoProvider::setKey(KeySlot slot, const QByteArray &keyBytes)
{
    if (keyBytes.size() < ARCFOUR_MIN_KEY_SIZE || keyBytes.size() > ARCFOUR_MAX_KEY_SIZE)
        throw ControlError(ControlError::Code::InvalidArgument,
                           "RC4 key of " + std::to_string(keyBytes.size()) + " bytes");
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, static_cast<size_t>(keyBytes.size()), bytes(keyBytes));
    (*m_keys)[slot] = ctx;
}

bool CryptoProvider::hasKey(KeySlot slot) const
{
    return (*m_keys)[slot].has_value();
}

QByteArray CryptoProvider::rc4Encrypt(const QByteArray &plaintext)
{
    return Keys::crypt((*m_keys)[KeySlot::Write], plaintext);
}

QByteArray CryptoProvider::rc4Decrypt(const QByteArray &ciphertext)
{
    return Keys::crypt((*m_keys)[KeySlot::Read], ciphertext);
}

void CryptoProvider::prefill(QByteArray &buffer, int maxValue)
{
    std::uniform_int_distribution<int> byte(0, maxValue);
    for (char &c : buffer)
        c = static_cast<char>(byte(m_fallback));
}

bool CryptoProvider::randomBytes(qsizetype length, QByteArray &out)
{
    checkLength(length);
    QByteArray buffer(length, Qt::Uninitialized);
    prefill(buffer, 255);
    const bool ok = m_source(buffer.data(), length);
    out = std::move(buffer);
    return ok;
}

QByteArray CryptoProvider::randomBytes2(qsizetype length)
{
    checkLength(length);
    QByteArray buffer(length, Qt::Uninitialized);
    prefill(buffer, 254);
    m_source(buffer.data(), length);
    return buffer;
}

bool CryptoProvider::drawPooled(char *out, qsizetype length)
{
    Q_ASSERT(length >= 0 && size_t(length) <= m_pool.size());
    const quint64 forks = forkCount.load(std::memory_order_relaxed);
    if (m_poolForkCount != forks)
        m_poolLeft = 0;
    if (m_poolLeft < length) {
        m_poolLeft = 0;
        if (!m_source(m_pool.data(), qsizetype(m_pool.size())))
            return false;
        m_poolLeft = qsizetype(m_pool.size());
        m_poolForkCount = forks;
    }
    std::memcpy(out, m_pool.data() + (qsizetype(m_pool.size()) - m_poolLeft), size_t(length));
    m_poolLeft -= length;
    return true;
}

quint32 CryptoProvider::randomBelow(quint32 bound)
{
    if (bound == 0)
        throw ControlError(ControlError::Code::InvalidArgument, "random value: empty range");
    // Rejecting the top partial range keeps every value equally likely.
    const quint32 limit = std::numeric_limits<quint32>::max() - std::numeric_limits<quint32>::max() % bound;
    quint32 value = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        if (!drawPooled(reinterpret_cast<char *>(&value), sizeof value))
            break;
        if (value < limit)
            return value % bound;
    }
    return std::uniform_int_distribution<quint32>(0, bound - 1)(m_fallback);
}

QByteArray CryptoProvider::exportKeyBlob(QByteArray &masterKey, QByteArray &readKey, QByteArray &writeKey,
                                         const QByteArray &challenge, const QByteArray &connectionId,
                                         const QByteArray &publicKeyBlob)
{
    const NettlePublicKey publicKey(publickeyblob::parse(publicKeyBlob));

    const QByteArray master = md5(masterKey);
    const QByteArray readMaterial = master + '0' + challenge + connectionId;
    const QByteArray writeMaterial = master + '1' + challenge + connectionId;

    PaddingSource padding{m_source};
    Bignum cipher;
    if (!rsa_encrypt(publicKey.get(), &padding, &PaddingSource::fill, size_t(master.size()), bytes(master),
                     cipher.get()))
        throw ControlError(ControlError::Code::ProviderError, "ExportKeyBlob: RSA encryption failed");
    if (padding.failed)
        throw ControlError(ControlError::Code::ProviderError,
                           "ExportKeyBlob: the kernel gave no random bytes for the padding");
    QByteArray encrypted(publickeyblob::ModulusSize, Qt::Uninitialized);
    nettle_mpz_get_str_256(size_t(encrypted.size()), reinterpret_cast<uint8_t *>(encrypted.data()), cipher.get());

    // The encrypted key is the blob's last 128 bytes; most significant first again.
    const QByteArray blob = simpleKeyBlob(encrypted);
    QByteArray result = blob.right(publickeyblob::ModulusSize);
    std::reverse(result.begin(), result.end());

    createKey(KeySlot::Read, readMaterial);
    createKey(KeySlot::Write, writeMaterial);
    masterKey = master;
    readKey = md5(readMaterial);
    writeKey = md5(writeMaterial);
    return result;
}

} // namespace robotlink
