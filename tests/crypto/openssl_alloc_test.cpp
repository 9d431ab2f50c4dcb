// SPDX-License-Identifier: Apache-2.0
// Every allocation OpenSSL makes inside an operation of the OpenSSL backend
// failed in turn (through OpenSSL's own allocator hook): the operation
// reports 28 or succeeds, never another code, and leaks nothing (the
// sanitizer stages run this program too).
#include "backend_table.h"
#include "backend_compare.h"
#include "fixtures/known_answers.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

std::atomic<long> g_countdown{0}; // 0: no failure armed
std::atomic<long> g_failed{0};

bool FailThisOne() {
    long left = g_countdown.load();
    while (left > 0) {
        if (g_countdown.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                g_failed.fetch_add(1);
                return true;
            }
            return false;
        }
    }
    return false;
}

void* Malloc(std::size_t n, const char*, int) { return FailThisOne() ? nullptr : std::malloc(n); }
void* Realloc(void* p, std::size_t n, const char*, int) { return FailThisOne() ? nullptr : std::realloc(p, n); }
void Free(void* p, const char*, int) { std::free(p); }

} // namespace

namespace sorvex_impl::test {
namespace {

Point PointOf(const std::array<std::uint8_t, 91>& der) {
    Point p;
    std::memcpy(p.data(), der.data() + 26, p.size());
    return p;
}

struct Operation {
    const char* Name;
    std::function<Result()> Run;
    // SHA-256 comes from nettle before OpenSSL 3.5: HMAC then asks OpenSSL
    // for no memory at all.
    bool AllocatesInOpenSsl = true;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.Name; }

class OpenSslAllocationFailure : public ::testing::TestWithParam<Operation> {};

// The host's own error, queued before each call: the backend's errors are
// its own business, the host's must still be there afterwards, alone.
constexpr int kHostReason = 77;
void QueueHostError() {
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, kHostReason);
}
::testing::AssertionResult OnlyTheHostErrorQueued() {
    const unsigned long oldest = ERR_peek_error(), newest = ERR_peek_last_error();
    if (ERR_GET_LIB(oldest) == ERR_LIB_USER && ERR_GET_REASON(oldest) == kHostReason && newest == oldest)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "queue holds " << std::hex << oldest << " .. " << newest;
}

// Every allocation of op failed in turn, with or without a host error
// queued; gives the number of runs in which an allocation failed.
int FailEachAllocation(const Operation& op, bool hostError) {
    int failedRuns = 0;
    for (long nth = 1; nth < 400; ++nth) {
        if (hostError) QueueHostError();
        g_failed.store(0);
        g_countdown.store(nth);
        const Result r = op.Run();
        g_countdown.store(0);
        if (hostError) EXPECT_TRUE(OnlyTheHostErrorQueued()) << "allocation " << nth << " failed";
        ERR_clear_error();
        if (g_failed.load() == 0) {
            EXPECT_EQ(r, Sorvex_Ok);
            break; // the operation made fewer than nth allocations
        }
        ++failedRuns;
        EXPECT_TRUE(r == Sorvex_ErrOutOfMemory || r == Sorvex_Ok)
            << "allocation " << nth << " failed: result " << static_cast<unsigned>(r);
        // Nothing is left broken: the same operation works again.
        EXPECT_EQ(op.Run(), Sorvex_Ok) << "after allocation " << nth << " failed";
        if (::testing::Test::HasFatalFailure()) break;
    }
    return failedRuns;
}

TEST_P(OpenSslAllocationFailure, ReportsOutOfMemoryOrSucceeds) {
    const Operation& op = GetParam();
    ASSERT_EQ(op.Run(), Sorvex_Ok) << "without a failure";
    const int failedRuns = FailEachAllocation(op, false);
    if (op.AllocatesInOpenSsl) EXPECT_GT(failedRuns, 0) << "the allocator hook failed nothing";
    else EXPECT_EQ(failedRuns, 0) << "OpenSSL was asked for memory";
    RecordProperty("allocations_failed_in_turn", failedRuns);
}

// The same with an error of the host's queued before every call, which
// every outcome leaves in place (and nothing beside it).
TEST_P(OpenSslAllocationFailure, KeepsTheHostsQueuedErrors) {
    const Operation& op = GetParam();
    QueueHostError();
    ASSERT_EQ(op.Run(), Sorvex_Ok) << "without a failure";
    EXPECT_TRUE(OnlyTheHostErrorQueued()) << "after a successful call";
    FailEachAllocation(op, true);
}

// The first use in the process, failed allocation by allocation, so that
// the algorithms' fetch itself fails: that too is 28 (ctest runs each case
// in a process of its own, so nothing was fetched before).
TEST_P(OpenSslAllocationFailure, AFailedFirstFetchIsOutOfMemory) {
    FailEachAllocation(GetParam(), false);
}

Result Derive() {
    const Backend& b = OpenSslBackend();
    Scalar own;
    std::memcpy(own.data(), fixtures::kClientPrivateScalar.data(), own.size());
    std::shared_ptr<void> key;
    if (Result r = b.ImportPrivateKey(own, key); r != Sorvex_Ok) return r;
    std::uint8_t out[32];
    return b.Derive(key, PointOf(fixtures::kServerPublicKeyDer), out);
}

Result Generate() {
    Scalar d;
    Point q;
    return OpenSslBackend().GenerateKeyPair(d, q);
}

Result Check() { return OpenSslBackend().CheckPoint(PointOf(fixtures::kServerPublicKeyDer)); }

Result Hmac() {
    std::uint8_t tag[32];
    return OpenSslBackend().Hmac(Bytes(fixtures::kMasterKey), Bytes(fixtures::kChaChaPlaintext), tag);
}

Result Crypt() {
    const std::uint32_t sequences[] = {1, 2};
    std::uint8_t out[2 * fixtures::kChaChaPlaintext.size()];
    return OpenSslBackend().Crypt(fixtures::kChaChaKey.data(), sequences, 2, Bytes(fixtures::kChaChaPlaintext), out);
}

Result Aes() {
    std::uint8_t out[32];
    std::uint8_t back[32];
    if (Result r = OpenSslBackend().AesEncrypt(fixtures::kMasterKey.data(), fixtures::kSessionKey.data(), out);
        r != Sorvex_Ok)
        return r;
    return OpenSslBackend().AesDecrypt(fixtures::kMasterKey.data(), out, back);
}

Result Hkdf() {
    std::uint8_t out[64];
    return OpenSslBackend().Hkdf(Bytes(fixtures::kSessionKey), Bytes(fixtures::kMasterKey),
                                 Bytes(fixtures::kChaChaPlaintext), MutableBytes(out));
}

Result Aead() {
    const Bytes text(fixtures::kChaChaPlaintext);
    std::uint8_t nonce[12] = {7};
    std::uint8_t sealed[fixtures::kChaChaPlaintext.size()], opened[sizeof sealed], tag[16];
    const Backend& b = OpenSslBackend();
    if (Result r = b.AeadSeal(fixtures::kChaChaKey.data(), nonce, text.first(12), text, sealed, tag); r != Sorvex_Ok)
        return r;
    return b.AeadOpen(fixtures::kChaChaKey.data(), nonce, text.first(12), Bytes(sealed), tag, opened);
}

// As crypto/openssl/backend_state.h decides (a build may also ask for the
// OpenSSL digest with -DSORVEX_SHA256_EVP).
#if defined(SORVEX_SHA256_EVP) || OPENSSL_VERSION_NUMBER >= 0x30500000L
constexpr bool kEvpSha256 = true;
#else
constexpr bool kEvpSha256 = false;
#endif

INSTANTIATE_TEST_SUITE_P(Operations, OpenSslAllocationFailure,
                         ::testing::Values(Operation{"ImportAndDerive", Derive}, Operation{"GenerateKeyPair", Generate},
                                           Operation{"CheckPoint", Check}, Operation{"Hmac", Hmac, kEvpSha256},
                                           Operation{"Hkdf", Hkdf, kEvpSha256}, Operation{"Aead", Aead},
                                           Operation{"ChaCha20", Crypt}, Operation{"Aes", Aes}),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace sorvex_impl::test

int main(int argc, char** argv) {
    // Before OpenSSL allocates anything: the hook can be set only then.
    if (CRYPTO_set_mem_functions(Malloc, Realloc, Free) != 1) return 2;
    ::testing::InitGoogleTest(&argc, argv);
    sorvex_impl::test::SeedGeneratorForTests();
    // OpenSSL set up and its default provider loaded, whichever backend
    // seeds the generator (OpenSSL's does so itself): the failures are the
    // operations', not those of OpenSSL's one-time start, which it does not
    // retry.
    if (OPENSSL_init_crypto(0, nullptr) != 1) return 2;
    EVP_RAND_free(EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr));
    return RUN_ALL_TESTS();
}
