#!/usr/bin/env bash
# Writes the certificates the TLS tests use into DIR, fresh for each run:
#   ca.crt, other-ca.crt       two unrelated CAs
#   server.crt, server.key     issued by ca.crt to 127.0.0.1 and localhost
#   expired.crt                the same key, issued by ca.crt, already expired
#   self.crt, self.key         self-signed (made by scripts/make-test-certificate.sh)
set -euo pipefail
dir="$1"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$dir"
cd "$dir"

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
for ca in ca other-ca; do
    newkey "$ca.key"
    openssl req -x509 -new -key "$ca.key" -sha256 -days 2 -subj "/CN=Test $ca" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
        -out "$ca.crt" 2>/dev/null
done

newkey server.key
openssl req -new -key server.key -subj /CN=localhost -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
# -days -1 ends the validity a day before it starts: expired from the start.
for cert in server:1 expired:-1; do
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 \
        -days "${cert#*:}" -extfile server.ext -out "${cert%%:*}.crt" 2>/dev/null
done

bash "$here/../../scripts/make-test-certificate.sh" --days 1 self.crt self.key >/dev/null
