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

// A part's saved values: read as a whole, written back as a whole.
template <typename Options>
struct PartValues {
    const Options &(*get)(const TarvexPrivate &);
    void (*set)(TarvexPrivate &, const Options &);
};

// An entry backed by a field of a part's saved values; its default is the
// field's initialiser.
template <typename T, typename Options>
SavedProperties::Entry fieldEntry(const QString &name, PartValues<Options> part, T Options::*field)
{
    return {name, typeOf<T>(), QVariant::fromValue<T>(Options{}.*field),
            [part, field](const TarvexPrivate &p) { return QVariant::fromValue<T>(part.get(p).*field); },
            [part, field](TarvexPrivate &p, const QVariant &v) {
                Options values = part.get(p);
                values.*field = v.value<T>();
                part.set(p, values);
            }};
}

SavedProperties::Entry slotEntry(PortTable::Field field, int slot, qint16 defaultValue)
{
    return {PortTable::propertyName(field, slot), Type::Int16, QVariant::fromValue<qint16>(defaultValue),
            [field, slot](const TarvexPrivate &p) { return QVariant::fromValue<qint16>(p.ports.value(field, slot)); },
            [field, slot](TarvexPrivate &p, const QVariant &v) { p.ports.setValue(field, slot, v.value<qint16>()); }};
}

std::vector<SavedProperties::Entry> buildEntries()
{
    using P = TarvexPrivate;
    using Link = LinkOptions;
    using Manager = ManagerChannel::Options;
    using Stick = Joystick::Options;
    using Transfer = ImageTransfer::Options;
    using Ops = ImageOperations::Options;
    using Detection = imaging::DetectionSettings;
    using Result = imaging::DetectionResult;
    const PartValues<Link> link{[](const P &p) -> const Link & { return p.link; },
                                [](P &p, const Link &v) { p.link = v; }};
    const PartValues<Manager> manager{[](const P &p) -> const Manager & { return p.managerChannel.options(); },
                                      [](P &p, const Manager &v) { p.managerChannel.setOptions(v); }};
    const PartValues<Stick> joystick{[](const P &p) -> const Stick & { return p.joystick.options(); },
                                     [](P &p, const Stick &v) { p.joystick.setOptions(v); }};
    const PartValues<Transfer> transfer{[](const P &p) -> const Transfer & { return p.image.options(); },
                                        [](P &p, const Transfer &v) { p.image.setOptions(v); }};
    const PartValues<Ops> ops{[](const P &p) -> const Ops & { return p.images.options(); },
                              [](P &p, const Ops &v) { p.images.setOptions(v); }};
    const PartValues<Detection> detection{[](const P &p) -> const Detection & { return p.images.options().detection; },
                                          [](P &p, const Detection &v) {
                                              Ops values = p.images.options();
                                              values.detection = v;
                                              p.images.setOptions(values);
                                          }};
    const PartValues<Result> result{[](const P &p) -> const Result & { return p.images.result(); },
                                    [](P &p, const Result &v) { p.images.setResult(v); }};

    std::vector<SavedProperties::Entry> e;
    e.reserve(SavedProperties::EntryCount);
    const auto s = [](const char *name) { return QString::fromLatin1(name); };

    e.push_back(fieldEntry(s("RemoteIP"), link, &Link::remoteIP));
    e.push_back(fieldEntry(s("RemotePort"), link, &Link::remotePort));
    e.push_back(fieldEntry(s("TCPSecure"), link, &Link::tcpSecure));
    e.push_back(fieldEntry(s("TCPAckClient"), link, &Link::tcpAckClient));
    e.push_back(fieldEntry(s("Password"), link, &Link::password));
    e.push_back(fieldEntry(s("TCP_Manager_Port"), manager, &Manager::port));
    e.push_back(fieldEntry(s("TCP_Manager_Password"), manager, &Manager::password));
    e.push_back(fieldEntry(s("TCP_Manager_IP"), manager, &Manager::ip));
    e.push_back(fieldEntry(s("TCP_Manager_Limit"), manager, &Manager::limit));
    e.push_back(fieldEntry(s("TCP_Delay"), link, &Link::tcpDelay));
    for (int slot = 1; slot <= PortTable::SlotCount; ++slot)
        e.push_back(slotEntry(PortTable::Field::Port, slot, PortTable::InitialPort));
    for (int slot = 1; slot <= PortTable::SlotCount; ++slot)
        e.push_back(slotEntry(PortTable::Field::Dev, slot, PortTable::InitialDev));
    for (int slot = 1; slot <= PortTable::SlotCount; ++slot)
        e.push_back(slotEntry(PortTable::Field::Type, slot, PortTable::InitialType));
    e.push_back(fieldEntry(s("TCP_Manager_Secure"), manager, &Manager::secure));
    e.push_back(fieldEntry(s("JoystickPort"), joystick, &Stick::port));
    e.push_back(fieldEntry(s("JoystickStatus"), joystick, &Stick::status));
    e.push_back(fieldEntry(s("ImageArchive"), transfer, &Transfer::archive));
    e.push_back(fieldEntry(s("Jpeg2BMP"), transfer, &Transfer::jpeg2bmp));
    e.push_back(fieldEntry(s("Jpeg_Flip_Image_180"), ops, &Ops::jpegFlip));
    e.push_back(fieldEntry(s("DetectObject"), ops, &Ops::detectObject));
    e.push_back(fieldEntry(s("FilterAmbientLight"), detection, &Detection::filterAmbientLight));
    e.push_back(fieldEntry(s("Detect_Threshhold_Lower"), detection, &Detection::lower));
    e.push_back(fieldEntry(s("DetectXaxis"), result, &Result::xAxis));
    e.push_back(fieldEntry(s("DetectYaxis"), result, &Result::yAxis));
    e.push_back(fieldEntry(s("BMP_Flip_Image_180"), ops, &Ops::bmpFlip));
    // A new control's folder is its current directory; a saved one defaults to "./".
    SavedProperties::Entry folder = fieldEntry(s("ImageFilePath"), transfer, &Transfer::folder);
    folder.defaultValue = QString::fromLatin1(SavedProperties::DefaultImageFilePath);
    e.push_back(std::move(folder));
    e.push_back(fieldEntry(s("DetectXSectors"), ops, &Ops::xSectors));
    e.push_back(fieldEntry(s("DetectYSectors"), ops, &Ops::ySectors));
    e.push_back(fieldEntry(s("DetectionTotal"), result, &Result::total));
    e.push_back(fieldEntry(s("DetectMaxThreshold"), result, &Result::maxThreshold));
    e.push_back(fieldEntry(s("Detect_Threshhold_Upper"), detection, &Detection::upper));
    e.push_back(fieldEntry(s("ResetCameraAfterJPG"), transfer, &Transfer::resetCamera));
    e.push_back(fieldEntry(s("RotateImageArray"), transfer, &Transfer::rotate));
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
