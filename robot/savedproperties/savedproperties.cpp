#include "savedproperties.h"

#include "tarvex_p.h"

#include "controlerror.h"
#include "propertybag.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace robotlink {

namespace {

using Type = SavedProperties::Type;

template <typename T>
constexpr Type typeOf()
{
    if constexpr (std::is_same_v<T, QString>)
        return Type::String;
    else if constexpr (std::is_same_v<T, qint32>)
        return Type::Int32;
    else if constexpr (std::is_same_v<T, qint16>)
        return Type::Int16;
    else
        return Type::Bool;
}

// An entry backed by a member that a function of the private part reaches.
template <typename T, typename Ref>
SavedProperties::Entry memberEntry(const QString &name, T defaultValue, Ref ref)
{
    return {name, typeOf<T>(), QVariant::fromValue<T>(defaultValue),
            [ref](const TarvexPrivate &p) { return QVariant::fromValue<T>(ref(const_cast<TarvexPrivate &>(p))); },
            [ref](TarvexPrivate &p, const QVariant &v) { ref(p) = v.value<T>(); }};
}

SavedProperties::Entry slotEntry(PortTable::Field field, int slot, qint16 defaultValue)
{
    return {PortTable::propertyName(field, slot), Type::Int16, QVariant::fromValue<qint16>(defaultValue),
            [field, slot](const TarvexPrivate &p) { return QVariant::fromValue<qint16>(p.ports.value(field, slot)); },
            [field, slot](TarvexPrivate &p, const QVariant &v) { p.ports.setValue(field, slot, v.value<qint16>()); }};
}

std::vector<SavedProperties::Entry> buildEntries()
{
    using M = robotlink::ManagerChannel;
    using P = TarvexPrivate;
    std::vector<SavedProperties::Entry> e;
    e.reserve(SavedProperties::EntryCount);
    const auto s = [](const char *name) { return QString::fromLatin1(name); };

    e.push_back(memberEntry(s("RemoteIP"), QString::fromLatin1(Tarvex::DefaultRemoteIP), [](P &p) -> QString & { return p.remoteIP; }));
    e.push_back(memberEntry(s("RemotePort"), Tarvex::DefaultRemotePort, [](P &p) -> qint32 & { return p.remotePort; }));
    e.push_back(memberEntry(s("TCPSecure"), false, [](P &p) -> bool & { return p.tcpSecure; }));
    e.push_back(memberEntry(s("TCPAckClient"), false, [](P &p) -> bool & { return p.tcpAckClient; }));
    e.push_back(memberEntry(s("Password"), QString::fromLatin1(Tarvex::DefaultPassword), [](P &p) -> QString & { return p.password; }));
    e.push_back(memberEntry(s("TCP_Manager_Port"), M::DefaultPort, [](P &p) -> qint32 & { return p.managerChannel.storedPort(); }));
    e.push_back(memberEntry(s("TCP_Manager_Password"), QString::fromLatin1(M::DefaultPassword),
                            [](P &p) -> QString & { return p.managerChannel.storedPassword(); }));
    e.push_back(memberEntry(s("TCP_Manager_IP"), QString::fromLatin1(M::DefaultIP), [](P &p) -> QString & { return p.managerChannel.storedIP(); }));
    e.push_back(memberEntry(s("TCP_Manager_Limit"), M::DefaultLimit, [](P &p) -> qint16 & { return p.managerChannel.storedLimit(); }));
    e.push_back(memberEntry(s("TCP_Delay"), Tarvex::DefaultTCPDelay, [](P &p) -> qint32 & { return p.tcpDelay; }));
    for (int slot = 1; slot <= PortTable::SlotCount; ++slot)
        e.push_back(slotEntry(PortTable::Field::Port, slot, PortTable::InitialPort));
    for (int slot = 1; slot <= PortTable::SlotCount; ++slot)
        e.push_back(slotEntry(PortTable::Field::Dev, slot, PortTable::InitialDev));
    for (int slot = 1; slot <= PortTable::SlotCount; ++slot)
        e.push_back(slotEntry(PortTable::Field::Type, slot, PortTable::InitialType));
    e.push_back(memberEntry(s("TCP_Manager_Secure"), M::DefaultSecure, [](P &p) -> bool & { return p.managerChannel.storedSecure(); }));
    e.push_back(memberEntry(s("JoystickPort"), qint32(0), [](P &p) -> qint32 & { return p.joystick.storedPort(); }));
    e.push_back(memberEntry(s("JoystickStatus"), false, [](P &p) -> bool & { return p.joystick.storedStatus(); }));
    e.push_back(memberEntry(s("ImageArchive"), false, [](P &p) -> bool & { return p.image.options().archive; }));
    e.push_back(memberEntry(s("Jpeg2BMP"), false, [](P &p) -> bool & { return p.image.options().jpeg2bmp; }));
    e.push_back(memberEntry(s("Jpeg_Flip_Image_180"), true, [](P &p) -> bool & { return p.images.jpegFlip; }));
    e.push_back(memberEntry(s("DetectObject"), false, [](P &p) -> bool & { return p.images.detectObject; }));
    e.push_back(memberEntry(s("FilterAmbientLight"), false, [](P &p) -> bool & { return p.images.detection.filterAmbientLight; }));
    e.push_back(memberEntry(s("Detect_Threshhold_Lower"), qint16(32), [](P &p) -> qint16 & { return p.images.detection.lower; }));
    e.push_back(memberEntry(s("DetectXaxis"), qint16(-1), [](P &p) -> qint16 & { return p.images.result.xAxis; }));
    e.push_back(memberEntry(s("DetectYaxis"), qint16(-1), [](P &p) -> qint16 & { return p.images.result.yAxis; }));
    e.push_back(memberEntry(s("BMP_Flip_Image_180"), false, [](P &p) -> bool & { return p.images.bmpFlip; }));
    e.push_back(memberEntry(s("ImageFilePath"), QString::fromLatin1(SavedProperties::DefaultImageFilePath),
                            [](P &p) -> QString & { return p.image.options().folder; }));
    // The sector counts are the sweep's working grid itself.
    e.push_back(memberEntry(s("DetectXSectors"), qint16(8), [](P &p) -> qint16 & { return p.xSectors; }));
    e.push_back(memberEntry(s("DetectYSectors"), qint16(8), [](P &p) -> qint16 & { return p.ySectors; }));
    e.push_back(memberEntry(s("DetectionTotal"), qint32(0), [](P &p) -> qint32 & { return p.images.result.total; }));
    e.push_back(memberEntry(s("DetectMaxThreshold"), qint32(0), [](P &p) -> qint32 & { return p.images.result.maxThreshold; }));
    e.push_back(memberEntry(s("Detect_Threshhold_Upper"), qint16(255), [](P &p) -> qint16 & { return p.images.detection.upper; }));
    e.push_back(memberEntry(s("ResetCameraAfterJPG"), false, [](P &p) -> bool & { return p.image.options().resetCamera; }));
    e.push_back(memberEntry(s("RotateImageArray"), qint16(0), [](P &p) -> qint16 & { return p.image.options().rotate; }));
    return e;
}

[[noreturn]] void fail(ControlError::Code code, int number, const QString &name, const std::string &why)
{
    throw ControlError(code, "saved properties: entry " + std::to_string(number) + " \"" + name.toStdString()
                                 + "\": " + why);
}

bool isIntegral(const QVariant &v)
{
    switch (v.metaType().id()) {
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::SChar: case QMetaType::UChar: case QMetaType::Char:
        return true;
    default:
        return false;
    }
}

// A number in a saved value: integers as they are, fractions rounded to the
// nearest whole number with ties to even, text in either form.
std::optional<qlonglong> wholeNumber(const QVariant &v, bool *overflow)
{
    *overflow = false;
    if (v.metaType() == QMetaType::fromType<bool>())
        return v.toBool() ? -1 : 0; // the component model's true
    if (v.metaType() == QMetaType::fromType<qulonglong>()) {
        const qulonglong u = v.toULongLong();
        if (u > qulonglong(std::numeric_limits<qlonglong>::max())) {
            *overflow = true;
            return std::nullopt;
        }
        return qlonglong(u);
    }
    if (isIntegral(v))
        return v.toLongLong();
    double real = 0;
    bool ok = false;
    if (v.metaType() == QMetaType::fromType<double>() || v.metaType() == QMetaType::fromType<float>()) {
        real = v.toDouble();
        ok = true;
    } else if (v.metaType() == QMetaType::fromType<QString>() || v.metaType() == QMetaType::fromType<QByteArray>()) {
        const QString text = v.toString().trimmed();
        const qlonglong whole = text.toLongLong(&ok);
        if (ok)
            return whole;
        real = text.toDouble(&ok);
    }
    if (!ok || !std::isfinite(real))
        return std::nullopt;
    real = std::nearbyint(real);
    if (real < -9.2e18 || real > 9.2e18) {
        *overflow = true;
        return std::nullopt;
    }
    return qlonglong(real);
}

} // namespace

const std::vector<SavedProperties::Entry> &SavedProperties::entries()
{
    static const std::vector<Entry> table = buildEntries();
    return table;
}

QVariant SavedProperties::convert(const QVariant &value, Type type, int number, const QString &name)
{
    if (!value.isValid())
        fail(ControlError::Code::InvalidArgument, number, name, "no value");
    switch (type) {
    case Type::String:
        if (!value.canConvert<QString>())
            fail(ControlError::Code::InvalidArgument, number, name, "not text");
        return QVariant(value.toString());
    case Type::Bool: {
        if (value.metaType() == QMetaType::fromType<bool>())
            return value;
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return QVariant(true);
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return QVariant(false);
        bool overflow = false;
        if (const std::optional<qlonglong> n = wholeNumber(value, &overflow))
            return QVariant(*n != 0);
        fail(ControlError::Code::InvalidArgument, number, name, "not a truth value");
    }
    case Type::Int32:
    case Type::Int16: {
        bool overflow = false;
        const std::optional<qlonglong> n = wholeNumber(value, &overflow);
        const char *what = type == Type::Int16 ? "a 16-bit integer" : "a 32-bit integer";
        if (!n) {
            if (overflow)
                fail(ControlError::Code::Overflow, number, name, std::string("the value does not fit ") + what);
            fail(ControlError::Code::InvalidArgument, number, name, "not a number");
        }
        const bool fits = type == Type::Int16 ? std::in_range<qint16>(*n) : std::in_range<qint32>(*n);
        if (!fits)
            fail(ControlError::Code::Overflow, number, name,
                 std::to_string(*n) + std::string(" does not fit ") + what);
        return type == Type::Int16 ? QVariant::fromValue<qint16>(qint16(*n)) : QVariant::fromValue<qint32>(qint32(*n));
    }
    }
    return {};
}

void SavedProperties::initialise(TarvexPrivate &p)
{
    for (const Entry &e : entries())
        e.set(p, e.defaultValue);
}

void SavedProperties::load(TarvexPrivate &p, PropertyBag &bag)
{
    int number = 0;
    for (const Entry &e : entries()) {
        ++number;
        QVariant stored;
        try {
            stored = bag.read(e.name, e.defaultValue);
        } catch (const ControlError &error) {
            fail(error.code(), number, e.name, error.what());
        }
        e.set(p, convert(stored, e.type, number, e.name));
    }
}

void SavedProperties::save(const TarvexPrivate &p, PropertyBag &bag)
{
    for (const Entry &e : entries())
        bag.write(e.name, e.get(p), e.defaultValue);
}

} // namespace robotlink
