// SPDX-License-Identifier: Apache-2.0
// Key parsing: a peer public key, the own key pair and a server key pair
// from untrusted bytes, each followed by the master key derivation that
// parses it. Both sides derive from the same private key bytes, so when
// both succeed they must agree.
//
// Input: key id byte (bit 7 set: an id above 255, which no package names),
// public key length, private key length (each 0 to 255; above 128 is
// refused), then the public and private key bytes (zeros when the input
// ends early). The first 91 public key bytes also serve as a peer key.
#include "fixtures/known_answers.h"
#include "fuzz_support.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace sorvex_impl;
using namespace sorvex_impl::fuzz;

namespace {

// Exactly `length` bytes on the heap; null for length 0.
std::unique_ptr<std::uint8_t[]> KeyBytes(InputReader& in, std::size_t length) {
    if (length == 0) return nullptr;
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[length]());
    const Bytes given = in.Take(length);
    if (!given.empty()) std::memcpy(bytes.get(), given.data(), given.size());
    return bytes;
}

bool DerivationResult(std::uint32_t r) noexcept {
    return r == Sorvex_Ok || r == Sorvex_ErrKeyParse || r == Sorvex_ErrEcdh;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader in(data, size);
    const std::uint8_t idByte = in.U8();
    const std::uint32_t keyId = (idByte & 0x80) != 0 ? 0x100u + (idByte & 0x7F) : idByte;
    const std::uint8_t publicLength = in.U8();
    const std::uint8_t privateLength = in.U8();
    const auto publicKey = KeyBytes(in, publicLength);
    const auto privateKey = KeyBytes(in, privateLength);
    ResetLibrary(0, 1);

    // The peer key of a derivation is always read as 91 bytes.
    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> peer{};
    if (publicLength != 0) std::memcpy(peer.data(), publicKey.get(), std::min<std::size_t>(publicLength, peer.size()));
    std::array<std::uint8_t, SORVEX_KEY_SIZE> master{};
    std::uint32_t r = Sorvex_GenerateMasterKey(peer.data(), master.data());
    FUZZ_CHECK(DerivationResult(r));
    if (peer == fixtures::kServerPublicKeyDer) FUZZ_CHECK(r == Sorvex_Ok && master == fixtures::kMasterKey);

    // The own key pair: only the lengths refuse an installation here (memory
    // does not run out); a key that does not parse is installed.
    const bool lengthsFit = publicLength <= SORVEX_KEY_DER_MAX && privateLength <= SORVEX_KEY_DER_MAX;
    r = Sorvex_SetPBKeyAndPRKey(publicKey.get(), publicLength, privateKey.get(), privateLength);
    const bool ownInstalled = lengthsFit && publicLength != 0 && privateLength != 0;
    FUZZ_CHECK(r == (ownInstalled ? Sorvex_Ok : Sorvex_ErrInvalidParam));
    std::array<std::uint8_t, SORVEX_KEY_SIZE> clientMaster{};
    const std::uint32_t clientResult = Sorvex_GenerateMasterKey(fixtures::kServerPublicKeyDer.data(), clientMaster.data());
    FUZZ_CHECK(DerivationResult(clientResult));

    // A server key pair: a refused one leaves the table as it was.
    Sorvex_SrvSetPBKeyAndPRKey(keyId, publicKey.get(), publicLength, privateKey.get(), privateLength);
    const bool preinstalled = keyId == kKeyIdRequest || keyId == kKeyIdUpdate || keyId == kKeyIdBroken;
    std::array<std::uint8_t, SORVEX_KEY_SIZE> serverMaster{};
    const std::uint32_t serverResult =
        Sorvex_SrvGenerateMasterKey(keyId, fixtures::kServerPublicKeyDer.data(), serverMaster.data());
    if (!lengthsFit && !preinstalled) {
        FUZZ_CHECK(serverResult == Sorvex_ErrNoServerKey);
    } else {
        FUZZ_CHECK(DerivationResult(serverResult));
    }
    if (ownInstalled) {
        // The same private key bytes behind the same zero bytes on both sides.
        FUZZ_CHECK(clientResult == serverResult);
        if (clientResult == Sorvex_Ok) FUZZ_CHECK(clientMaster == serverMaster);
    }
    return 0;
}
