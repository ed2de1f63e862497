#pragma once

#include <exception>
#include <utility>

namespace robotlink {

// Runs a handler that Qt calls (a slot, a timer, a socket notifier): no
// exception may leave it. An error ends the handler and goes to onError with
// its text ("unknown error" for anything that is not a std::exception); an
// error inside onError itself is dropped.
template <typename Handler, typename OnError>
void atEventBoundary(Handler &&handler, OnError &&onError) noexcept
{
    const char *what = nullptr;
    try {
        std::forward<Handler>(handler)();
        return;
    } catch (const std::exception &e) {
        try {
            onError(e.what());
        } catch (...) {
        }
        return;
    } catch (...) {
        what = "unknown error";
    }
    try {
        onError(what);
    } catch (...) {
    }
}

} // namespace robotlink
