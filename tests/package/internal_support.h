// SPDX-License-Identifier: Apache-2.0
// Helpers for the package tests that call the internal operations: Sessions
// with the fixture keys, the reception through the dispatcher, roles set up
// with the fixture key pairs, and packages rebuilt by hand (extension bytes
// inserted, tag recomputed) the way a peer with another implementation
// might send them.
#pragma once

#include "core/context.h"
#include "core/lifecycle.h"
#include "keys/key_store.h"
#include "fixtures/known_answers.h"
#include "keys/key_pair.h"
#include "keys/server_key_table.h"
#include "package/package.h"
#include "package/frame.h"
#include "package/received.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <memory>

namespace sorvex_impl::test {

struct SessionDeleter {
    void operator()(Session* s) const noexcept { (void)DestroySession(s); }
};
using SessionHandle = std::unique_ptr<Session, SessionDeleter>;

inline SessionHandle MakeSession() {
    SessionHandle session(CreateSession(Context()));
    EXPECT_NE(session, nullptr);
    return session;
}

// kSessionKey and a key pair with kMasterKey, as the data package fixtures.
inline SessionHandle FixtureDataSession() {
    SessionHandle session = MakeSession();
    EXPECT_EQ(SetSessionEncKey(session.get(), fixtures::kSessionKey.data()), Sorvex_Ok);
    EXPECT_EQ(SetKeyPair(session.get(), fixtures::kRequestKeyId, fixtures::kClientPublicKeyDer.data(),
                         fixtures::kMasterKey.data()),
              Sorvex_Ok);
    return session;
}

inline Received Receive(Session& session, const ByteVector& package) {
    return ReceiveWith(
        [&session](const std::uint8_t* in, std::uint32_t n, std::uint8_t* out, std::uint32_t* outLength) {
            return DecodePackage(Context(), &session, in, n, out, outLength);
        },
        package.data(), package.size());
}

inline void StartFixtureServer(std::uint8_t cacheCapacity, std::initializer_list<std::uint32_t> keyIds) {
    LibraryContext& ctx = Context();
    ASSERT_EQ(InitLib(ctx, cacheCapacity), Sorvex_Ok);
    SetUserType(ctx, kRoleServer);
    for (std::uint32_t id : keyIds)
        ASSERT_EQ(InstallServerKey(id, fixtures::kServerPublicKeyDer.data(), kPublicKeySize,
                                   fixtures::kServerPrivateKeyDer.data(),
                                   static_cast<std::uint32_t>(fixtures::kServerPrivateKeyDer.size())),
                  Sorvex_Ok);
}

inline void StartFixtureClient(std::uint8_t cacheCapacity) {
    LibraryContext& ctx = Context();
    ASSERT_EQ(InitLib(ctx, cacheCapacity), Sorvex_Ok);
    SetUserType(ctx, kRoleClient);
    ASSERT_EQ(SetOwnKeyPair(fixtures::kClientPublicKeyDer.data(), kPublicKeySize,
                            fixtures::kClientPrivateKeyDer.data(),
                            static_cast<std::uint32_t>(fixtures::kClientPrivateKeyDer.size())),
              Sorvex_Ok);
}

// Recomputes the tag of a package whose fixed part is fixedLength bytes
// (extension included) and whose tag is its last 32 bytes.
inline ByteVector Retag(ByteVector package, std::size_t fixedLength, const std::uint8_t* tagKey) {
    const std::size_t bodyLength = package.size() - fixedLength - kTagSize;
    std::uint8_t tag[kTagSize];
    EXPECT_EQ(ComputePackageTag(tagKey, Bytes(package.data(), fixedLength),
                                Bytes(package.data() + fixedLength, bodyLength), tag),
              Sorvex_Ok);
    std::copy(tag, tag + kTagSize, package.end() - kTagSize);
    return package;
}

// The same, with the tag recomputed. fixedLength is that of the package
// without extension (11 for a data package, 134 for a request).
inline ByteVector WithExtension(const ByteVector& package, const ByteVector& extension, std::size_t fixedLength,
                                const std::uint8_t* tagKey) {
    return Retag(InsertExtension(package, extension), fixedLength + extension.size(), tagKey);
}

} // namespace sorvex_impl::test
