// SPDX-License-Identifier: Apache-2.0
#include "backend_compare.h"

#include "core/context.h"
#include "crypto/random.h"
#include "keys/key_der.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sorvex_impl::test {

// The secret is printed only for a success, as it carries no meaning otherwise.
std::string Describe(const Outcome& o) {
    std::string s = "result " + std::to_string(static_cast<unsigned>(o.Code));
    if (o.Code == Sorvex_Ok) {
        s += ", secret ";
        char hex[3];
        for (std::uint8_t b : o.Secret) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            s += hex;
        }
    }
    return s;
}

// Each step runs only while Code is still Sorvex_Ok, so the outcome names the first step that
// failed.
Outcome WithPrivateKey(const Backend& b, Bytes der, const Point& peer) {
    Outcome o;
    std::array<std::uint8_t, kKeyBufferSize> buffer{};
    // Input longer than the buffer is cut to fit and shorter input is followed by zeros. The empty
    // case is skipped because data() of an empty span may be null, which memcpy does not allow.
    if (!der.empty()) std::memcpy(buffer.data(), der.data(), std::min(der.size(), buffer.size()));
    PrivateKeyFields fields;
    o.Code = ReadPrivateKey(Bytes(buffer), fields);
    // The public point is optional in the DER; a key without one goes straight to the import.
    if (o.Code == Sorvex_Ok && fields.HasPoint) o.Code = b.CheckPoint(fields.Point);
    std::shared_ptr<void> key;
    if (o.Code == Sorvex_Ok) o.Code = b.ImportPrivateKey(fields.Scalar, key);
    if (o.Code == Sorvex_Ok) o.Code = b.Derive(key, peer, o.Secret.data());
    // Outcomes are compared member by member, so bytes left by a failed derive would make two
    // equal refusals look different.
    if (o.Code != Sorvex_Ok) o.Secret = {};
    return o;
}

Outcome WithPublicKey(const Backend& b, const std::uint8_t* der, const Scalar& own) {
    Outcome o;
    Point point{};
    o.Code = ReadPublicKeyPoint(der, point);
    std::shared_ptr<void> key;
    if (o.Code == Sorvex_Ok) o.Code = b.ImportPrivateKey(own, key);
    if (o.Code == Sorvex_Ok) o.Code = b.Derive(key, point, o.Secret.data());
    if (o.Code != Sorvex_Ok) o.Secret = {};
    return o;
}

// Aborts rather than returning an error, since no key pair can be drawn for the tests without the
// generator.
void SeedGeneratorForTests() {
    if (StartGenerator(Context(), 0) != Sorvex_Ok) {
        std::fprintf(stderr, "the generator does not seed\n");
        std::abort();
    }
}

} // namespace sorvex_impl::test
