// SPDX-License-Identifier: Apache-2.0
// The two crypto backends side by side over untrusted key bytes: a private
// key DER, a public key DER or a bare point, each taken through both
// backends, must give the same result code and the same bytes.
//
// Input: one selector byte (its value modulo 3: 0 private key DER, 1 public
// key DER, 2 point), then the bytes (zero-filled to 128, 91 or 65).
#include "fixtures/known_answers.h"
#include "fuzz_support.h"
#include "tests/crypto/backend_compare.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace sorvex_impl;
using namespace sorvex_impl::test;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool seeded = (SeedGeneratorForTests(), true);
    (void)seeded;
    if (size == 0) return 0;
    const std::uint8_t selector = static_cast<std::uint8_t>(data[0] % 3);
    const Bytes rest(data + 1, size - 1);
    const Backend& a = OpenSslBackend();
    const Backend& b = MbedTlsBackend();

    if (selector == 0) {
        Point peer;
        std::memcpy(peer.data(), fixtures::kServerPublicKeyDer.data() + 26, peer.size());
        const Bytes der = rest.first(std::min<std::size_t>(rest.size(), kKeyBufferSize));
        FUZZ_CHECK(WithPrivateKey(a, der, peer) == WithPrivateKey(b, der, peer));
    } else if (selector == 1) {
        std::array<std::uint8_t, kPublicKeySize> der{};
        if (!rest.empty()) std::memcpy(der.data(), rest.data(), std::min(rest.size(), der.size()));
        Scalar own;
        std::memcpy(own.data(), fixtures::kClientPrivateScalar.data(), own.size());
        FUZZ_CHECK(WithPublicKey(a, der.data(), own) == WithPublicKey(b, der.data(), own));
    } else {
        Point point{};
        if (!rest.empty()) std::memcpy(point.data(), rest.data(), std::min(rest.size(), point.size()));
        FUZZ_CHECK(a.CheckPoint(point) == b.CheckPoint(point));
    }
    return 0;
}
