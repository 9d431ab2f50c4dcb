// SPDX-License-Identifier: Apache-2.0
// Roles per Session: a Session with a role of its own acts in it whatever
// the process-wide role says, so one process serves both ends at once; a
// request that arrives in the wrong role says so where the package shows it.
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sorvex_impl::test {
namespace {

constexpr std::uint8_t kKeyId = 7;

std::uint32_t RoleOf(Sorvex_Session s) {
    std::uint32_t role = 99;
    EXPECT_EQ(Sorvex_GetSessionRole(s, &role), Sorvex_Ok);
    return role;
}

SessionPtr SessionInRole(std::uint32_t role) {
    SessionPtr s = NewSession();
    EXPECT_EQ(Sorvex_SetSessionRole(s.get(), role), Sorvex_Ok);
    return s;
}

ByteVector BuildRequest(Sorvex_Session s, const ByteVector& peerPublic, const ByteVector& payload) {
    KeyBytes master{}, sessionKey{};
    EXPECT_EQ(Sorvex_GenerateMasterKey(peerPublic.data(), master.data()), Sorvex_Ok);
    EXPECT_EQ(Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok);
    ByteVector request(SORVEX_REQUEST_OVERHEAD + payload.size());
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_EncECDHReqPackage(s, kKeyId, master.data(), sessionKey.data(), payload.data(),
                                       static_cast<std::uint16_t>(payload.size()), request.data(), &length),
              Sorvex_Ok);
    request.resize(length);
    return request;
}

struct Opened {
    std::uint32_t Code;
    ByteVector Body;
};

Opened Open(Sorvex_Session s, const ByteVector& package) {
    std::uint8_t out[SORVEX_RECEIVED_BODY_MAX];
    std::uint32_t length = 0;
    const std::uint32_t r =
        Sorvex_DecECDHPackage(s, package.data(), static_cast<std::uint32_t>(package.size()), out, &length);
    return {r, r == Sorvex_Ok ? ByteVector(out, out + length) : ByteVector{}};
}

ByteVector Update(Sorvex_Session s, const ByteVector& peerPublic) {
    ByteVector answer(SORVEX_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    EXPECT_EQ(Sorvex_UpdateECDHReqPackage(s, kKeyId, peerPublic.data(), answer.data(), &length), Sorvex_Ok);
    answer.resize(length);
    return answer;
}

ByteVector PublicOf(const KeyPair& pair) { return ByteVector(pair.Public.begin(), pair.Public.end()); }

// Keys in both places of one process: the client's own pair and the
// server's pair under kKeyId.
struct BothEnds {
    KeyPair Server = GenerateKeyPair();
    KeyPair Client = GenerateKeyPair();
    BothEnds() {
        InstallServerKeyPair(kKeyId, Server);
        InstallOwnKeyPair(Client);
    }
};

TEST(SessionRole, ASessionFollowsTheProcessUntilGivenItsOwn) {
    auto s = NewSession();
    EXPECT_EQ(RoleOf(s.get()), SORVEX_ROLE_PROCESS);
    for (std::uint32_t role : {SORVEX_ROLE_CLIENT, SORVEX_ROLE_SERVER, SORVEX_ROLE_PROCESS}) {
        EXPECT_EQ(Sorvex_SetSessionRole(s.get(), role), Sorvex_Ok);
        EXPECT_EQ(RoleOf(s.get()), role);
    }
    EXPECT_EQ(Sorvex_SetSessionRole(s.get(), 3), Sorvex_ErrInvalidParam);
    EXPECT_EQ(RoleOf(s.get()), SORVEX_ROLE_PROCESS);
    EXPECT_EQ(Sorvex_SetSessionRole(nullptr, 0), Sorvex_ErrInvalidParam);
    std::uint32_t role = 0;
    EXPECT_EQ(Sorvex_GetSessionRole(nullptr, &role), Sorvex_ErrInvalidParam);
    EXPECT_EQ(Sorvex_GetSessionRole(s.get(), nullptr), Sorvex_ErrInvalidParam);

    // The server role looks the key id up before anything else; the client
    // role does not. Key id 9 is installed nowhere.
    Sorvex_SetUserType(1);
    const KeyBytes key = FilledKey(1);
    ByteVector out(SORVEX_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    auto build = [&](Sorvex_Session on) {
        return Sorvex_EncECDHReqPackage(on, 9, key.data(), key.data(), nullptr, 0, out.data(), &length);
    };
    EXPECT_EQ(build(s.get()), Sorvex_ErrNoServerKey) << "follows the process";
    EXPECT_EQ(build(SessionInRole(SORVEX_ROLE_CLIENT).get()), Sorvex_Ok) << "its own role";
    Sorvex_SetUserType(0);
    EXPECT_EQ(build(SessionInRole(SORVEX_ROLE_SERVER).get()), Sorvex_ErrNoServerKey) << "its own role";
}

TEST(SessionRole, OneProcessServesBothEndsFromEightThreads) {
    ASSERT_EQ(Sorvex_InitLib(16), Sorvex_Ok);
    const BothEnds keys;
    // A process-wide role that builds and reads no request: only the
    // Sessions' own roles can make the handshakes work.
    Sorvex_SetUserType(5);
    constexpr int kThreads = 8, kRounds = 12;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Created in turn, so that client and server Sessions interleave.
                SessionPtr first = SessionInRole((t + round) % 2);
                SessionPtr second = SessionInRole(1 - (t + round) % 2);
                Sorvex_Session client = (t + round) % 2 == 0 ? first.get() : second.get();
                Sorvex_Session server = (t + round) % 2 == 0 ? second.get() : first.get();
                const ByteVector payload = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(round), 'p'};
                const Opened request = Open(server, BuildRequest(client, PublicOf(keys.Server), payload));
                const Opened answer = Open(client, Update(server, PublicOf(keys.Client)));
                const ByteVector up = {'u', static_cast<std::uint8_t>(t)};
                const ByteVector down = {'d', static_cast<std::uint8_t>(round)};
                if (request.Code == Sorvex_Ok && request.Body == payload && answer.Code == Sorvex_Ok &&
                    SealAndOpen(client, server, up) == up && SealAndOpen(server, client, down) == down)
                    ++good;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(good.load(), kThreads * kRounds);
}

TEST(WrongRole, ARequestSaysWhereThePackageShowsItsRole) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    const BothEnds keys;
    auto sender = SessionInRole(SORVEX_ROLE_CLIENT);
    const ByteVector withBody = BuildRequest(sender.get(), PublicOf(keys.Server), {'h', 'i'});
    const ByteVector bodyless = BuildRequest(sender.get(), PublicOf(keys.Server), {});
    auto server = SessionInRole(SORVEX_ROLE_SERVER);
    ASSERT_EQ(Open(server.get(), bodyless).Code, Sorvex_Ok);
    const ByteVector answer = Update(server.get(), PublicOf(keys.Client));

    struct Case {
        const char* what;
        std::uint32_t role;
        const ByteVector& package;
        std::uint32_t want;
    } cases[] = {
        {"request with a body, client role", SORVEX_ROLE_CLIENT, withBody, Sorvex_ErrWrongRole},
        {"body-less request, client role: cannot tell", SORVEX_ROLE_CLIENT, bodyless, Sorvex_ErrTagMismatch},
        {"server's answer, server role", SORVEX_ROLE_SERVER, answer, Sorvex_ErrWrongRole},
        {"request, server role", SORVEX_ROLE_SERVER, withBody, Sorvex_Ok},
        {"answer, client role", SORVEX_ROLE_CLIENT, answer, Sorvex_Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = SessionInRole(c.role);
        EXPECT_EQ(Open(s.get(), c.package).Code, c.want);
        if (c.want != Sorvex_Ok) {
            // Refused: the Session got no keys.
            std::uint8_t data = 1, out[1 + SORVEX_DATA_OVERHEAD];
            std::uint32_t length = 0;
            EXPECT_EQ(Sorvex_EncECDHDataPackage(s.get(), &data, 1, out, &length), Sorvex_ErrNoSessionKey);
        }
    }
    // A process that forgot Sorvex_SetUserType(1) is told so too.
    Sorvex_SetUserType(0);
    EXPECT_EQ(Open(NewSession().get(), withBody).Code, Sorvex_ErrWrongRole);
}

} // namespace
} // namespace sorvex_impl::test
