#pragma once

// A 1024-bit RSA key pair made for one test run, to check what the control
// encrypts with the public half of it.

#include <QByteArray>
#include <QtGlobal>

#include <nettle/bignum.h>
#include <nettle/rsa.h>

#include <sys/random.h>

#include <cerrno>

namespace robotlink::test {

class RsaTestKeys
{
public:
    rsa_public_key pub;
    rsa_private_key priv;

    RsaTestKeys()
    {
        rsa_public_key_init(&pub);
        rsa_private_key_init(&priv);
        mpz_set_ui(pub.e, 65537);
        m_made = rsa_generate_keypair(&pub, &priv, nullptr, &kernelRandom, nullptr, nullptr, 1024, 0) != 0;
    }
    ~RsaTestKeys()
    {
        rsa_public_key_clear(&pub);
        rsa_private_key_clear(&priv);
    }
    Q_DISABLE_COPY_MOVE(RsaTestKeys)

    bool made() const { return m_made; }

    // The modulus, most significant byte first.
    QByteArray modulus() const
    {
        QByteArray out(128, Qt::Uninitialized);
        nettle_mpz_get_str_256(128, reinterpret_cast<uint8_t *>(out.data()), pub.n);
        return out;
    }

private:
    static void kernelRandom(void *, size_t length, uint8_t *dst)
    {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::getrandom(dst + done, length - done, 0);
            if (n > 0)
                done += size_t(n);
            else if (n < 0 && errno != EINTR)
                qFatal("the kernel's random source failed");
        }
    }

    bool m_made = false;
};

} // namespace robotlink::test
