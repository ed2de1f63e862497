#!/usr/bin/env bash
# Checks the dynamic symbols that each shared library defines: its own public
# classes (with what moc generates for them), the public platform classes in
# libKelvane, and nothing else of ours. Weak copies of Qt and standard library
# inline functions and templates that do not involve our types are not ours
# (their headers give them default visibility; unoptimised builds keep more
# of them), nor are the sanitizer's ODR indicators of our exported globals,
# nor the linker's own section markers (__bss_start, _edata, _end).
#
# exported_symbols.sh <libKelvane.so> <libTarvex.so>
set -euo pipefail

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

symbols() { nm -D --defined-only -C "$1" | sed 's/^[0-9a-f]* //'; }

ours='robotlink|Kelvane|Tarvex|robotsim|robotcli|Dornet'

# check <library> <allowed classes regex> <their mangled prefixes regex> <symbols that must be there...>
check() {
    local lib=$1 classes=$2 mangled=$3
    shift 3
    local all
    all=$(symbols "$lib")
    local strong weak unexpected
    strong=$(grep -v -E "^[A-Za-z] (${classes})::" <<<"$all" |
        grep -v -E "^[A-Za-z] (typeinfo|typeinfo name|vtable) for (${classes})$" |
        grep -v -E "^B __odr_asan\._ZN(${mangled})" |
        grep -v -E "^[A-Za-z] (__bss_start|_edata|_end)$" |
        grep -v -E "^[WVu] " || true)
    # Weak symbols are fine only when they are not ours.
    weak=$(grep -E "^[WVu] " <<<"$all" |
        grep -v -E "^[WVu] (${classes})::" |
        grep -v -E "^[WVu] (typeinfo|typeinfo name|vtable) for (${classes})$" |
        grep -E "$ours" || true)
    unexpected=$(printf '%s\n%s\n' "$strong" "$weak" | sed '/^$/d')
    [ -z "$unexpected" ] || fail "$(basename "$lib") exports symbols outside its public API:"$'\n'"$unexpected"
    local wanted
    for wanted in "$@"; do
        grep -q -F -x -- "$wanted" <<<"$all" || fail "$(basename "$lib") does not export: $wanted"
    done
    echo "$(basename "$lib"): $(wc -l <<<"$all") defined dynamic symbols"
}

check "$1" 'Kelvane|robotlink::ControlError|robotlink::PropertyBag|robotlink::IniPropertyBag' \
    '7Kelvane|9robotlink(12ControlError|11PropertyBag|14IniPropertyBag)' \
    'T Kelvane::Kelvane(QObject*)' 'T Kelvane::s_SendTCP(QByteArray const&, short)' 'D Kelvane::staticMetaObject' \
    'T robotlink::IniPropertyBag::IniPropertyBag(QString const&, QString const&)' \
    'V typeinfo for robotlink::ControlError'
check "$2" 'Tarvex|robotlink::ControlError|robotlink::PropertyBag' '6Tarvex|9robotlink(12ControlError|11PropertyBag)' \
    'T Tarvex::Tarvex(QObject*)' 'T Tarvex::SensorRequest(short)' 'D Tarvex::staticMetaObject' \
    'V typeinfo for robotlink::ControlError'

# libTarvex reaches Kelvane through libKelvane, never through a copy of its own.
readelf -d "$2" | grep -q 'NEEDED.*\[libKelvane\.so\.0\]' || fail "$(basename "$2") does not link libKelvane.so.0"

[ "$failures" -eq 0 ] || exit 1
echo "only the public API is exported"
