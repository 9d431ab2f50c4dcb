// SPDX-License-Identifier: Apache-2.0
// One key operation run on a backend, reduced to what the two backends
// must agree on: the result code and, on success, the 32 bytes.
#pragma once

#include "backend_table.h"

#include <array>
#include <cstdint>
#include <string>

namespace sorvex_impl::test {

struct Outcome {
    Result Code = Sorvex_Ok;
    std::array<std::uint8_t, 32> Secret{};
    bool operator==(const Outcome&) const = default;
};
std::string Describe(const Outcome& o);

// A private key DER (handed over as the whole 128-byte buffer, as the
// library does) parsed, checked and imported, then used with peer.
Outcome WithPrivateKey(const Backend& b, Bytes der, const Point& peer);
// A 91-byte public key DER read and used with own (a scalar in range).
Outcome WithPublicKey(const Backend& b, const std::uint8_t* der, const Scalar& own);

// The generator the backends draw key pairs from, seeded for the tests.
void SeedGeneratorForTests();

} // namespace sorvex_impl::test
