#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# sorvex-inspect over the known-answer packages and keys: for each case, the
# exit code and the facts the output must state.
#   inspect_test.sh SORVEX_INSPECT FIXTURE_WRITER WORK_FOLDER
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 SORVEX_INSPECT FIXTURE_WRITER WORK_FOLDER" >&2
  exit 2
fi
# Absolute, since the cases run inside the work folder.
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
inspect=$(absolute "$1")
writer=$(absolute "$2")
work=$3

rm -rf "$work"
mkdir -p "$work"
if ! "$writer" "$work"; then
  echo "could not write the fixtures into $work" >&2
  exit 1
fi
cd "$work"

M=$(<master-key.hex)
S=$(<session-key.hex)
P300=$(<payload300.hex)
P1200=$(<payload1200.hex)
# RFC 5903 section 8.1, typed in from the RFC rather than taken from the
# fixtures: the client's point g^i, the server's point g^r, and x of g^ir.
CLIENT_X=dad0b65394221cf9b051e1feca5787d098dfe637fc90b9ef945d0c3772581180
CLIENT_Y=5271a0461cdb8252d61f1c456fa3e59ab1f45b33accf5f58389e0577b8990bb3
SERVER_X=d12dfb5289c8d4f81208b70270398c342296970a0bccb74c736fc7554494bf63
SERVER_Y=56fbf3ca366cc23e8157854c13c58d6aac23f046ada30f8353e74f33039872ab
SHARED_X=d6840f6b42f6edafd13116e0e12565202fef8e9ece7dce03812464d04b9442de
SESSION=c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf

json_parser=""
if command -v python3 >/dev/null 2>&1; then
  json_parser="python3 -m json.tool"
elif command -v jq >/dev/null 2>&1; then
  json_parser="jq ."
fi

failures=0
cases=0
# run NAME EXPECTED_EXIT [STDIN_FILE] PATTERN... -- ARGUMENT...
# Every extended regular expression PATTERN must match the combined output;
# one written !PATTERN must not.
# Output of --json runs must parse as JSON.
run() {
  local name=$1 want=$2
  shift 2
  local stdin=/dev/null
  if [ "${1:-}" = "<" ]; then
    stdin=$2
    shift 2
  fi
  local patterns=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    patterns+=("$1")
    shift
  done
  shift
  cases=$((cases + 1))
  local out rc=0
  out=$("$inspect" "$@" <"$stdin" 2>&1) || rc=$?
  local problem=""
  if [ "$rc" -ne "$want" ]; then
    problem="exit code $rc, expected $want"
  else
    local p
    for p in "${patterns[@]}"; do
      if [ "${p:0:1}" = "!" ]; then
        if grep -qE -- "${p:1}" <<<"$out"; then
          problem="unexpected match for: ${p:1}"
          break
        fi
      elif ! grep -qE -- "$p" <<<"$out"; then
        problem="no match for: $p"
        break
      fi
    done
    local a
    for a in "$@"; do
      if [ "$a" = "--json" ] && [ -n "$json_parser" ] && ! $json_parser <<<"$out" >/dev/null 2>&1; then
        problem="output is not valid JSON"
      fi
    done
  fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "FAIL $name: $problem"
    echo "  command: sorvex-inspect $*"
    sed 's/^/  | /' <<<"$out"
  fi
  return 0
}

# ---- decoding without keys
run "help names the exit codes" 0 "Exit codes" "3  the tag does not verify" -- --help
run "request as hex argument" 0 "type +1 \(request\)" "body length +300" "key id +5" "sequence +1" \
  "  x +$CLIENT_X" "  y +$CLIENT_Y" "package +466 bytes \(134 fixed \+ 300 body \+ 32 tag\)" "complete +yes" \
  -- "$(<request300.hex)"
run "request as binary file" 0 "466 bytes, binary" "key id +5" -- --file request300.bin
run "request as hex on standard input" 0 "<" request300.hex "466 bytes, hex, from standard input" "complete +yes" --
run "request as binary on standard input" 0 "<" request300.bin "466 bytes, binary, from standard input" -- -
run "empty request" 0 "body length +0" "package +166 bytes" -- -f request-empty.hex
run "data package" 0 "type +2 \(data\)" "body length +5" "type bytes +00 00" "sequence +2" "fixed part +11 bytes" \
  "package +48 bytes" -- -f data-hello.bin
run "extension bytes move every later field" 0 "extension +3 bytes" "body length +5" "sequence +2" \
  "fixed part +14 bytes" "package +51 bytes" "complete +yes" -- -f data-hello-ext3.hex
run "bytes after the tag" 0 "package +48 bytes" "2 bytes after the tag" -- -f data-hello-trailing.hex
run "request from a sender without key pair" 0 "all zero bytes" "not an uncompressed P-256 key" -- -f request-zero-key.hex
run "json without keys" 0 '"result": "ok"' '"key_id": 5' "\"x\": \"$CLIENT_X\"" '"complete": true' \
  -- --json -f request300.bin

# ---- malformed and incomplete input
run "truncated by one byte" 2 "complete +no" "announces 466 bytes, the input holds 465" -- -f request300-truncated.hex
run "truncated, keys given" 2 "announces 466 bytes" -- -f request300-truncated.hex -m "$M"
run "input ends in the header" 2 "ends inside the package's fixed part" -- -f header-short.hex
run "no start marker" 2 "first byte is 0x23" -- -f bad-marker.hex
run "unknown package type" 2 "type +3 \(unknown\)" "neither a request" -- -f type3.hex
run "bad request format marker" 2 "format marker +2" "result 11" -- -f request300-bad-format.hex
run "empty standard input" 2 "no package bytes" --
run "one byte of input" 2 "input +1 byte, hex" "fixed part \(1 byte" -- 24
run "argument is not hex" 2 "not hex" -- 24zz
run "odd number of hex digits" 2 "odd number of hex digits" -- 240
run "json of a malformed package" 2 '"result": "malformed"' '"exit_code": 2' '"complete": false' \
  -- --json -f request300-truncated.hex

# ---- verifying and decrypting requests
run "request with the master key" 0 "tag check +verifies" "session key +$SESSION \(carried in the request\)" \
  "body +300 bytes" -- -f request300.hex -m "$M"
run "request body in json" 0 "\"body\": \"$P300\"" "\"session_key\": \"$SESSION\"" '"tag_verifies": true' \
  -- --json -f request300.bin -m "$M"
run "server derives from its private key" 0 "master key +$SHARED_X \(derived from the server's" "tag check +verifies" \
  -- -f request300.hex -k server-key.der -r server
run "client opens the update with its key" 0 "  x +$SERVER_X" "  y +$SERVER_Y" "master key +$SHARED_X" \
  "session key +$SESSION" "body +0 bytes" -- -f update.hex -k client-key-minimal.der.hex -r client
run "private key of the wrong side" 3 "does not verify" "wrong one" -- -f update.hex -k server-key.der -r client
run "altered tag" 3 "tag check +does not verify" -- -f request300-tampered.hex -m "$M"
run "server checking requests with the session key" 3 "verifies with the master key: leave out --session-key-tags" \
  -- -f request300.hex -m "$M" -s "$S" --session-key-tags
run "session key given differs from the carried one" 0 "carries another session key" -- -f request300.hex -m "$M" -s "$M"
run "sender key unusable for a derivation" 4 "does not parse|not a valid P-256 key" \
  -- -f request-zero-key.hex -k server-key.der -r server

# ---- verifying and decrypting data packages
run "data package with both keys" 0 "tag key +master key" 'body text +"hello"' -- -f data-hello.bin -m "$M" -s "$S"
run "second data package of the session" 0 "sequence +3" 'body text +"hello"' -- -f data-hello-seq3.hex -m "$M" -s "$S"
run "largest data package" 0 "\"body\": \"$P1200\"" '"body_length": 1200' -- --json -f data1200.bin -m "$M" -s "$S"
run "session key tags" 0 "tag key +session key" 'body text +"hello"' \
  -- -f data-hello-session-tag.hex -s "$S" --session-key-tags
run "session key tags unexpected" 3 "verifies with the session key: add --session-key-tags" -- -f data-hello-session-tag.hex -m "$M" -s "$S"
run "extension bytes are covered by the tag" 3 "does not verify" -- -f data-hello-ext3.hex -m "$M" -s "$S"
run "bytes after the tag are ignored" 0 'body text +"hello"' -- -f data-hello-trailing.hex -m "$M" -s "$S"

# ---- usage errors
run "unknown option" 1 "unknown option --frobnicate" -- --frobnicate
run "private key without role" 1 "needs --role" -- -f request300.hex -k server-key.der
run "role without private key" 1 "goes with --private-key" -- -f request300.hex -r server
run "unknown role" 1 "client or server" -- -f request300.hex -k server-key.der -r peer
run "master key too short" 1 "32 bytes" -- -f request300.hex -m c0c1
run "master key and private key" 1 "either" -- -f request300.hex -m "$M" -k server-key.der -r server
run "PEM private key" 1 "PEM" -- -f request300.hex -k server-key.pem -r server
run "missing file" 1 "no-such-file" -- -f no-such-file
run "file name where hex belongs" 1 "use --file" -- request300.hex
run "data package without session key" 1 "give --session-key" -- -f data-hello.hex -m "$M"
run "data package with a private key" 1 "no public key" -- -f data-hello.hex -k client-key.der -r client
run "session key tags without session key" 1 "give --session-key" -- -f request300.hex -m "$M" --session-key-tags
# A script that pipes --json output into a JSON reader sees usage errors too.
run "json usage error" 1 '"result": "usage"' '"exit_code": 1' '"error": "unknown option --frobnicate"' \
  -- --json --frobnicate
run "json usage error before --json" 1 '"result": "usage"' '"error": "--master-key needs 32 bytes' \
  -- -f request300.hex -m c0c1 --json

# The hardened profile: the extension decoded without keys, each MAC and the
# Poly1305 tag checked with the keys and nonces of the known answers.
CN=$(<client-nonce.hex)
SN=$(<server-nonce.hex)
run "hardened offer without keys" 0 "offer \(hardened profile\)" "nonce +$CN" -- -f hardened-offer.hex
run "hardened offer MAC" 0 "offer MAC +verifies" "mark check +does not verify: a version 1 offer" \
  "body text +\"hello, server\"" -- -f hardened-offer.hex -m "$M"
run "hardened offer, other master key" 3 "tag check +does not verify" -- -f hardened-offer.hex -m "$S"
run "hardened acceptance without its request" 6 "give --request" '"result": "unverified"' -- --json -f hardened-acceptance.hex -m "$M"
run "hardened acceptance without its request, text" 6 "not verified: .*give --request" -- -f hardened-acceptance.hex -m "$M"
run "hardened acceptance MAC" 0 "acceptance MAC +verifies" -- -f hardened-acceptance.hex -m "$M" --request hardened-offer.hex
run "hardened acceptance of another request" 3 "acceptance MAC +does not verify" -- \
  -f hardened-acceptance.hex -m "$M" --request request300.hex
run "sealed data without nonces" 6 "sealed data" "give --master-key, --session-key, --client-nonce" -- \
  -f hardened-data-client.hex -m "$M" -s "$S"
# A changed body: unverified without the nonces (never ok), refused with them.
# A changed base tag: a hardened receiver accepts the package, so does the tool.
data=$(tr -d ' \n' <hardened-data-client.hex)
flip() { # HEX BYTE_OFFSET
  local b=$((16#${1:$((2 * $2)):2} ^ 1))
  printf '%s%02x%s' "${1:0:$((2 * $2))}" "$b" "${1:$((2 * $2 + 2))}"
}
flip "$data" 28 >sealed-forged-body.hex
flip "$data" $((${#data} / 2 - 1)) >sealed-forged-base-tag.hex
run "sealed data, forged body, no nonces" 6 '"result": "unverified"' '"exit_code": 6' -- --json \
  -f sealed-forged-body.hex -m "$M" -s "$S"
run "sealed data, forged body" 3 "Poly1305 tag +does not verify" -- \
  -f sealed-forged-body.hex -m "$M" -s "$S" --client-nonce "$CN" --server-nonce "$SN" --from client
run "sealed data, changed base tag" 3 "tag check +does not verify \(checked first" \
  "base tag does not verify; a hardened receiver checks it before the Poly1305 tag" -- \
  -f sealed-forged-base-tag.hex -m "$M" -s "$S" --client-nonce "$CN" --server-nonce "$SN" --from client
run "sealed data from the client" 0 "Poly1305 tag +verifies" "body text +\"hello\"" -- \
  -f hardened-data-client.hex -m "$M" -s "$S" --client-nonce "$CN" --server-nonce "$SN" --from client
run "sealed data from the server" 0 "Poly1305 tag +verifies" "body text +\"hello\"" -- \
  -f hardened-data-server.hex -m "$M" -s "$S" --client-nonce "$CN" --server-nonce "$SN" --from server
run "sealed data, wrong direction" 3 "Poly1305 tag +does not verify" -- \
  -f hardened-data-server.hex -m "$M" -s "$S" --client-nonce "$CN" --server-nonce "$SN" --from client
run "sealed data as JSON" 0 "\"poly1305_tag\"" "\"verifies\": *true" -- --json \
  -f hardened-data-client.hex -m "$M" -s "$S" --client-nonce "$CN" --server-nonce "$SN" --from client
run "nonce too short" 1 "16 bytes" -- -f hardened-data-client.hex --client-nonce a0a1

# Version 2: every field of the vectors at its place; the offer MAC, the
# mark and the carried sentinel key checked with the master key; the
# acceptance MAC and the data packages said to be out of reach.
EX=$(<v2-ephemeral-x-client.hex)
FX=$(<v2-ephemeral-x-server.hex)
MARK=$(<v2-mark.hex)
SENTINEL=$(<v2-sentinel-key.hex)
run "v2 offer without keys" 0 "offer \(hardened profile\)" "nonce +18867251edfa0000$MARK" \
  "T \(version 2\) +2026-01-01 00:00:00.000000000 UTC \(1767225600000000000 ns\)" "  mark +$MARK" \
  "  MAC +e90acc1fa3b12cf45a60811a806e02c577b5d1441293808533637a54719530e1" "!mark check" -- -f v2-offer.hex
run "v2 offer with the master key" 0 "offer MAC +verifies" "mark check +verifies: a version 2 offer" \
  "session key +$EX \(carried in the request\)" "body text +\"hello, server\"" -- -f v2-offer.hex -m "$M"
run "v2 offer as JSON" 0 '"timestamp_ns": 1767225600000000000' '"timestamp_utc": "2026-01-01 00:00:00.000000000 UTC"' \
  "\"mark\": \"$MARK\"" '"mark_verifies": true' '"offer_version": 2' '"verifies": true' -- --json -f v2-offer.hex -m "$M"
run "v2 offer, other master key" 3 "tag check +does not verify" "!mark check" -- -f v2-offer.hex -m "$S"
run "v2 acceptance without keys" 0 "acceptance \(hardened profile, version 2\)" "x\(F\) +$FX" \
  "  MAC +12d89d71329710c7ddd963a9f2f48f0c" "!  nonce" -- -f v2-acceptance.hex
run "v2 acceptance without its request" 6 "give --request" "acceptance MAC is keyed from the ephemeral keys" \
  "forward secrecy" -- -f v2-acceptance.hex -m "$M"
run "v2 acceptance carries the sentinel key" 6 "carried key +the sentinel key S\* of the request given" \
  "tag check +verifies" "session key +$SENTINEL \(carried" "not verified: .*forward secrecy" \
  -- -f v2-acceptance.hex -m "$M" --request v2-offer.hex
run "v2 acceptance of another offer" 3 "carried key +not the sentinel key" "library result 9" \
  -- -f v2-acceptance.hex -m "$M" --request hardened-offer.hex
run "v2 acceptance as JSON" 6 '"result": "unverified"' '"version": 2' "\"ephemeral_x\": \"$FX\"" \
  '"mac": "12d89d71329710c7ddd963a9f2f48f0c"' '"not_checked": "the version 2 acceptance MAC' \
  -- --json -f v2-acceptance.hex -m "$M" --request v2-offer.hex
run "stripped offer detected" 7 "carried key +the sentinel key S\* of the offer given: stripped offer detected" \
  "tag check +verifies" "library result 31" -- -f v2-sentinel-update.hex -m "$M" --request v2-offer.hex
run "stripped offer as JSON" 7 '"result": "stripped offer"' '"is": "sentinel key"' '"stripped_offer": true' \
  -- --json -f v2-sentinel-update.hex -m "$M" --request v2-offer.hex
run "sentinel update of another request" 0 "carried key +neither" -- -f v2-sentinel-update.hex -m "$M" --request request300.hex
run "sentinel update, a request of other keys" 0 "carried key +not compared: the request given does not verify" \
  -- -f v2-sentinel-update.hex -m "$M" --request request300-tampered.hex
run "v2 acceptance, a request of other keys" 6 "carried key +not compared" \
  -- -f v2-acceptance.hex -m "$M" --request request300-tampered.hex
run "base update of its request" 0 "carried key +the session key of the request given" \
  -- -f update.hex -m "$M" --request request300.hex
run "v2 sealed data without keys" 0 "sealed data \(hardened profile, version 2, key phase 0\)" "key phase +0" \
  "Poly1305 tag +06d0880977a84037cee25cd75cfe6a6a" "sequence +2" -- -f v2-data-client.hex
run "v2 sealed data with the keys" 6 "tag check +verifies" "not verified: a version 2 data package.*forward secrecy" \
  "!body text" -- -f v2-data-server.hex -m "$M" -s "$S" --client-nonce "$CN" --server-nonce "$SN" --from server
run "v2 sealed data as JSON" 6 '"key_phase": 0' '"poly1305_tag": "fd0d145ce9937fd7953e7774ff641102"' '"not_checked"' \
  -- --json -f v2-data-server.hex -m "$M" -s "$S"
# Damaged version 2 packages: the other key phase, an unknown kind or
# version (plain extension bytes then), cut short.
v2data=$(tr -d ' \n' <v2-data-client.hex)
v2acc=$(tr -d ' \n' <v2-acceptance.hex)
v2offer=$(tr -d ' \n' <v2-offer.hex)
setbyte() { # HEX BYTE_OFFSET VALUE_HEX
  printf '%s%s%s' "${1:0:$((2 * $2))}" "$3" "${1:$((2 * $2 + 2))}"
}
run "v2 sealed data, key phase 1" 0 "key phase 1\)" -- "$(setbyte "$v2data" 3 05)"
run "v2 sealed data, key phase 1, keys" 3 "tag check +does not verify" -- "$(setbyte "$v2data" 3 05)" -m "$M" -s "$S"
run "sealed kind 06 is no profile" 0 "extension +17 bytes" "!^profile " -- "$(setbyte "$v2data" 3 06)"
run "acceptance version 3 is no profile" 0 "extension +50 bytes" "!^profile " -- "$(setbyte "$v2acc" 4 03)"
run "v2 offer cut by one byte" 2 "announces 229 bytes, the input holds 228" -- "${v2offer:0:456}" -m "$M"
run "v2 acceptance cut in its extension" 2 "ends inside the package's fixed part" "!^profile " -- "${v2acc:0:60}"

echo "sorvex-inspect: $((cases - failures)) of $cases cases passed"
[ "$failures" -eq 0 ]
