// SPDX-License-Identifier: Apache-2.0
// The library as a host loads it at run time: by file name, every export
// looked up by its plain name, a handshake through the function pointers,
// and the unload. This program does not link the library, so the unload
// really removes it and the tear-down runs; a second load must then find a
// library that starts from nothing.
#include "sorvex.h"
#include "support/dynamic_library.h"
#include "support/test_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#ifndef SORVEX_LIBRARY_PATH
#error "SORVEX_LIBRARY_PATH names the library to load (set by tests/dynamic/CMakeLists.txt)"
#endif

namespace sorvex_impl::test {
namespace {

// Pointers to every export, by the signatures of sorvex.h (the declarations
// are only named here, never called, so nothing links against them).
struct Api {
    decltype(&Sorvex_InitLib) InitLib = nullptr;
    decltype(&Sorvex_FiniLib) FiniLib = nullptr;
    decltype(&Sorvex_SetUserType) SetUserType = nullptr;
    decltype(&Sorvex_SetPacketWindowSize) SetPacketWindowSize = nullptr;
    decltype(&Sorvex_GenerateSessionKey) GenerateSessionKey = nullptr;
    decltype(&Sorvex_GeneratePublicAndPrivateKey) GeneratePublicAndPrivateKey = nullptr;
    decltype(&Sorvex_SetPBKeyAndPRKey) SetPBKeyAndPRKey = nullptr;
    decltype(&Sorvex_SrvSetPBKeyAndPRKey) SrvSetPBKeyAndPRKey = nullptr;
    decltype(&Sorvex_GenerateMasterKey) GenerateMasterKey = nullptr;
    decltype(&Sorvex_SrvGenerateMasterKey) SrvGenerateMasterKey = nullptr;
    decltype(&Sorvex_SaveMTKey) SaveMTKey = nullptr;
    decltype(&Sorvex_GetMTKey) GetMTKey = nullptr;
    decltype(&Sorvex_CreateSession) CreateSession = nullptr;
    decltype(&Sorvex_DestroySession) DestroySession = nullptr;
    decltype(&Sorvex_GetPeerPublickey) GetPeerPublickey = nullptr;
    decltype(&Sorvex_GetKeyPairFromSession) GetKeyPairFromSession = nullptr;
    decltype(&Sorvex_SetKeyPairForSession) SetKeyPairForSession = nullptr;
    decltype(&Sorvex_SetSessionEncKey) SetSessionEncKey = nullptr;
    decltype(&Sorvex_EnableVerifyUseSessionKey) EnableVerifyUseSessionKey = nullptr;
    decltype(&Sorvex_EncECDHDataPackage) EncECDHDataPackage = nullptr;
    decltype(&Sorvex_DecECDHPackage) DecECDHPackage = nullptr;
    decltype(&Sorvex_EncECDHReqPackage) EncECDHReqPackage = nullptr;
    decltype(&Sorvex_GetPublicKeyFromReq) GetPublicKeyFromReq = nullptr;
    decltype(&Sorvex_SrvDecECDHReqPackage) SrvDecECDHReqPackage = nullptr;
    decltype(&Sorvex_UpdateECDHReqPackage) UpdateECDHReqPackage = nullptr;
    decltype(&Sorvex_SetSessionProfile) SetSessionProfile = nullptr;
    decltype(&Sorvex_GetSessionProfile) GetSessionProfile = nullptr;
};

template <typename F>
void Bind(DynamicLibrary& library, F& slot, const char* name, bool& all) {
    slot = library.Resolve<F>(name);
    EXPECT_NE(slot, nullptr) << name << ": " << library.Error();
    all = all && slot != nullptr;
}

// Looks up all 27 exports; a missing one fails the test.
Api BindAll(DynamicLibrary& library, bool& all) {
    Api api;
    all = true;
    Bind(library, api.InitLib, "Sorvex_InitLib", all);
    Bind(library, api.FiniLib, "Sorvex_FiniLib", all);
    Bind(library, api.SetUserType, "Sorvex_SetUserType", all);
    Bind(library, api.SetPacketWindowSize, "Sorvex_SetPacketWindowSize", all);
    Bind(library, api.GenerateSessionKey, "Sorvex_GenerateSessionKey", all);
    Bind(library, api.GeneratePublicAndPrivateKey, "Sorvex_GeneratePublicAndPrivateKey", all);
    Bind(library, api.SetPBKeyAndPRKey, "Sorvex_SetPBKeyAndPRKey", all);
    Bind(library, api.SrvSetPBKeyAndPRKey, "Sorvex_SrvSetPBKeyAndPRKey", all);
    Bind(library, api.GenerateMasterKey, "Sorvex_GenerateMasterKey", all);
    Bind(library, api.SrvGenerateMasterKey, "Sorvex_SrvGenerateMasterKey", all);
    Bind(library, api.SaveMTKey, "Sorvex_SaveMTKey", all);
    Bind(library, api.GetMTKey, "Sorvex_GetMTKey", all);
    Bind(library, api.CreateSession, "Sorvex_CreateSession", all);
    Bind(library, api.DestroySession, "Sorvex_DestroySession", all);
    Bind(library, api.GetPeerPublickey, "Sorvex_GetPeerPublickey", all);
    Bind(library, api.GetKeyPairFromSession, "Sorvex_GetKeyPairFromSession", all);
    Bind(library, api.SetKeyPairForSession, "Sorvex_SetKeyPairForSession", all);
    Bind(library, api.SetSessionEncKey, "Sorvex_SetSessionEncKey", all);
    Bind(library, api.EnableVerifyUseSessionKey, "Sorvex_EnableVerifyUseSessionKey", all);
    Bind(library, api.EncECDHDataPackage, "Sorvex_EncECDHDataPackage", all);
    Bind(library, api.DecECDHPackage, "Sorvex_DecECDHPackage", all);
    Bind(library, api.EncECDHReqPackage, "Sorvex_EncECDHReqPackage", all);
    Bind(library, api.GetPublicKeyFromReq, "Sorvex_GetPublicKeyFromReq", all);
    Bind(library, api.SrvDecECDHReqPackage, "Sorvex_SrvDecECDHReqPackage", all);
    Bind(library, api.UpdateECDHReqPackage, "Sorvex_UpdateECDHReqPackage", all);
    Bind(library, api.SetSessionProfile, "Sorvex_SetSessionProfile", all);
    Bind(library, api.GetSessionProfile, "Sorvex_GetSessionProfile", all);
    return api;
}

using PublicKey = std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE>;
using Key = std::array<std::uint8_t, SORVEX_KEY_SIZE>;

struct KeyPair {
    PublicKey Public{};
    ByteVector Private;
};

constexpr std::uint8_t kKeyId = 9;

// The library loaded and all exports bound, or a failed assertion.
struct Loaded {
    std::unique_ptr<DynamicLibrary> Library;
    Api Sorvex;
};

void Load(Loaded& loaded) {
    loaded.Library = std::make_unique<DynamicLibrary>(SORVEX_LIBRARY_PATH);
    ASSERT_TRUE(loaded.Library->Loaded()) << SORVEX_LIBRARY_PATH << ": " << loaded.Library->Error();
    bool all = false;
    loaded.Sorvex = BindAll(*loaded.Library, all);
    ASSERT_TRUE(all) << "exports missing";
}

// Unloads and checks that the library left the process: nothing else holds it.
void Unload(Loaded& loaded) {
    ASSERT_TRUE(loaded.Library->Unload()) << loaded.Library->Error();
    loaded.Library.reset();
    loaded.Sorvex = Api{};
    EXPECT_FALSE(DynamicLibrary::IsInProcess(SORVEX_LIBRARY_PATH)) << "still mapped after the unload";
}

void Generate(const Api& s, KeyPair& pair) {
    std::uint8_t pub[SORVEX_KEY_DER_MAX] = {};
    std::uint8_t priv[SORVEX_KEY_DER_MAX] = {};
    std::uint32_t pubLength = 0;
    std::uint32_t privLength = 0;
    ASSERT_EQ(s.GeneratePublicAndPrivateKey(pub, &pubLength, priv, &privLength), Sorvex_Ok);
    ASSERT_EQ(pubLength, SORVEX_PUBLIC_KEY_SIZE);
    std::copy(pub, pub + SORVEX_PUBLIC_KEY_SIZE, pair.Public.begin());
    pair.Private.assign(priv, priv + privLength);
}

void Seal(const Api& s, Sorvex_Session from, Sorvex_Session to, const ByteVector& data) {
    ByteVector package(data.size() + SORVEX_DATA_OVERHEAD);
    std::uint32_t packageLength = 0;
    ASSERT_EQ(s.EncECDHDataPackage(from, data.data(), static_cast<std::uint32_t>(data.size()), package.data(),
                                   &packageLength),
              Sorvex_Ok);
    ASSERT_EQ(packageLength, package.size());
    ByteVector out(data.size());
    std::uint32_t outLength = 0;
    ASSERT_EQ(s.DecECDHPackage(to, package.data(), packageLength, out.data(), &outLength), Sorvex_Ok);
    ASSERT_EQ(outLength, data.size());
    EXPECT_EQ(out, data);
}

// In one process, the role switched between the client's and the server's
// steps: InitLib with a cache, both key pairs generated and installed, the
// client's request with a payload, the server's update answer opened by the
// client, and a data package each way. Leaves the role on server and the
// key pairs and cache filled. Returns the server's public key.
void Handshake(const Api& s, PublicKey& serverPublic) {
    ASSERT_EQ(s.InitLib(4), Sorvex_Ok);
    KeyPair client, server;
    ASSERT_NO_FATAL_FAILURE(Generate(s, client));
    ASSERT_NO_FATAL_FAILURE(Generate(s, server));
    serverPublic = server.Public;
    ASSERT_EQ(s.SetPBKeyAndPRKey(client.Public.data(), SORVEX_PUBLIC_KEY_SIZE, client.Private.data(),
                                 static_cast<std::uint32_t>(client.Private.size())),
              Sorvex_Ok);
    s.SrvSetPBKeyAndPRKey(kKeyId, server.Public.data(), SORVEX_PUBLIC_KEY_SIZE, server.Private.data(),
                          static_cast<std::uint32_t>(server.Private.size()));

    struct Destroy {
        const Api& S;
        void operator()(Sorvex_SessionObject* session) const { (void)S.DestroySession(session); }
    };
    std::unique_ptr<Sorvex_SessionObject, Destroy> clientSession(s.CreateSession(), Destroy{s});
    std::unique_ptr<Sorvex_SessionObject, Destroy> serverSession(s.CreateSession(), Destroy{s});
    ASSERT_NE(clientSession, nullptr);
    ASSERT_NE(serverSession, nullptr);

    s.SetUserType(0);
    Key master{}, sessionKey{};
    ASSERT_EQ(s.GenerateMasterKey(server.Public.data(), master.data()), Sorvex_Ok);
    ASSERT_EQ(s.GenerateSessionKey(sessionKey.data()), Sorvex_Ok);
    const ByteVector payload = Pattern(300, 5);
    ByteVector request(payload.size() + SORVEX_REQUEST_OVERHEAD);
    std::uint32_t requestLength = 0;
    ASSERT_EQ(s.EncECDHReqPackage(clientSession.get(), kKeyId, master.data(), sessionKey.data(), payload.data(),
                                  static_cast<std::uint16_t>(payload.size()), request.data(), &requestLength),
              Sorvex_Ok);
    ASSERT_EQ(requestLength, request.size());

    s.SetUserType(1);
    ByteVector out(payload.size());
    std::uint32_t outLength = 0;
    ASSERT_EQ(s.DecECDHPackage(serverSession.get(), request.data(), requestLength, out.data(), &outLength),
              Sorvex_Ok);
    ASSERT_EQ(outLength, payload.size());
    EXPECT_EQ(out, payload);
    ByteVector update(SORVEX_REQUEST_OVERHEAD);
    std::uint32_t updateLength = 0;
    ASSERT_EQ(s.UpdateECDHReqPackage(serverSession.get(), kKeyId, client.Public.data(), update.data(), &updateLength),
              Sorvex_Ok);
    ASSERT_EQ(updateLength, update.size());

    s.SetUserType(0);
    std::uint8_t nothing = 0;
    ASSERT_EQ(s.DecECDHPackage(clientSession.get(), update.data(), updateLength, &nothing, &outLength), Sorvex_Ok);
    EXPECT_EQ(outLength, 0u);
    PublicKey peer{};
    std::uint32_t peerLength = 0;
    ASSERT_EQ(s.GetPeerPublickey(clientSession.get(), peer.data(), &peerLength), Sorvex_Ok);
    EXPECT_EQ(peer, server.Public);

    ASSERT_NO_FATAL_FAILURE(Seal(s, clientSession.get(), serverSession.get(), Pattern(1200, 6)));
    ASSERT_NO_FATAL_FAILURE(Seal(s, serverSession.get(), clientSession.get(), Pattern(17, 7)));

    ASSERT_EQ(s.SaveMTKey(server.Public.data(), master.data()), Sorvex_Ok);
    s.SetUserType(1);
}

// A request for a key id with no server key pair: built in the client role,
// refused with 24 in the server role.
std::uint32_t RequestForUninstalledKeyId(const Api& s) {
    Sorvex_Session session = s.CreateSession();
    EXPECT_NE(session, nullptr);
    Key key{};
    std::array<std::uint8_t, SORVEX_REQUEST_OVERHEAD> out{};
    std::uint32_t outLength = 0;
    const std::uint32_t result =
        s.EncECDHReqPackage(session, kKeyId + 1, key.data(), key.data(), nullptr, 0, out.data(), &outLength);
    (void)s.DestroySession(session);
    return result;
}

TEST(DynamicLoadTest, HandshakeThroughLookedUpExportsThenUnload) {
    Loaded loaded;
    ASSERT_NO_FATAL_FAILURE(Load(loaded));
    EXPECT_TRUE(DynamicLibrary::IsInProcess(SORVEX_LIBRARY_PATH));
    PublicKey serverPublic{};
    ASSERT_NO_FATAL_FAILURE(Handshake(loaded.Sorvex, serverPublic));
    EXPECT_EQ(loaded.Sorvex.FiniLib(), Sorvex_Ok);
    ASSERT_NO_FATAL_FAILURE(Unload(loaded));
}

// The state a first load leaves behind (initialised, server role, own and
// server key pairs, a cached master key) is gone after the unload: the next
// load starts like a fresh process, and works.
TEST(DynamicLoadTest, LoadAfterUnloadStartsFresh) {
    Loaded loaded;
    PublicKey serverPublic{};
    Key master{};
    ASSERT_NO_FATAL_FAILURE(Load(loaded));
    {
        const Api& s = loaded.Sorvex;
        ASSERT_NO_FATAL_FAILURE(Handshake(s, serverPublic));
        // What the checks below would see without a real unload.
        ASSERT_EQ(s.GetMTKey(serverPublic.data(), master.data()), Sorvex_Ok);
        ASSERT_EQ(s.SrvGenerateMasterKey(kKeyId, serverPublic.data(), master.data()), Sorvex_Ok);
        ASSERT_EQ(s.GenerateMasterKey(serverPublic.data(), master.data()), Sorvex_Ok);
        ASSERT_EQ(RequestForUninstalledKeyId(s), Sorvex_ErrNoServerKey);
    }
    // No FiniLib: the tear-down at unload is all that clears the state.
    ASSERT_NO_FATAL_FAILURE(Unload(loaded));

    ASSERT_NO_FATAL_FAILURE(Load(loaded));
    const Api& s = loaded.Sorvex;
    EXPECT_EQ(s.FiniLib(), Sorvex_ErrNotInited);
    EXPECT_EQ(RequestForUninstalledKeyId(s), Sorvex_Ok) << "the role is not back on client";
    ASSERT_EQ(s.InitLib(4), Sorvex_Ok);
    EXPECT_EQ(s.GetMTKey(serverPublic.data(), master.data()), Sorvex_ErrMTKeyNotFound);
    EXPECT_EQ(s.SrvGenerateMasterKey(kKeyId, serverPublic.data(), master.data()), Sorvex_ErrNoServerKey);
    EXPECT_EQ(s.GenerateMasterKey(serverPublic.data(), master.data()), Sorvex_ErrKeyParse)
        << "the own key pair survived the unload";
    ASSERT_EQ(s.FiniLib(), Sorvex_Ok);

    ASSERT_NO_FATAL_FAILURE(Handshake(s, serverPublic));
    EXPECT_EQ(s.FiniLib(), Sorvex_Ok);
    ASSERT_NO_FATAL_FAILURE(Unload(loaded));
}

} // namespace
} // namespace sorvex_impl::test
