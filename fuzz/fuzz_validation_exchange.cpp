// The secured mode's validation exchange on both roles: arbitrary messages
// fed to each step. The random source is a fixed pattern, so an input that
// answers one step correctly keeps doing so and the later steps are reached.
// Input: a byte for the role and the key length, then the messages as chunks.

#include "fuzzinput.h"
#include "patternsource.h"

#include "cryptoprovider.h"
#include "validationexchange.h"

#include <cstring>

using robotlink::CryptoProvider;
using robotlink::SecureRecord;
using robotlink::ValidationExchange;
using robotlink::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const quint8 setup = in.byte();
    const auto role = setup & 1 ? ValidationExchange::Role::Listener : ValidationExchange::Role::Client;
    // Mostly short keys, sometimes one the exchange must refuse.
    const qint16 keyLength = setup & 0x80 ? qint16((setup >> 1) - 8) : qint16(1 + (setup >> 1) % 8);

    robotlink::fuzz::restartPattern();
    CryptoProvider crypto(&robotlink::fuzz::patternSource);
    SecureRecord record;
    ValidationExchange exchange(role, record, crypto, keyLength);
    if (role == ValidationExchange::Role::Client) {
        const ValidationExchange::Step opening = exchange.start();
        if (opening.outcome == ValidationExchange::Outcome::Validated)
            __builtin_trap();
        if (opening.outcome == ValidationExchange::Outcome::Rejected)
            return 0;
    }
    while (!in.atEnd()) {
        const ValidationExchange::Step step = exchange.receive(in.chunk());
        if (step.outcome == ValidationExchange::Outcome::Continue)
            continue;
        // An exchange that ends says why, and a rejected one sends nothing.
        if (step.reason.isEmpty() || (step.outcome == ValidationExchange::Outcome::Rejected && !step.send.isEmpty()))
            __builtin_trap();
        if (step.outcome == ValidationExchange::Outcome::Validated
            && record.validationState != robotlink::ValidationState::Validated)
            __builtin_trap();
        break;
    }
    return 0;
}
