// SPDX-License-Identifier: Apache-2.0
// P-256 keys and ECDH on OpenSSL. A private key is imported once; each
// thread that derives with it takes a prepared derive context (with a peer
// key of its own that each call refills) from the key's small pool, so
// derivations neither parse nor set up anything and never wait on each
// other beyond the pool's push and pop.
#include "crypto/crypto.h"

#include "core/fault.h"
#include "crypto/random.h"
#include "ossl_support.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace sorvex_impl::SORVEX_CRYPTO_NS {
namespace {

constexpr int kKeyGenAttempts = 30;

struct DeriveSlot {
    PkeyCtxPtr Ctx;  // derive_init done with the own key
    PkeyPtr Peer;    // refilled with the peer point on every call
};

} // namespace

struct PrivateKey {
    PkeyPtr Own;
    Point OwnPoint{};
    std::mutex PoolLock; // held only to push or pop a slot
    std::vector<DeriveSlot*> Pool;

    PrivateKey() = default;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    ~PrivateKey() {
        for (DeriveSlot* slot : Pool) delete slot;
    }
};

namespace {

// d * G as an uncompressed point.
Result MultiplyBase(const Algorithms& a, const Scalar& scalar, Point& point) noexcept {
    BnCtxPtr bn(BN_CTX_secure_new());
    BnPtr d(BN_secure_new());
    PointPtr q(EC_POINT_new(a.P256));
    if (!bn || !d || !q) return ResourceFailure();
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);
    if (BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr ||
        EC_POINT_mul(a.P256, q.get(), d.get(), nullptr, nullptr, bn.get()) != 1 ||
        EC_POINT_point2oct(a.P256, q.get(), POINT_CONVERSION_UNCOMPRESSED, point.data(), point.size(), bn.get()) !=
            kPointSize)
        return ResourceFailure(); // the scalar is in range: only memory can be short
    return Sorvex_Ok;
}

// An EVP_PKEY for P-256 from a point the library made (and a private
// scalar when given, in range): fails only when memory runs out.
Result MakeKey(const Point& point, const Scalar* scalar, PkeyPtr& out) noexcept {
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!bld) return ResourceFailure();
    BnPtr d;
    if (scalar != nullptr) {
        d.reset(BN_secure_new());
        if (!d || BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), d.get()) == nullptr)
            return ResourceFailure();
    }
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1 ||
        (d && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1))
        return ResourceFailure();
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld.get());
    if (params == nullptr) return ResourceFailure();
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* made = nullptr;
    const bool ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                    EVP_PKEY_fromdata(ctx.get(), &made, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params) == 1;
    OSSL_PARAM_free(params); // a secure BIGNUM went into secure memory, which is wiped
    if (!ok) return ResourceFailure();
    out.reset(made);
    return Sorvex_Ok;
}

Result NewSlot(PrivateKey& key, DeriveSlot*& out) noexcept {
    auto* slot = new (std::nothrow) DeriveSlot;
    if (slot == nullptr) return Sorvex_ErrOutOfMemory;
    std::unique_ptr<DeriveSlot> owner(slot);
    slot->Ctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key.Own.get(), nullptr));
    if (!slot->Ctx || EVP_PKEY_derive_init(slot->Ctx.get()) != 1) return ResourceFailure();
    if (Result r = MakeKey(key.OwnPoint, nullptr, slot->Peer); r != Sorvex_Ok) return r;
    out = owner.release();
    return Sorvex_Ok;
}

} // namespace

Result GenerateKeyPair(Scalar& scalar, Point& point) noexcept {
    const ErrorScope errors;
    const Algorithms* a = Fetched();
    if (a == nullptr) return ResourceFailure();
    // The scalar as the other backend draws it: 32 bytes from the library's
    // generator, read big-endian, drawn again while outside [1, n-1].
    for (int attempt = 0;; ++attempt) {
        if (attempt == kKeyGenAttempts) return Sorvex_ErrKeyGen;
        if (DrawRandom(MutableBytes(scalar.data(), scalar.size())) != Sorvex_Ok) return Sorvex_ErrRandom;
        if (ScalarInRange(scalar)) break;
    }
    return MultiplyBase(*a, scalar, point);
}

Result PublicPointOf(const Scalar& scalar, Point& point) noexcept {
    const Algorithms* a = Fetched();
    if (a == nullptr) return Sorvex_ErrOutOfMemory;
    return MultiplyBase(*a, scalar, point);
}

Result CheckPoint(const Point& point) noexcept {
    const ErrorScope errors;
    const Algorithms* a = Fetched();
    if (a == nullptr) return ResourceFailure();
    if (point[0] != 0x04) return Sorvex_ErrKeyParse;
    // The decoder refuses coordinates of p or more and points off the curve.
    // A refusal is looked at twice: the first may have been a lack of memory
    // that OpenSSL reports as an invalid point.
    for (int attempt = 0;; ++attempt) {
        const ErrorScope attemptErrors;
        PointPtr q(EC_POINT_new(a->P256));
        if (q && EC_POINT_oct2point(a->P256, q.get(), point.data(), point.size(), nullptr) == 1) return Sorvex_Ok;
        if (attempt == 1) return q ? attemptErrors.Failure(Sorvex_ErrKeyParse) : ResourceFailure();
    }
}

namespace {

// The key of scalar, with its public point given or (null) computed here.
Result ImportKey(const Scalar& scalar, const Point* point, std::shared_ptr<PrivateKey>& key) noexcept {
    key.reset();
    const ErrorScope errors;
    const Algorithms* a = Fetched();
    if (a == nullptr) return ResourceFailure();
    if (!ScalarInRange(scalar)) return Sorvex_ErrKeyParse;
    std::shared_ptr<PrivateKey> made;
    try {
        made = std::make_shared<PrivateKey>();
        made->Pool.reserve(8);
    } catch (...) {
        return Sorvex_ErrOutOfMemory;
    }
    if (point != nullptr)
        made->OwnPoint = *point;
    else if (Result r = MultiplyBase(*a, scalar, made->OwnPoint); r != Sorvex_Ok)
        return r;
    if (Result r = MakeKey(made->OwnPoint, &scalar, made->Own); r != Sorvex_Ok) return r;
    DeriveSlot* first = nullptr;
    if (Result r = NewSlot(*made, first); r != Sorvex_Ok) return r;
    made->Pool.push_back(first); // reserved above: cannot throw
    key = std::move(made);
    return Sorvex_Ok;
}

} // namespace

Result ImportPrivateKey(const Scalar& scalar, std::shared_ptr<PrivateKey>& key) noexcept {
    return ImportKey(scalar, nullptr, key);
}

Result ImportKeyPair(const Scalar& scalar, const Point& point, std::shared_ptr<PrivateKey>& key) noexcept {
    return ImportKey(scalar, &point, key);
}

Result Derive(PrivateKey& key, const Point& peer, std::uint8_t* out) noexcept {
    if (peer[0] != 0x04) return Sorvex_ErrKeyParse; // keeps the point at infinity (00) out
    const ErrorScope errors;
    DeriveSlot* slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(key.PoolLock);
        if (!key.Pool.empty()) {
            slot = key.Pool.back();
            key.Pool.pop_back();
        }
    }
    if (slot == nullptr)
        if (Result r = NewSlot(key, slot); r != Sorvex_Ok) return r;
    std::unique_ptr<DeriveSlot> owner(slot);

    Result result = Sorvex_Ok;
    SecretKey secret;
    std::size_t length = secret.size();
    // The encoded-point import refuses points off the curve and
    // coordinates of p or more; a refusal is looked at twice, as in
    // CheckPoint.
    bool imported = false;
    for (int attempt = 0; attempt < 2 && !imported; ++attempt) {
        const ErrorScope attemptErrors;
        imported = EVP_PKEY_set1_encoded_public_key(slot->Peer.get(), peer.data(), peer.size()) == 1;
        if (!imported && attempt == 1) result = attemptErrors.Failure(Sorvex_ErrKeyParse);
    }
    if (imported) {
        if (TakeFault(FaultPoint::Drbg) != FaultKind::None || !GeneratorSeeded())
            // Refused as on the other backend, which draws from the generator
            // to blind the multiplication.
            result = Sorvex_ErrRandom;
        else if (EVP_PKEY_derive_set_peer_ex(slot->Ctx.get(), slot->Peer.get(), 0) != 1 ||
                 EVP_PKEY_derive(slot->Ctx.get(), secret.data(), &length) != 1 || length != kKeySize)
            // A valid point and a scalar in range: only memory can be short.
            result = ResourceFailure();
    }
    if (result == Sorvex_Ok) std::memcpy(out, secret.data(), kKeySize);

    std::lock_guard<std::mutex> lock(key.PoolLock);
    try {
        key.Pool.push_back(slot);
        owner.release();
    } catch (...) {
        // The slot is freed; the next call makes another.
    }
    return result;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
