#!/usr/bin/env bash
# Makes a self-signed certificate and its private key (EC P-256, PEM) for
# trying out the TLS mode, and prints the certificate's SHA-256 fingerprint,
# the value a client pins with --tls-fingerprint.
#
#   scripts/make-test-certificate.sh [--days N] [--name HOST]... CERT KEY
#
# The certificate is issued to 127.0.0.1, ::1 and localhost, and to every
# --name given (a host name or an IP address). Self-signed means that a
# client trusts it only when it pins its fingerprint or is given the
# certificate itself as its CA file; for a real deployment, have a CA sign it.
set -euo pipefail

usage() {
    echo "usage: $0 [--days N] [--name HOST]... CERT KEY" >&2
    exit 2
}

days=365
names=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --days) [[ $# -ge 2 ]] || usage; days="$2"; shift 2 ;;
        --name) [[ $# -ge 2 ]] || usage; names+=("$2"); shift 2 ;;
        --help|-h) usage ;;
        --*) usage ;;
        *) break ;;
    esac
done
[[ $# -eq 2 ]] || usage
[[ "$days" =~ ^-?[0-9]+$ ]] || { echo "$0: --days needs a whole number" >&2; exit 2; }
cert="$1"
key="$2"
command -v openssl >/dev/null || { echo "$0: the openssl tool is needed (apt-get install openssl)" >&2; exit 1; }

san="IP:127.0.0.1,IP:::1,DNS:localhost"
for name in "${names[@]}"; do
    if [[ "$name" =~ ^[0-9.]+$ || "$name" == *:* ]]; then
        san+=",IP:$name"
    else
        san+=",DNS:$name"
    fi
done

# The key is written readable by its owner only.
umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 \
    -keyout "$key" -out "$cert" -days "$days" -subj "/CN=${names[0]:-localhost}" \
    -addext "subjectAltName=$san" -addext "basicConstraints=critical,CA:FALSE" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=serverAuth" 2>/dev/null
chmod 644 "$cert"
fingerprint=$(openssl x509 -in "$cert" -noout -fingerprint -sha256 | sed 's/^.*=//')
echo "certificate: $cert"
echo "key:         $key"
echo "SHA-256 fingerprint: $fingerprint"
