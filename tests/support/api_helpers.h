// SPDX-License-Identifier: Apache-2.0
// Helpers for tests that drive the library through its exports.
#pragma once

#include "sorvex.h"
#include "support/test_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sorvex_impl::test {

using PublicKeyBytes = std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE>;
using KeyBytes = std::array<std::uint8_t, SORVEX_KEY_SIZE>;

struct SessionDeleter {
    void operator()(Sorvex_SessionObject* s) const noexcept { (void)Sorvex_DestroySession(s); }
};
using SessionPtr = std::unique_ptr<Sorvex_SessionObject, SessionDeleter>;

// A key with every byte b: a recognisable output buffer or a stand-in key.
inline KeyBytes FilledKey(std::uint8_t b) {
    KeyBytes key{};
    key.fill(b);
    return key;
}

// A new Session; fails the test when none can be created.
SessionPtr NewSession();

struct KeyPair {
    PublicKeyBytes Public{};
    ByteVector Private;
};

// A fresh key pair from the library (needs Sorvex_InitLib first).
KeyPair GenerateKeyPair();

// The fixed key pairs of the known-answer fixtures.
KeyPair FixtureClientKeyPair();
KeyPair FixtureServerKeyPair();

// Installs pairs in the roles' places.
void InstallOwnKeyPair(const KeyPair& pair);
void InstallServerKeyPair(std::uint32_t keyId, const KeyPair& pair);

// Both ends of a connection in one process (the role switched with
// Sorvex_SetUserType between the two sides' steps): generated key pairs,
// the server's under KeyId, and a client and a server Session that have
// run the handshake (the client's request, the server's update answer).
// Needs Sorvex_InitLib first; leaves the role at client.
struct EstablishedPair {
    static constexpr std::uint8_t KeyId = 7;
    KeyPair Server;
    KeyPair Client;
    SessionPtr ClientSession;
    SessionPtr ServerSession;
    ByteVector Request; // as the client sent it
};
EstablishedPair Establish();

// Seals data on one Session and opens it on the other; the bytes opened.
ByteVector SealAndOpen(Sorvex_Session from, Sorvex_Session to, const ByteVector& data);

} // namespace sorvex_impl::test
