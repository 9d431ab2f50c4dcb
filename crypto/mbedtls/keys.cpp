// SPDX-License-Identifier: Apache-2.0
// P-256 keys and ECDH on mbed TLS. One group is kept for the process: its
// table for the base point is built once, under a lock, and only read
// afterwards, so key generation does not rebuild it on every call.
#include "crypto/crypto.h"

#include "crypto/random.h"
#include "mbed_failure.h"
#include "mbed_guard.h"

#include <mbedtls/ecdh.h>
#include <mbedtls/ecp.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace sorvex_impl::SORVEX_CRYPTO_NS {

struct PrivateKey {
    mbedtls_mpi D;
    PrivateKey() noexcept { mbedtls_mpi_init(&D); }
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;
    ~PrivateKey() { mbedtls_mpi_free(&D); } // wipes the limbs
};

namespace {

using Mpi = MbedGuard<mbedtls_mpi, mbedtls_mpi_init, mbedtls_mpi_free>;
using EcPoint = MbedGuard<mbedtls_ecp_point, mbedtls_ecp_point_init, mbedtls_ecp_point_free>;

struct KeptGroup {
    std::mutex Lock;
    std::atomic<bool> Ready{false};
    mbedtls_ecp_group Group{};
};
KeptGroup g_group;

// At exit, or at unload when the library is loaded at run time (a static
// object's destructor is tied to the library; an atexit handler may not be).
void ReleaseGroup() noexcept {
    if (g_group.Ready.exchange(false)) mbedtls_ecp_group_free(&g_group.Group);
}

// A refused draw is remembered, so that the caller reports ErrRandom rather
// than the error of the operation that drew.
struct RandomSource {
    bool Refused = false;
};

int DrawForMbed(void* source, unsigned char* out, std::size_t length) noexcept {
    if (DrawRandom(MutableBytes(out, length)) == Sorvex_Ok) return 0;
    static_cast<RandomSource*>(source)->Refused = true;
    return MBEDTLS_ERR_ECP_RANDOM_FAILED;
}

// The P-256 group with its base point table, or the error that kept it
// from being built.
int Group(const mbedtls_ecp_group*& out) noexcept {
    if (!g_group.Ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_group.Lock);
        if (!g_group.Ready.load(std::memory_order_relaxed)) {
            mbedtls_ecp_group& grp = g_group.Group;
            mbedtls_ecp_group_init(&grp);
            int ret = mbedtls_ecp_group_load(&grp, MBEDTLS_ECP_DP_SECP256R1);
            // One multiplication of the base point builds its table in the
            // group (1 * G: nothing secret).
            Mpi one;
            EcPoint r;
            if (ret == 0) ret = mbedtls_mpi_lset(&one.Value, 1);
            if (ret == 0) ret = mbedtls_ecp_mul(&grp, &r.Value, &one.Value, &grp.G, nullptr, nullptr);
            if (ret != 0) {
                mbedtls_ecp_group_free(&grp);
                return ret;
            }
            struct Releaser {
                ~Releaser() { ReleaseGroup(); }
            };
            static const Releaser releaser;
            g_group.Ready.store(true, std::memory_order_release);
        }
    }
    out = &g_group.Group;
    return 0;
}

int ReadPoint(const mbedtls_ecp_group* grp, mbedtls_ecp_point* q, const Point& point) noexcept {
    int ret = mbedtls_ecp_point_read_binary(grp, q, point.data(), point.size());
    if (ret == 0) ret = mbedtls_ecp_check_pubkey(grp, q);
    return ret;
}

} // namespace

Result GenerateKeyPair(Scalar& scalar, Point& point) noexcept {
    const mbedtls_ecp_group* grp = nullptr;
    int ret = Group(grp);
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyGen);
    Mpi d;
    EcPoint q;
    RandomSource source;
    ret = mbedtls_ecp_gen_keypair(const_cast<mbedtls_ecp_group*>(grp), &d.Value, &q.Value, DrawForMbed, &source);
    if (source.Refused) return Sorvex_ErrRandom;
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyGen);
    std::size_t written = 0;
    ret = mbedtls_mpi_write_binary(&d.Value, scalar.data(), scalar.size());
    if (ret == 0)
        ret = mbedtls_ecp_point_write_binary(grp, &q.Value, MBEDTLS_ECP_PF_UNCOMPRESSED, &written, point.data(),
                                             point.size());
    if (ret != 0 || written != kPointSize) return MbedFailure(ret, Sorvex_ErrKeyGen);
    return Sorvex_Ok;
}

Result PublicPointOf(const Scalar& scalar, Point& point) noexcept {
    const mbedtls_ecp_group* grp = nullptr;
    int ret = Group(grp);
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrEcdh);
    Mpi d;
    EcPoint q;
    ret = mbedtls_mpi_read_binary(&d.Value, scalar.data(), scalar.size());
    // Without a generator the multiplication blinds itself with one of its
    // own, seeded from the scalar.
    if (ret == 0)
        ret = mbedtls_ecp_mul(const_cast<mbedtls_ecp_group*>(grp), &q.Value, &d.Value, &grp->G, nullptr, nullptr);
    std::size_t written = 0;
    if (ret == 0)
        ret = mbedtls_ecp_point_write_binary(grp, &q.Value, MBEDTLS_ECP_PF_UNCOMPRESSED, &written, point.data(),
                                             point.size());
    if (ret != 0 || written != kPointSize) return MbedFailure(ret, Sorvex_ErrEcdh);
    return Sorvex_Ok;
}

Result CheckPoint(const Point& point) noexcept {
    const mbedtls_ecp_group* grp = nullptr;
    int ret = Group(grp);
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyParse);
    EcPoint q;
    ret = ReadPoint(grp, &q.Value, point);
    return ret == 0 ? Sorvex_Ok : MbedFailure(ret, Sorvex_ErrKeyParse);
}

Result ImportPrivateKey(const Scalar& scalar, std::shared_ptr<PrivateKey>& key) noexcept {
    key.reset();
    const mbedtls_ecp_group* grp = nullptr;
    int ret = Group(grp);
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyParse);
    std::shared_ptr<PrivateKey> made;
    try {
        made = std::make_shared<PrivateKey>();
    } catch (...) {
        return Sorvex_ErrOutOfMemory;
    }
    ret = mbedtls_mpi_read_binary(&made->D, scalar.data(), scalar.size());
    if (ret == 0) ret = mbedtls_ecp_check_privkey(grp, &made->D);
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyParse);
    key = std::move(made);
    return Sorvex_Ok;
}

// The point is not needed: a derivation uses the scalar alone.
Result ImportKeyPair(const Scalar& scalar, const Point& /*point*/, std::shared_ptr<PrivateKey>& key) noexcept {
    return ImportPrivateKey(scalar, key);
}

Result Derive(PrivateKey& key, const Point& peer, std::uint8_t* out) noexcept {
    const mbedtls_ecp_group* grp = nullptr;
    int ret = Group(grp);
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrEcdh);
    EcPoint q;
    ret = ReadPoint(grp, &q.Value, peer);
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrKeyParse);
    Mpi z;
    RandomSource source;
    // The group is only read here: the peer point is never the one whose
    // table the group keeps, or, when it is, the table is already built.
    ret = mbedtls_ecdh_compute_shared(const_cast<mbedtls_ecp_group*>(grp), &z.Value, &q.Value, &key.D, DrawForMbed,
                                      &source);
    if (source.Refused) return Sorvex_ErrRandom;
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrEcdh);
    SecretKey secret;
    ret = mbedtls_mpi_write_binary(&z.Value, secret.data(), secret.size());
    if (ret != 0) return MbedFailure(ret, Sorvex_ErrEcdh);
    std::memcpy(out, secret.data(), kKeySize);
    return Sorvex_Ok;
}

} // namespace sorvex_impl::SORVEX_CRYPTO_NS
