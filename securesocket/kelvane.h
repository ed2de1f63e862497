#pragma once

#include "connectionlimit.h"
#include "kelvaneglobal.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>

#include <memory>

namespace robotlink {
class PropertyBag;
}

class KelvanePrivate;

// A TCP client or server with a table of up to 500 connections and an optional
// secured mode (key exchange, then every message encoded). Everything runs on
// the thread that owns the object; events are the signals below, in their fixed order.
//
// Methods throw robotlink::ControlError when a call fails. Socket and timer
// handlers never let an exception out: a failure ends that handler only. A
// member reached through a queued call reports its failure with callFailed.
class KELVANE_EXPORT Kelvane : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Kelvane)

    Q_PROPERTY(qint16 s_Connection_Limit READ s_Connection_Limit WRITE setS_Connection_Limit)
    Q_PROPERTY(QString s_Company READ s_Company WRITE setS_Company)
    Q_PROPERTY(QString s_LocalIP READ s_LocalIP WRITE setS_LocalIP)
    Q_PROPERTY(qint32 s_PortTCP READ s_PortTCP WRITE setS_PortTCP)
    Q_PROPERTY(qint16 s_TCPConnectionAttempts READ s_TCPConnectionAttempts)
    Q_PROPERTY(qint16 s_TCPCurrentConnections READ s_TCPCurrentConnections)
    Q_PROPERTY(QString s_TCPRecBuffer READ s_TCPRecBuffer WRITE setS_TCPRecBuffer)
    Q_PROPERTY(QString s_TCPRemoteIP READ s_TCPRemoteIP WRITE setS_TCPRemoteIP)
    Q_PROPERTY(qint32 s_TCP_ProcessDelay READ s_TCP_ProcessDelay WRITE setS_TCP_ProcessDelay)
    Q_PROPERTY(qint16 s_Version READ s_Version WRITE setS_Version)
    Q_PROPERTY(bool s_TCPUseSSL READ s_TCPUseSSL WRITE setS_TCPUseSSL)
    Q_PROPERTY(bool s_ClientAckRequired READ s_ClientAckRequired WRITE setS_ClientAckRequired)
    Q_PROPERTY(qint16 s_KeyLen READ s_KeyLen WRITE setS_KeyLen)
    Q_PROPERTY(qint16 s_ConnectionTimeout READ s_ConnectionTimeout WRITE setS_ConnectionTimeout)
    // TLS mode: every connection made or accepted from the next s_ConnectTCP
    // or s_ListenerTCP on runs inside TLS 1.2 or later, messages as in plain
    // mode. A listener needs its PEM certificate and key files; a client
    // verifies the server against the CA file (the system's CAs when empty)
    // or, with a fingerprint, pins the server's certificate by its SHA-256.
    // A refused server ends the attempt with sJustDisconnected("TLS: ...",
    // 1, 1); a listener reports a failed handshake with sRejectedConnection.
    // These properties are not saved with the others.
    Q_PROPERTY(bool s_TLSMode READ s_TLSMode WRITE setS_TLSMode)
    Q_PROPERTY(QString s_TLSCertificateFile READ s_TLSCertificateFile WRITE setS_TLSCertificateFile)
    Q_PROPERTY(QString s_TLSKeyFile READ s_TLSKeyFile WRITE setS_TLSKeyFile)
    Q_PROPERTY(QString s_TLSCAFile READ s_TLSCAFile WRITE setS_TLSCAFile)
    Q_PROPERTY(QString s_TLSFingerprint READ s_TLSFingerprint WRITE setS_TLSFingerprint)
    Q_PROPERTY(qint32 s_TLSHandshakeTimeout READ s_TLSHandshakeTimeout WRITE setS_TLSHandshakeTimeout)
    // The control shows nothing; a container that resizes it gets 36 x 36 back.
    Q_PROPERTY(QSize controlSize READ controlSize WRITE resizeControl)

public:
    static constexpr int MaxConnections = robotlink::MaxConnections;

    explicit Kelvane(QObject *parent = nullptr);
    ~Kelvane() override;

    // Connecting, listening, sending, closing.
    Q_INVOKABLE void s_ConnectTCP();
    Q_INVOKABLE void s_ListenerTCP();
    Q_INVOKABLE void s_SendTCP(const QByteArray &data1, qint16 idx2);
    Q_INVOKABLE void s_SendFromClientTCP(const QByteArray &data1);
    Q_INVOKABLE void s_SendFromListenerTCP(const QByteArray &data1, qint16 idx2);
    Q_INVOKABLE void s_SendBySockNumTCP(const QByteArray &data1, qint16 idx1, qint32 sval);
    Q_INVOKABLE void s_CloseTCP(qint16 idx1);
    Q_INVOKABLE void s_ShutDownTCP(qint16 idx1);
    Q_INVOKABLE void s_ShutDownAllTCP();
    Q_INVOKABLE void s_ShutDownAllTCPnoCleanup();
    // Disconnects the most recently accepted user with msg1; returns its index (0 when none).
    Q_INVOKABLE qint16 s_DisconnectLastUserTCP(qint16 idx1, const QByteArray &msg1);
    Q_INVOKABLE void s_DisconnectSpecificUserTCP(qint16 idx1, const QByteArray &msg1);
    Q_INVOKABLE bool s_TCP_SocketNumConnected(qint32 sockval);
    // Indexes move when connections end, socket values do not: the current
    // index of the connection with this socket value, 0 when there is none.
    Q_INVOKABLE qint16 connectionIndexOf(qint32 sockval) const;

    // Hidden members.
    Q_INVOKABLE void waitnow(qint32 valu1);
    Q_INVOKABLE void s_ListenerTCPcont(qint16 initit1);
    Q_INVOKABLE void s_CloseTCPnoCleanup(qint16 idx1);
    Q_INVOKABLE void LayerReOrg(qint16 idx2a);
    Q_INVOKABLE void connectsort(qint16 sockidxtmp);

    // Hex and byte helpers, digests and random bytes.
    Q_INVOKABLE QByteArray HexToBin(const QByteArray &HexString);
    Q_INVOKABLE QByteArray ReverseString(const QByteArray &thestring);
    Q_INVOKABLE qint16 hextodec(const QByteArray &str1a);
    Q_INVOKABLE QByteArray Hexf(qint16 val1);
    Q_INVOKABLE QByteArray MD5_Hash(const QByteArray &thestring);
    // KeyName names the key made: 1 the read key, 2 the write key. It is a
    // by-reference argument, so a caller by dispatch id gets the handle back.
    Q_INVOKABLE void CreateKey(qint32 &KeyName, const QByteArray &HashData);
    Q_INVOKABLE QByteArray RC4_Encrypt(const QByteArray &Plaintext);
    Q_INVOKABLE QByteArray RC4_Decrypt(const QByteArray &Ciphertext);
    Q_INVOKABLE bool GenerateRandomBytes(qint32 Length, QByteArray &thestring);
    Q_INVOKABLE QByteArray GenerateRandomBytes2(qint32 Length);
    bool keyCreated() const;

    // Key requests and message encoding of the secured mode.
    Q_INVOKABLE QByteArray SendSecureRequestMsg(qint32 sockidx);
    Q_INVOKABLE QByteArray SendSecureRequestMsgS(qint32 sockidx);
    Q_INVOKABLE QByteArray SendSecureRequestMsgDev(qint32 sockidx, const QByteArray &keydata);
    Q_INVOKABLE bool DecodeRequest(const QByteArray &msgopen, qint32 sockidx);
    Q_INVOKABLE bool DecodeRequestS(const QByteArray &msgopen, qint32 sockidx);
    Q_INVOKABLE QByteArray encodeMsg(const QByteArray &msg1, qint32 sockidx);
    Q_INVOKABLE QByteArray decodeMsg(const QByteArray &msg1, qint32 sockidx);
    Q_INVOKABLE QByteArray encodeMsgDev(const QByteArray &msg1, qint32 sockidx, const QByteArray &userkey);
    Q_INVOKABLE QByteArray decodeMsgDev(const QByteArray &msg1, qint32 sockidx, const QByteArray &userkey);
    Q_INVOKABLE QByteArray Hexfr(qint16 val1);
    Q_INVOKABLE qint16 Hextodecr(const QByteArray &str1a);
    Q_INVOKABLE QByteArray eScrample(const QByteArray &estr1);
    Q_INVOKABLE QByteArray dScrample(const QByteArray &estr1);

    // Handshake and record members of an old secure-socket protocol version
    // (RC4 and MD5; they protect nothing). The control's own flow never calls
    // them. Each send member sets the connection's validation state.
    Q_INVOKABLE void SendClientHello(qint16 sockidx);
    Q_INVOKABLE void SendMasterKey(qint16 sockidx);
    Q_INVOKABLE void SendClientFinish(qint16 sockidx);
    Q_INVOKABLE void SendServerHello(qint16 sockidx);
    Q_INVOKABLE void SendServerVerify(qint16 sockidx);
    Q_INVOKABLE void SendServerFinish(qint16 sockidx);
    // The 1024-bit RSA modulus in the connection's certificate, least
    // significant byte first; empty when the certificate holds none.
    Q_INVOKABLE QByteArray CertTopublicKey(qint16 index1);
    // The DER certificate that CertTopublicKey reads for this connection.
    Q_INVOKABLE void setCertificate(qint16 sockidx, const QByteArray &der);
    Q_INVOKABLE QByteArray SendSequence();
    Q_INVOKABLE QByteArray RecvSequence();
    Q_INVOKABLE QByteArray AddRecordHeader(const QByteArray &RecordData);
    Q_INVOKABLE qint32 BytesToLen(const QByteArray &TwoBytes);
    Q_INVOKABLE void IncrementSend();
    Q_INVOKABLE void IncrementRecv();
    // At most 32751 bytes of data per record; more is refused and nothing is sent.
    Q_INVOKABLE void SSLSend(qint16 sockidx, const QByteArray &Plaintext);
    Q_INVOKABLE bool VerifyMAC(const QByteArray &DecryptedRecord);
    Q_INVOKABLE QByteArray AddMACData(const QByteArray &Plaintext);
    Q_INVOKABLE QByteArray GetBufferDataPart(qint32 Length, qint16 sockidx);
    // Keys the read and write streams and returns the master key encrypted
    // under StrpublicKey; the three keys are written back (see README).
    Q_INVOKABLE QByteArray ExportKeyBlob(QByteArray &StrMasterKey, QByteArray &StrReadKey, QByteArray &StrWriteKey,
                                         const QByteArray &StrChallenge, const QByteArray &StrConnectionID,
                                         const QByteArray &StrpublicKey);

    // Properties.
    qint16 s_Connection_Limit();
    void setS_Connection_Limit(qint16 value);
    QString s_Company() const;
    void setS_Company(const QString &value);
    QString s_LocalIP() const;
    void setS_LocalIP(const QString &value);
    qint32 s_PortTCP() const;
    void setS_PortTCP(qint32 value);
    qint16 s_TCPConnectionAttempts() const;
    qint16 s_TCPCurrentConnections() const;
    QString s_TCPRecBuffer() const;
    void setS_TCPRecBuffer(const QString &value);
    QString s_TCPRemoteIP() const;
    void setS_TCPRemoteIP(const QString &value);
    qint32 s_TCP_ProcessDelay() const;
    void setS_TCP_ProcessDelay(qint32 value);
    qint16 s_Version() const;
    void setS_Version(qint16 value);
    bool s_TCPUseSSL() const;
    void setS_TCPUseSSL(bool value);
    bool s_ClientAckRequired() const;
    void setS_ClientAckRequired(bool value);
    qint16 s_KeyLen() const;
    void setS_KeyLen(qint16 value);
    qint16 s_ConnectionTimeout() const;
    void setS_ConnectionTimeout(qint16 value);
    bool s_TLSMode() const;
    void setS_TLSMode(bool value);
    QString s_TLSCertificateFile() const;
    void setS_TLSCertificateFile(const QString &value);
    QString s_TLSKeyFile() const;
    void setS_TLSKeyFile(const QString &value);
    QString s_TLSCAFile() const;
    void setS_TLSCAFile(const QString &value);
    // 64 hex digits (colons allowed) or empty; anything else is
    // InvalidArgument and nothing changes.
    QString s_TLSFingerprint() const;
    void setS_TLSFingerprint(const QString &value);
    // Milliseconds an accepted client has for its TLS handshake (1 or more).
    qint32 s_TLSHandshakeTimeout() const;
    void setS_TLSHandshakeTimeout(qint32 value);
    QSize controlSize() const;
    void resizeControl(const QSize &requested);

    // Control flags, for hosts and tests that need to see them.
    bool clientMode() const;
    bool clientConnectActive() const;
    bool idle() const;
    bool listenerActive() const;
    // Where the connection at index stands: the validation exchange's step, or
    // the step the handshake members last set (0 to 3).
    qint16 validationState(qint16 index) const;

    // The port the listener really listens on (useful after listening on port 0).
    quint16 listeningPort() const;

    // Persistence through the host's property bag.
    void initProperties();
    void loadProperties(robotlink::PropertyBag &bag);
    void saveProperties(robotlink::PropertyBag &bag) const;

    // Dispatch identifiers: every listed member can be reached by its id.
    // Methods take their arguments in order; a property id with no argument
    // reads the property, with one argument writes it. Numbers must fit the
    // member's 16 or 32 bits (fractions round to the nearest, ties to even);
    // a byte text given as a QString is taken as Latin-1, and a character
    // above U+00FF is an InvalidArgument error. The results of by-reference
    // arguments (GenerateRandomBytes's text, CreateKey's handle, ExportKeyBlob's
    // three keys) are written back into args, as QString where the caller gave
    // one, else QByteArray.
    QVariant invokeDispatch(qint32 dispid, QVariantList &args);
    // The same for a caller that needs no by-reference results.
    QVariant invokeDispatch(qint32 dispid, const QVariantList &args = {});
    static QString dispatchName(qint32 dispid);

signals:
    void sValidatePassword(const QByteArray &password1, qint16 sockidx, qint32 socketval);
    void sConnectIPFailed(const QString &ip);
    void sConnectPortFailed(qint32 port);
    void sDataArrived(const QByteArray &buff, qint16 sockidx, qint32 socketval);
    void sJustDisconnected(const QString &reason1, qint16 idx, qint16 connecttype);
    void sNewConnection(const QString &newone, const QString &ip, qint16 sockidx, qint32 socketval,
                        qint16 connecttype);
    void sRejectedConnection(const QString &reason1, const QString &ipstr);
    void sServerInitFailed(qint32 port);
    void sNewInitSecurity(const QString &newone, const QString &ip, qint16 sockidx, qint32 socketval,
                          qint16 connecttype);

    // Raised after every property put, under the property's own name.
    void propertyChanged(const QString &name);
    // A member called from the event loop (a queued connection,
    // QMetaObject::invokeMethod with Qt::QueuedConnection) failed. member is
    // empty when the call did not name it; message is the failure's text.
    void callFailed(const QString &member, const QString &message);

protected:
    // The one place where the event loop delivers queued meta-calls: their
    // failures become callFailed instead of leaving the event loop.
    bool event(QEvent *e) override;

private:
    friend class KelvanePrivate;
    std::unique_ptr<KelvanePrivate> d;
};
