#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sorvex-key against openssl pkey: keys move both ways in DER and PEM with
# the same fingerprint; generate writes the private key with mode 0600 and
# never overwrites; check tells pairs from strangers; broken keys are refused.
#   key_test.sh SORVEX_KEY WORK_FOLDER
set -uo pipefail
key=$(realpath "$1")
work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
if ! command -v openssl >/dev/null; then
  echo "key_test: openssl (the command) is needed" >&2
  exit 1
fi
failures=0
cases=0
# expect NAME WANT_EXIT COMMAND...: the exit code of the command.
expect() {
  local name=$1 want=$2
  shift 2
  cases=$((cases + 1))
  "$@" >out.txt 2>err.txt
  local rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAIL $name: exit code $rc, expected $want"
    sed 's/^/  | /' out.txt err.txt
    failures=$((failures + 1))
  fi
}
same() { # NAME A B
  cases=$((cases + 1))
  if [ "$2" != "$3" ] || [ -z "$2" ]; then
    echo "FAIL $1: '$2' != '$3'"
    failures=$((failures + 1))
  fi
}
sha() { sha256sum | cut -d' ' -f1; }

# Ours into openssl.
expect "generate PEM" 0 "$key" generate priv.pem pub.pem
same "private key mode" "$(stat -c %a priv.pem)" 600
expect "generate refuses an existing private key" 1 "$key" generate priv.pem other.pub
same "the refused generate leaves no public key" "$(ls other.pub 2>/dev/null || echo none)" none
expect "generate refuses an existing public key" 1 "$key" generate new.pem pub.pem
same "the refused generate leaves no private key" "$(ls new.pem 2>/dev/null || echo none)" none
expect "openssl reads our private key" 0 openssl pkey -in priv.pem -check -noout
same "fingerprint = SHA-256 of openssl's public DER" "$("$key" fingerprint pub.pem)" \
  "$(openssl pkey -pubin -in pub.pem -outform DER | sha)"
same "the private key's fingerprint is its public key's" "$("$key" fingerprint priv.pem)" "$("$key" fingerprint pub.pem)"
same "public = openssl's public" "$("$key" public priv.pem)" "$(openssl pkey -in priv.pem -pubout)"
expect "generate DER" 0 "$key" generate --der priv.der pub.der
same "DER public = openssl's" "$(sha <pub.der)" "$(openssl pkey -inform DER -in priv.der -pubout -outform DER | sha)"
same "DER private = openssl's traditional form" "$(sha <priv.der)" \
  "$(openssl pkey -inform DER -in priv.der -outform DER -traditional | sha)"

# openssl's into ours.
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ossl.pem 2>/dev/null
openssl pkey -in ossl.pem -outform DER -out ossl.der
openssl pkey -in ossl.pem -pubout -out ossl.pub
openssl pkey -in ossl.pem -pubout -outform DER -out ossl.pub.der
same "openssl's PKCS#8 key, its public key" "$("$key" public ossl.pem)" "$(cat ossl.pub)"
same "openssl's DER key from standard input" "$("$key" public --der <ossl.der | sha)" "$(sha <ossl.pub.der)"
same "convert gives the library's form" "$("$key" convert --der ossl.pem | sha)" \
  "$(openssl pkey -in ossl.pem -outform DER -traditional | sha)"
expect "check: a pair (PKCS#8 and SPKI DER)" 0 "$key" check ossl.pem ossl.pub.der
expect "check: ours and openssl's, not a pair" 3 "$key" check priv.pem ossl.pub

# Refused.
openssl ec -in ossl.pem -no_public -out nopub.pem 2>/dev/null
expect "a private key without its public key" 1 "$key" public nopub.pem
# The public key of another pair spliced into a private key.
{ head -c -65 priv.der && tail -c 65 ossl.pub.der; } >spliced.der
expect "a private key carrying a stranger's public key" 1 "$key" fingerprint spliced.der
openssl ecparam -name secp384r1 -genkey -noout -out p384.pem 2>/dev/null
expect "a key of another curve" 1 "$key" fingerprint p384.pem
expect "not a key" 1 "$key" fingerprint /etc/hostname
expect "public of a public key" 1 "$key" public pub.pem
expect "unknown command" 2 "$key" frobnicate
expect "check with one file" 2 "$key" check priv.pem

echo "sorvex-key: $((cases - failures)) of $cases cases passed"
[ "$failures" -eq 0 ]
