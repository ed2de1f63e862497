#pragma once

#include "robotlinkglobal.h"

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <string>

namespace robotlink {

// The one exception type that the controls' methods throw when a call fails.
// Event handlers never let it escape: every slot called by Qt catches it.
class ROBOTLINK_EXPORT ControlError : public std::runtime_error
{
public:
    enum class Code {
        Overflow,        // a value does not fit its 16-bit or 32-bit type
        Subscript,       // an index outside its table
        InvalidArgument, // an argument the call cannot accept
        NotConnected,    // no open connection at the given index
        DivisionByZero,  // a computation would divide by zero (for instance an empty key)
        FileError,       // a file could not be opened, read or written
        ProviderError,   // the crypto or picture service failed
    };

    ControlError(Code code, const std::string &message)
        : std::runtime_error(message), m_code(code) {}

    Code code() const noexcept { return m_code; }

private:
    Code m_code;
};

// Checked narrowing used wherever a value must fit a 16-bit or 32-bit member.
template <typename To, typename From>
To checkedNarrow(From value, const char *what)
{
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
    if (!std::in_range<To>(value))
        throw ControlError(ControlError::Code::Overflow,
                           std::string(what) + ": value " + std::to_string(value) + " overflows");
    return static_cast<To>(value);
}

} // namespace robotlink
