// Calls by dispatch identifier. A table maps each id to a small function that
// converts the argument list to the member's parameter types (checked), calls
// the member, and writes by-reference results back into the list.

#include "kelvane.h"

#include "controlerror.h"
#include "dispatcharguments.h"

#include <tuple>
#include <type_traits>
#include <utility>

using robotlink::ControlError;
namespace dispatch = robotlink::dispatch;

namespace {

// How one parameter type is read from its argument and, for a by-reference
// parameter, written back. Stored is what the call works on.
template <typename T>
struct Param;

template <>
struct Param<qint16> {
    using Stored = qint16;
    static qint16 read(const QVariant &v, const char *member, qsizetype position)
    {
        return robotlink::checkedNarrow<qint16>(dispatch::wholeNumber(v, member, position), member);
    }
};

template <>
struct Param<qint32> {
    using Stored = qint32;
    static qint32 read(const QVariant &v, const char *member, qsizetype position)
    {
        return robotlink::checkedNarrow<qint32>(dispatch::wholeNumber(v, member, position), member);
    }
};

template <>
struct Param<bool> {
    using Stored = bool;
    static bool read(const QVariant &v, const char *member, qsizetype position)
    {
        return dispatch::truthValue(v, member, position);
    }
};

template <>
struct Param<QString> {
    using Stored = QString;
    static QString read(const QVariant &v, const char *member, qsizetype position)
    {
        return dispatch::text(v, member, position);
    }
};

// Every QByteArray parameter of the control is byte text.
template <>
struct Param<QByteArray> {
    using Stored = QByteArray;
    static QByteArray read(const QVariant &v, const char *member, qsizetype position)
    {
        return dispatch::byteText(v, member, position);
    }
    static QVariant result(const QVariant &given, const QByteArray &value)
    {
        return dispatch::byteTextResult(given, value);
    }
};

// const T & is an input like T.
template <typename T>
struct Param<const T &> : Param<T> {
    static constexpr bool output = false;
};

// T & is by reference: read on the way in, written back on the way out.
template <typename T>
struct Param<T &> : Param<T> {
    static constexpr bool output = true;
    static void writeBack(QVariant &slot, const T &value)
    {
        if constexpr (std::is_same_v<T, QByteArray>)
            slot = Param<T>::result(slot, value);
        else
            slot = QVariant::fromValue(value);
    }
};

template <typename P>
constexpr bool isOutput()
{
    if constexpr (std::is_lvalue_reference_v<P>)
        return Param<P>::output;
    else
        return false;
}

template <typename R, typename... P, typename Call>
QVariant callWith(Call &&call, QVariantList &args, const char *member)
{
    if (args.size() != qsizetype(sizeof...(P)))
        throw ControlError(ControlError::Code::InvalidArgument,
                           std::string(member) + ": takes " + std::to_string(sizeof...(P)) + " argument(s), not "
                               + std::to_string(args.size()));
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        // Braced initialisation reads the arguments in order, so the first
        // bad one is the one reported.
        std::tuple<typename Param<P>::Stored...> values{Param<P>::read(args[qsizetype(I)], member, qsizetype(I))...};
        QVariant result;
        if constexpr (std::is_void_v<R>)
            call(std::get<I>(values)...);
        else
            result = QVariant::fromValue(call(std::get<I>(values)...));
        (
            [&] {
                if constexpr (isOutput<P>())
                    Param<P>::writeBack(args[qsizetype(I)], std::get<I>(values));
            }(),
            ...);
        return result;
    }(std::index_sequence_for<P...>{});
}

template <typename R, typename... P>
QVariant callMember(Kelvane &k, R (Kelvane::*member)(P...), QVariantList &args, const char *name)
{
    return callWith<R, P...>([&](auto &...a) -> R { return (k.*member)(a...); }, args, name);
}

template <typename R, typename... P>
QVariant callMember(Kelvane &k, R (Kelvane::*member)(P...) const, QVariantList &args, const char *name)
{
    return callWith<R, P...>([&](auto &...a) -> R { return (k.*member)(a...); }, args, name);
}

template <auto Member>
QVariant method(Kelvane &k, QVariantList &args, const char *name)
{
    return callMember(k, Member, args, name);
}

// No argument reads the property, one writes it.
template <auto Getter, auto Setter>
QVariant property(Kelvane &k, QVariantList &args, const char *name)
{
    if (args.isEmpty())
        return callMember(k, Getter, args, name);
    if constexpr (std::is_null_pointer_v<decltype(Setter)>) {
        throw ControlError(ControlError::Code::InvalidArgument, std::string(name) + ": property is read-only");
    } else {
        if (args.size() != 1)
            throw ControlError(ControlError::Code::InvalidArgument,
                               std::string(name) + ": a property is written with one argument");
        callMember(k, Setter, args, name);
        return {};
    }
}

struct DispatchEntry {
    qint32 id;
    const char *name;
    QVariant (*call)(Kelvane &, QVariantList &, const char *name);
};

#define KELVANE_METHOD(id, member) DispatchEntry{id, #member, &method<&Kelvane::member>}
#define KELVANE_PROPERTY(id, member, setter) DispatchEntry{id, #member, &property<&Kelvane::member, &Kelvane::setter>}
#define KELVANE_READ_ONLY(id, member) DispatchEntry{id, #member, &property<&Kelvane::member, nullptr>}

// Every member reachable by id. To add one, add one line here:
//     KELVANE_METHOD(0x600300xx, MemberName),
// for a public Kelvane method; its parameters are converted by their declared
// types (qint16, qint32, bool, QString, QByteArray as byte text; const T & as
// input, T & by reference and written back). A parameter of another type
// needs a Param<> specialisation above. Properties use KELVANE_PROPERTY
// (getter, setter) or KELVANE_READ_ONLY.
constexpr DispatchEntry dispatchTable[] = {
    // Connection core.
    KELVANE_METHOD(0x60030050, s_ConnectTCP),
    KELVANE_METHOD(0x60030036, s_ListenerTCP),
    KELVANE_METHOD(0x60030037, s_SendTCP),
    KELVANE_METHOD(0x60030038, s_SendFromClientTCP),
    KELVANE_METHOD(0x60030039, s_SendFromListenerTCP),
    KELVANE_METHOD(0x6003004F, s_SendBySockNumTCP),
    KELVANE_METHOD(0x60030032, s_CloseTCP),
    KELVANE_METHOD(0x6003003B, s_ShutDownTCP),
    KELVANE_METHOD(0x6003003A, s_ShutDownAllTCP),
    KELVANE_METHOD(0x6003005A, s_ShutDownAllTCPnoCleanup),
    KELVANE_METHOD(0x60030034, s_DisconnectLastUserTCP),
    KELVANE_METHOD(0x60030035, s_DisconnectSpecificUserTCP),
    KELVANE_METHOD(0x6003003C, s_TCP_SocketNumConnected),
    KELVANE_METHOD(0x60030033, waitnow),
    KELVANE_METHOD(0x60030058, s_ListenerTCPcont),
    KELVANE_METHOD(0x60030059, s_CloseTCPnoCleanup),
    KELVANE_METHOD(0x60030051, LayerReOrg),
    KELVANE_METHOD(0x60030019, connectsort),

    // Crypto provider and hex helpers.
    KELVANE_METHOD(0x60030020, HexToBin),
    KELVANE_METHOD(0x60030021, ReverseString),
    KELVANE_METHOD(0x60030023, CreateKey),
    KELVANE_METHOD(0x60030024, RC4_Encrypt),
    KELVANE_METHOD(0x60030025, RC4_Decrypt),
    KELVANE_METHOD(0x60030026, GenerateRandomBytes),
    KELVANE_METHOD(0x60030027, hextodec),
    KELVANE_METHOD(0x60030028, MD5_Hash),
    KELVANE_METHOD(0x60030047, Hexf),
    KELVANE_METHOD(0x60030048, GenerateRandomBytes2),

    // Key requests and message encoding.
    KELVANE_METHOD(0x60030045, SendSecureRequestMsg),
    KELVANE_METHOD(0x60030056, SendSecureRequestMsgS),
    KELVANE_METHOD(0x60030046, DecodeRequest),
    KELVANE_METHOD(0x60030057, DecodeRequestS),
    KELVANE_METHOD(0x6003004A, encodeMsg),
    KELVANE_METHOD(0x60030049, decodeMsg),
    KELVANE_METHOD(0x6003004B, SendSecureRequestMsgDev),
    KELVANE_METHOD(0x6003004C, encodeMsgDev),
    KELVANE_METHOD(0x6003004D, decodeMsgDev),
    KELVANE_METHOD(0x60030052, Hexfr),
    KELVANE_METHOD(0x60030053, Hextodecr),
    KELVANE_METHOD(0x60030054, eScrample),
    KELVANE_METHOD(0x60030055, dScrample),

    // Handshake and record layer.
    KELVANE_METHOD(0x60030017, SendClientHello),
    KELVANE_METHOD(0x60030018, SendMasterKey),
    KELVANE_METHOD(0x6003001A, SendClientFinish),
    KELVANE_METHOD(0x60030042, SendServerHello),
    KELVANE_METHOD(0x60030044, SendServerVerify),
    KELVANE_METHOD(0x60030043, SendServerFinish),
    KELVANE_METHOD(0x60030013, CertTopublicKey),
    KELVANE_METHOD(0x60030015, SendSequence),
    KELVANE_METHOD(0x60030016, RecvSequence),
    KELVANE_METHOD(0x6003001C, AddRecordHeader),
    KELVANE_METHOD(0x6003001F, BytesToLen),
    KELVANE_METHOD(0x6003001D, IncrementSend),
    KELVANE_METHOD(0x6003001E, IncrementRecv),
    KELVANE_METHOD(0x6003001B, SSLSend),
    KELVANE_METHOD(0x60030014, VerifyMAC),
    KELVANE_METHOD(0x6003004E, AddMACData),
    KELVANE_METHOD(0x60030012, GetBufferDataPart),
    KELVANE_METHOD(0x60030022, ExportKeyBlob),

    // Properties.
    KELVANE_PROPERTY(0x68030011, s_Connection_Limit, setS_Connection_Limit),
    KELVANE_PROPERTY(0x68030010, s_Company, setS_Company),
    KELVANE_PROPERTY(0x6803000F, s_LocalIP, setS_LocalIP),
    KELVANE_PROPERTY(0x6803000E, s_PortTCP, setS_PortTCP),
    KELVANE_READ_ONLY(0x6803000D, s_TCPConnectionAttempts),
    KELVANE_READ_ONLY(0x6803000C, s_TCPCurrentConnections),
    KELVANE_PROPERTY(0x6803000B, s_TCPRecBuffer, setS_TCPRecBuffer),
    KELVANE_PROPERTY(0x6803000A, s_TCPRemoteIP, setS_TCPRemoteIP),
    KELVANE_PROPERTY(0x68030009, s_TCP_ProcessDelay, setS_TCP_ProcessDelay),
    KELVANE_PROPERTY(0x68030008, s_Version, setS_Version),
    KELVANE_PROPERTY(0x68030004, s_TCPUseSSL, setS_TCPUseSSL),
    KELVANE_PROPERTY(0x68030003, s_ClientAckRequired, setS_ClientAckRequired),
    KELVANE_PROPERTY(0x68030002, s_KeyLen, setS_KeyLen),
    KELVANE_PROPERTY(0x68030000, s_ConnectionTimeout, setS_ConnectionTimeout),
};

#undef KELVANE_METHOD
#undef KELVANE_PROPERTY
#undef KELVANE_READ_ONLY

const DispatchEntry *findDispatch(qint32 id)
{
    for (const DispatchEntry &e : dispatchTable)
        if (e.id == id)
            return &e;
    return nullptr;
}

} // namespace

QString Kelvane::dispatchName(qint32 dispid)
{
    const DispatchEntry *e = findDispatch(dispid);
    return e ? QString::fromLatin1(e->name) : QString();
}

QVariant Kelvane::invokeDispatch(qint32 dispid, QVariantList &args)
{
    const DispatchEntry *e = findDispatch(dispid);
    if (!e)
        throw ControlError(ControlError::Code::InvalidArgument, "unknown dispatch id " + std::to_string(dispid));
    return e->call(*this, args, e->name);
}

QVariant Kelvane::invokeDispatch(qint32 dispid, const QVariantList &args)
{
    QVariantList copy = args;
    return invokeDispatch(dispid, copy);
}
