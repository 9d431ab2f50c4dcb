// SPDX-License-Identifier: Apache-2.0
// The table of one backend; included by a file that names the backend's
// namespace (SORVEX_CRYPTO_NS), the table's accessor (ADAPTER_NAME) and
// the backend's state header (ADAPTER_STATE).
#include "crypto/crypto.h"
#include ADAPTER_STATE

#include <vector>
#include "tests/crypto/backend_table.h"

namespace sorvex_impl::test {
namespace {
namespace layer = ::sorvex_impl::SORVEX_CRYPTO_NS;

// The assignment to shared_ptr<void> keeps the deleter of layer::PrivateKey, so the key is
// destroyed as its real type although the table does not know it. It happens whatever the result
// is: a key the caller held before is released even when the import fails.
Result Import(const Scalar& scalar, std::shared_ptr<void>& key) {
    std::shared_ptr<layer::PrivateKey> made;
    const Result r = layer::ImportPrivateKey(scalar, made);
    key = made;
    return r;
}

// The cast is unchecked: key must be non-null and come from Import of this same backend, as each
// backend has a PrivateKey type of its own.
Result DeriveWith(const std::shared_ptr<void>& key, const Point& peer, std::uint8_t* out) {
    return layer::Derive(*static_cast<layer::PrivateKey*>(key.get()), peer, out);
}

// A fresh handle per call means no key or message state passes from one call to the next.
Result Hmac(Bytes key, Bytes message, std::uint8_t* tag) {
    layer::HmacHandle state;
    if (Result r = layer::HmacSetKey(state, key); r != Sorvex_Ok) return r;
    return layer::HmacCompute(*state, message, tag);
}

// Sets the key once, then runs the same input once per sequence number and lays the results end to
// end, so out needs count * in.size() bytes. With 64-byte input the result for sequences[2] starts
// at out + 128. A failure stops the loop and leaves the earlier results in out.
Result Crypt(const std::uint8_t* key, const std::uint32_t* sequences, std::size_t count, Bytes in, std::uint8_t* out) {
    layer::CipherHandle state;
    if (Result r = layer::CipherSetKey(state, key); r != Sorvex_Ok) return r;
    for (std::size_t i = 0; i < count; ++i)
        if (Result r = layer::CipherCrypt(*state, sequences[i], in, out + i * in.size()); r != Sorvex_Ok) return r;
    return Sorvex_Ok;
}

// Sha256Of takes a list of pieces; the table's form has a single message, passed as a list of one.
Result Sha256(Bytes message, std::uint8_t* digest) { return layer::Sha256Of({message}, digest); }

Result Seal(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes text, std::uint8_t* out,
            std::uint8_t* tag) {
    layer::AeadHandle state;
    if (Result r = layer::AeadSetKey(state, key); r != Sorvex_Ok) return r;
    return layer::AeadSeal(*state, nonce, aad, text, out, tag);
}

Result Open(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes ciphertext, const std::uint8_t* tag,
            std::uint8_t* out) {
    layer::AeadHandle state;
    if (Result r = layer::AeadSetKey(state, key); r != Sorvex_Ok) return r;
    return layer::AeadOpen(*state, nonce, aad, ciphertext, tag, out);
}

// Seals twice on one keyed state and returns only the second result, so a caller can compare it
// with a plain Seal and see whether the first message left anything behind. Both seals use the
// same nonce and aad, and the second overwrites the tag of the first.
Result SealAfter(const std::uint8_t* key, const std::uint8_t* nonce, Bytes aad, Bytes first, Bytes text,
                 std::uint8_t* out, std::uint8_t* tag) {
    layer::AeadHandle state;
    if (Result r = layer::AeadSetKey(state, key); r != Sorvex_Ok) return r;
    // The extra byte keeps the vector non-empty, so data() points at real storage even when first
    // is empty.
    std::vector<std::uint8_t> dropped(first.size() + 1);
    if (Result r = layer::AeadSeal(*state, nonce, aad, first, dropped.data(), tag); r != Sorvex_Ok) return r;
    return layer::AeadSeal(*state, nonce, aad, text, out, tag);
}

// The order is fixed: key, then nonce and counter, then data. Each step runs only if the one
// before it succeeded.
Result ChaCha20(const std::uint8_t* key, const std::uint8_t* nonce, std::uint32_t counter, Bytes in,
                std::uint8_t* out) {
    layer::ChaCha20 state;
    if (Result r = layer::ChaCha20SetKey(state, key); r != Sorvex_Ok) return r;
    if (Result r = layer::ChaCha20Start(state, nonce, counter); r != Sorvex_Ok) return r;
    return layer::ChaCha20Update(state, in, out);
}

// Start, Update and Finish share one local state. The whole message goes in with a single Update,
// and tag is passed only to Finish.
Result Poly1305(const std::uint8_t* key, Bytes message, std::uint8_t* tag) {
    layer::Poly1305 state;
    if (Result r = layer::Poly1305Start(state, key); r != Sorvex_Ok) return r;
    if (Result r = layer::Poly1305Update(state, message); r != Sorvex_Ok) return r;
    return layer::Poly1305Finish(state, tag);
}

} // namespace

// The initializers are matched to Backend's members by position, so a new or moved member there
// needs the same change here. The local static is built on the first call and the same object is
// returned from then on.
const Backend& ADAPTER_NAME() {
    static const Backend backend{layer::BackendName(), layer::GenerateKeyPair, layer::CheckPoint, Import, DeriveWith,
                                 Hmac, Crypt, layer::AesEncryptBlocks, layer::AesDecryptBlocks, Sha256,
                                 layer::HkdfSha256, Seal, Open, SealAfter, ChaCha20, Poly1305};
    return backend;
}

} // namespace sorvex_impl::test
