// SPDX-License-Identifier: Apache-2.0
// The baselines the library is measured against, written here the obvious
// way on mbed TLS alone: what a host would write from the package format
// with no knowledge of the library's internals.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include <cstddef>
#include <cstdint>

namespace bench {

// (a) The plain sequence of calls a data package needs: ChaCha20 context
// init, set-key, start, update and free; a byte-wise table CRC-32 twice;
// the "%u%u" text with snprintf; mbedtls_md_setup and the HMAC over 8
// bytes; free. Seal writes 43 + length bytes; open returns the body length
// or -1 when the tag does not verify.
int PlainSeal(const std::uint8_t* sessionKey, const std::uint8_t* tagKey, std::uint32_t sequence,
              const std::uint8_t* data, std::uint32_t length, std::uint8_t* package);
int PlainOpen(const std::uint8_t* sessionKey, const std::uint8_t* tagKey, const std::uint8_t* package,
              std::uint32_t packageLength, std::uint8_t* out);

// (b) ChaCha20 alone over the same bytes, with its context set-up: the
// floor that no implementation on this dependency can pass.
void PlainChaCha20(const std::uint8_t* key, std::uint32_t sequence, const std::uint8_t* in, std::size_t length,
                   std::uint8_t* out);

// A CTR_DRBG of the caller's own (one per thread), seeded once.
struct PlainDrbg {
    mbedtls_entropy_context Entropy;
    mbedtls_ctr_drbg_context Drbg;
    PlainDrbg();
    ~PlainDrbg();
    PlainDrbg(const PlainDrbg&) = delete;
    PlainDrbg& operator=(const PlainDrbg&) = delete;
};

// The bare key parsing and ECDH calls a master key derivation needs: parse
// the own private key DER and the peer's 91-byte public key, ECDH set-up,
// both parameter sets, the shared secret. Returns 0 and 32 bytes in out.
int PlainEcdh(PlainDrbg& drbg, const std::uint8_t* privateKey, std::size_t privateKeyLength,
              const std::uint8_t* peerPublicKey, std::uint8_t* out);

// Key pair generation with both DER exports, as mbed TLS offers it.
int PlainGenerateKeyPair(PlainDrbg& drbg, std::uint8_t* publicKey, std::size_t* publicKeyLength,
                         std::uint8_t* privateKey, std::size_t* privateKeyLength);

} // namespace bench
