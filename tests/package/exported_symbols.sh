#!/usr/bin/env bash
# Checks the dynamic symbols that each shared library defines: its own public
# classes (with what moc generates for them), the public platform classes in
# libKelvane, and nothing else of ours. Weak instantiations of standard
# library templates are allowed: libstdc++ gives them default visibility.
#
# exported_symbols.sh <libKelvane.so> <libTarvex.so>
set -euo pipefail

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

symbols() { nm -D --defined-only -C "$1" | sed 's/^[0-9a-f]* //'; }

# check <library> <allowed class regex> <symbols that must be there...>
check() {
    local lib=$1 classes=$2
    shift 2
    local all
    all=$(symbols "$lib")
    local unexpected
    unexpected=$(grep -v -E "^[A-Za-z] (${classes})::" <<<"$all" |
        grep -v -E "^[A-Za-z] (typeinfo|typeinfo name|vtable) for (${classes})$" |
        grep -v -E "^[Wu] (void )?std::" || true)
    [ -z "$unexpected" ] || fail "$(basename "$lib") exports symbols outside its public API:"$'\n'"$unexpected"
    local wanted
    for wanted in "$@"; do
        grep -q -F -x -- "$wanted" <<<"$all" || fail "$(basename "$lib") does not export: $wanted"
    done
    echo "$(basename "$lib"): $(wc -l <<<"$all") defined dynamic symbols"
}

check "$1" 'Kelvane|robotlink::ControlError|robotlink::PropertyBag|robotlink::IniPropertyBag' \
    'T Kelvane::Kelvane(QObject*)' 'T Kelvane::s_SendTCP(QByteArray const&, short)' 'D Kelvane::staticMetaObject' \
    'T robotlink::IniPropertyBag::IniPropertyBag(QString const&, QString const&)' \
    'V typeinfo for robotlink::ControlError'
check "$2" 'Tarvex|robotlink::ControlError' \
    'T Tarvex::Tarvex(QObject*)' 'T Tarvex::SensorRequest(short)' 'D Tarvex::staticMetaObject' \
    'V typeinfo for robotlink::ControlError'

# libTarvex reaches Kelvane through libKelvane, never through a copy of its own.
readelf -d "$2" | grep -q 'NEEDED.*\[libKelvane\.so\.0\]' || fail "$(basename "$2") does not link libKelvane.so.0"

[ "$failures" -eq 0 ] || exit 1
echo "only the public API is exported"
