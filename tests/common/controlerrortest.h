#pragma once

// Helpers for tests that check how a call fails.

#include "controlerror.h"

#include <QTest>

#include <optional>

namespace robotlink::test {

using Outcome = std::optional<ControlError::Code>; // nullopt: the call succeeds

// Runs f and returns the code of the ControlError it threw, if any.
template <typename F>
Outcome failureOf(F &&f)
{
    try {
        f();
    } catch (const ControlError &e) {
        return e.code();
    }
    return std::nullopt;
}

// Runs f, which must throw a ControlError, and returns its code; the test
// fails when nothing is thrown.
template <typename F>
ControlError::Code errorCodeOf(F &&f)
{
    if (const Outcome outcome = failureOf(std::forward<F>(f)))
        return *outcome;
    QTest::qFail("no ControlError thrown", __FILE__, __LINE__);
    return ControlError::Code::ProviderError;
}

} // namespace robotlink::test
