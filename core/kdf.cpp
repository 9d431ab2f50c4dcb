/*
 * Hashes a list of byte ranges and derives key material through mbed TLS, reducing its return
 * codes to one bool.
 */
#include "kdf.h"

#include "mbed_guard.h"

#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>

namespace sorvex {

bool Sha256(std::initializer_list<Bytes> parts, std::uint8_t* digest) noexcept {
    Sha256Context sha;
    if (mbedtls_sha256_starts_ret(sha.get(), 0) != 0) return false;
    // Nothing marks where a part ends: "ab", "c" and "a", "bc" give the same digest, so callers
    // must keep the boundaries unambiguous.
    for (Bytes part : parts)
        if (mbedtls_sha256_update_ret(sha.get(), part.data(), part.size()) != 0) return false;
    return mbedtls_sha256_finish_ret(sha.get(), digest) == 0;
}

bool HkdfSha256(Bytes salt, Bytes ikm, Bytes info, MutableBytes out) noexcept {
    const mbedtls_md_info_t* md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (md == nullptr) return false;
    return mbedtls_hkdf(md, salt.data(), salt.size(), ikm.data(), ikm.size(), info.data(), info.size(), out.data(),
                        out.size()) == 0;
}

} // namespace sorvex
