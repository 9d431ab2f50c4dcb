// SPDX-License-Identifier: Apache-2.0
// A client and a server in two processes, as two real hosts meet: the role
// and the library state are process-wide, so each side has its own. The test
// process plays one side and drives a second copy of this program as the
// other over a line protocol (support/peer_process.h). Both sides run the
// same command interpreter, so either one can be the remote side.
#include "support/api_helpers.h"
#include "support/peer_process.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sorvex_impl::test {
namespace {

constexpr const char kPeerMode[] = "library-commands";
constexpr std::uint8_t kKeyId = 7;
constexpr auto kReplyTimeout = std::chrono::seconds(60); // a Wine start-up included

// ---- The command interpreter of one side -------------------------------
//
// A command is a name followed by arguments: decimal numbers or hex bytes
// ("-" for none). The reply is the decimal result code of the library call,
// followed by its outputs as hex, or "error <why>" when the command itself
// is malformed. The interpreter calls the exports only: nothing of the test
// framework, whose reports would land on the peer's protocol stream.

struct SideState {
    std::uint32_t Role = 0;
    SessionPtr Session;
};

std::string Hex(const std::uint8_t* data, std::size_t size) { return size == 0 ? "-" : ToHex(data, size); }
template <typename Container>
std::string Hex(const Container& c) {
    return Hex(c.data(), c.size());
}
ByteVector ParseHex(const std::string& token) { return token == "-" ? ByteVector{} : FromHex(token); }

std::string Execute(SideState& side, const std::string& line) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    std::vector<std::string> args;
    for (std::string token; in >> token;) args.push_back(token);
    auto arity = [&](std::size_t n) {
        if (args.size() != n) throw std::invalid_argument(name + " takes " + std::to_string(n) + " arguments");
    };
    auto number = [&](std::size_t i) { return static_cast<std::uint32_t>(std::stoul(args.at(i))); };
    auto bytes = [&](std::size_t i, std::size_t want) {
        ByteVector b = ParseHex(args.at(i));
        if (want != 0 && b.size() != want) throw std::invalid_argument(name + ": argument " + std::to_string(i) + " must be " + std::to_string(want) + " bytes");
        return b;
    };
    auto reply = [](std::uint32_t rc, const std::vector<std::string>& fields = {}) {
        std::string r = std::to_string(rc);
        for (const auto& f : fields) r += " " + f;
        return r;
    };
    Sorvex_Session session = side.Session.get();

    try {
        if (name == "init") { // role capacity
            arity(2);
            side.Role = number(0);
            Sorvex_SetUserType(side.Role);
            return reply(Sorvex_InitLib(static_cast<std::uint8_t>(number(1))));
        }
        if (name == "keys") { // keyId: a fresh pair, installed for the role
            arity(1);
            std::uint8_t pub[SORVEX_KEY_DER_MAX] = {}, priv[SORVEX_KEY_DER_MAX] = {};
            std::uint32_t pubLength = 0, privLength = 0;
            std::uint32_t rc = Sorvex_GeneratePublicAndPrivateKey(pub, &pubLength, priv, &privLength);
            if (rc == Sorvex_Ok && side.Role == 1)
                Sorvex_SrvSetPBKeyAndPRKey(number(0), pub, pubLength, priv, privLength);
            else if (rc == Sorvex_Ok)
                rc = Sorvex_SetPBKeyAndPRKey(pub, pubLength, priv, privLength);
            return reply(rc, {Hex(pub, pubLength)});
        }
        if (name == "session") { // a new Session in place of the old one
            arity(0);
            side.Session.reset(Sorvex_CreateSession());
            return reply(side.Session ? Sorvex_Ok : Sorvex_ErrOutOfMemory);
        }
        if (name == "master" || name == "cached") { // peerPublicKey
            arity(1);
            const ByteVector peer = bytes(0, SORVEX_PUBLIC_KEY_SIZE);
            KeyBytes master{};
            const std::uint32_t rc = name == "master" ? Sorvex_GenerateMasterKey(peer.data(), master.data())
                                                      : Sorvex_GetMTKey(peer.data(), master.data());
            return reply(rc, {Hex(master)});
        }
        if (name == "session-key") {
            arity(0);
            KeyBytes key{};
            const std::uint32_t rc = Sorvex_GenerateSessionKey(key.data());
            return reply(rc, {Hex(key)});
        }
        if (name == "request") { // keyId masterKey sessionKey payload
            arity(4);
            const ByteVector master = bytes(1, SORVEX_KEY_SIZE), sessionKey = bytes(2, SORVEX_KEY_SIZE);
            const ByteVector payload = bytes(3, 0);
            ByteVector package(payload.size() + SORVEX_REQUEST_OVERHEAD);
            std::uint32_t length = 0;
            const std::uint32_t rc = Sorvex_EncECDHReqPackage(
                session, static_cast<std::uint8_t>(number(0)), master.data(), sessionKey.data(),
                payload.empty() ? nullptr : payload.data(), static_cast<std::uint16_t>(payload.size()),
                package.data(), &length);
            return reply(rc, {Hex(package.data(), rc == Sorvex_Ok ? length : 0)});
        }
        if (name == "open") { // package
            arity(1);
            const ByteVector package = bytes(0, 0);
            ByteVector out(SORVEX_RECEIVED_BODY_MAX);
            std::uint32_t length = 0;
            const std::uint32_t rc = Sorvex_DecECDHPackage(session, package.data(),
                                                           static_cast<std::uint32_t>(package.size()), out.data(),
                                                           &length);
            return reply(rc, {Hex(out.data(), rc == Sorvex_Ok ? length : 0)});
        }
        if (name == "update") { // keyId peerPublicKey
            arity(2);
            const ByteVector peer = bytes(1, SORVEX_PUBLIC_KEY_SIZE);
            ByteVector package(SORVEX_REQUEST_OVERHEAD);
            std::uint32_t length = 0;
            const std::uint32_t rc = Sorvex_UpdateECDHReqPackage(session, static_cast<std::uint8_t>(number(0)),
                                                                 peer.data(), package.data(), &length);
            return reply(rc, {Hex(package.data(), rc == Sorvex_Ok ? length : 0)});
        }
        if (name == "peer-key") {
            arity(0);
            PublicKeyBytes peer{};
            std::uint32_t length = 0;
            const std::uint32_t rc = Sorvex_GetPeerPublickey(session, peer.data(), &length);
            return reply(rc, {Hex(peer.data(), rc == Sorvex_Ok ? length : 0)});
        }
        if (name == "key-pair") { // keyId, peer public key, master key of the Session
            arity(0);
            std::uint8_t keyId = 0;
            PublicKeyBytes peer{};
            KeyBytes master{};
            const std::uint32_t rc = Sorvex_GetKeyPairFromSession(session, &keyId, peer.data(), master.data());
            return reply(rc, {Hex(&keyId, 1), Hex(peer), Hex(master)});
        }
        if (name == "tag-with-session-key") {
            arity(0);
            return reply(Sorvex_EnableVerifyUseSessionKey(session));
        }
        if (name == "seal") { // data
            arity(1);
            const ByteVector data = bytes(0, 0);
            ByteVector package(data.size() + SORVEX_DATA_OVERHEAD);
            std::uint32_t length = 0;
            const std::uint32_t rc =
                Sorvex_EncECDHDataPackage(session, data.empty() ? nullptr : data.data(),
                                          static_cast<std::uint32_t>(data.size()), package.data(), &length);
            return reply(rc, {Hex(package.data(), rc == Sorvex_Ok ? length : 0)});
        }
        return "error unknown command " + name;
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

int ServeCommands() {
    SideState side;
    for (std::string line; ReadParentLine(line);) WriteParentLine(Execute(side, line));
    return 0;
}

[[maybe_unused]] const bool kPeerModeRegistered = RegisterPeerMode(kPeerMode, &ServeCommands);

// ---- The two sides as the test sees them --------------------------------

class Side {
public:
    virtual ~Side() = default;
    virtual std::string Call(const std::string& command) = 0;
};

class LocalSide final : public Side {
public:
    std::string Call(const std::string& command) override { return Execute(state_, command); }

private:
    SideState state_;
};

class RemoteSide final : public Side {
public:
    explicit RemoteSide(std::unique_ptr<PeerProcess> process) : process_(std::move(process)) {}
    std::string Call(const std::string& command) override {
        std::string line;
        if (!process_->WriteLine(command) || !process_->ReadLine(line, kReplyTimeout))
            return "error the peer process gave no reply to: " + command.substr(0, 40);
        return line;
    }
    int Finish() { return process_->Finish(std::chrono::seconds(30)); }

private:
    std::unique_ptr<PeerProcess> process_;
};

struct Reply {
    std::uint32_t Code = ~0u;
    std::vector<ByteVector> Fields;
};

std::string Token(std::uint32_t n) { return std::to_string(n); }
std::string Token(const ByteVector& b) { return Hex(b); }
std::string Token(const char* s) { return s; }

// Runs one command on a side; a malformed reply fails the test and gives
// a code that matches no expectation.
template <typename... Args>
Reply Call(Side& side, const char* name, const Args&... args) {
    std::string command = name;
    ((command += " " + Token(args)), ...);
    const std::string line = side.Call(command);
    Reply r;
    std::istringstream in(line);
    std::string code;
    in >> code;
    if (code.empty() || code == "error" || code.find_first_not_of("0123456789") != std::string::npos) {
        ADD_FAILURE() << command.substr(0, 60) << " -> " << line.substr(0, 200);
        return r;
    }
    try {
        for (std::string field; in >> field;) r.Fields.push_back(ParseHex(field));
    } catch (const std::exception&) {
        ADD_FAILURE() << command.substr(0, 60) << " -> " << line.substr(0, 200);
        return Reply{};
    }
    r.Code = static_cast<std::uint32_t>(std::stoul(code));
    return r;
}

// The field of a reply that must succeed.
ByteVector Ok(const Reply& r, std::size_t field = 0) {
    EXPECT_EQ(r.Code, Sorvex_Ok);
    return field < r.Fields.size() ? r.Fields[field] : ByteVector{};
}

std::uint32_t SequenceNumber(const ByteVector& dataPackage) {
    if (dataPackage.size() < 11) return 0;
    return std::uint32_t{dataPackage[7]} << 24 | std::uint32_t{dataPackage[8]} << 16 |
           std::uint32_t{dataPackage[9]} << 8 | dataPackage[10];
}

// ---- The test --------------------------------------------------------------

struct PairSetup {
    bool RemoteClient; // otherwise the server runs in the peer process
    std::uint8_t CacheCapacity;
    bool SessionKeyTags;
};

std::string PairSetupName(const ::testing::TestParamInfo<PairSetup>& info) {
    const PairSetup& s = info.param;
    return std::string(s.RemoteClient ? "RemoteClient" : "RemoteServer") + (s.CacheCapacity ? "_Cache" : "_NoCache") +
           (s.SessionKeyTags ? "_SessionKeyTags" : "_MasterKeyTags");
}

void PrintTo(const PairSetup& setup, std::ostream* os) { *os << PairSetupName({setup, 0}); }

class TwoProcessTest : public ::testing::TestWithParam<PairSetup> {};

TEST_P(TwoProcessTest, HandshakeThenDataBothWays) {
    const PairSetup setup = GetParam();
    std::string error;
    auto process = PeerProcess::Start(SORVEX_TEST_PROGRAM_NAME, kPeerMode, error);
    ASSERT_NE(process, nullptr) << error;
    RemoteSide remote(std::move(process));
    LocalSide local;
    Side& client = setup.RemoteClient ? static_cast<Side&>(remote) : local;
    Side& server = setup.RemoteClient ? static_cast<Side&>(local) : remote;

    ASSERT_EQ(Call(server, "init", 1u, setup.CacheCapacity).Code, Sorvex_Ok);
    ASSERT_EQ(Call(client, "init", 0u, setup.CacheCapacity).Code, Sorvex_Ok);
    const ByteVector serverPublic = Ok(Call(server, "keys", kKeyId));
    const ByteVector clientPublic = Ok(Call(client, "keys", 0u));
    ASSERT_EQ(serverPublic.size(), SORVEX_PUBLIC_KEY_SIZE);
    ASSERT_EQ(clientPublic.size(), SORVEX_PUBLIC_KEY_SIZE);

    // Two handshakes on fresh Sessions: in the second one the client asks
    // the cache first, which holds the server's key only when it is on.
    ByteVector master;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("handshake " + std::to_string(round));
        ASSERT_EQ(Call(server, "session").Code, Sorvex_Ok);
        ASSERT_EQ(Call(client, "session").Code, Sorvex_Ok);
        if (round == 1) {
            master = Ok(Call(client, "master", serverPublic));
        } else {
            const Reply cached = Call(client, "cached", serverPublic);
            if (setup.CacheCapacity == 0) {
                EXPECT_EQ(cached.Code, Sorvex_ErrMTKeyNotFound);
            } else {
                EXPECT_EQ(Ok(cached), master);
            }
        }
        ASSERT_EQ(master.size(), SORVEX_KEY_SIZE);
        const ByteVector sessionKey = Ok(Call(client, "session-key"));
        const ByteVector payload = Pattern(40 + static_cast<std::size_t>(round), 9);
        const ByteVector request = Ok(Call(client, "request", kKeyId, master, sessionKey, payload));
        ASSERT_EQ(request.size(), SORVEX_REQUEST_OVERHEAD + payload.size());

        EXPECT_EQ(Ok(Call(server, "open", request)), payload);
        const Reply pair = Call(server, "key-pair");
        ASSERT_EQ(pair.Fields.size(), 3u);
        EXPECT_EQ(pair.Fields[0], ByteVector{kKeyId});
        EXPECT_EQ(pair.Fields[1], clientPublic);
        EXPECT_EQ(pair.Fields[2], master);

        const ByteVector update = Ok(Call(server, "update", kKeyId, clientPublic));
        ASSERT_EQ(update.size(), SORVEX_REQUEST_OVERHEAD);
        EXPECT_EQ(Ok(Call(client, "open", update)), ByteVector{});
        // The client trusts the handshake only when it ran with the server
        // it meant to reach.
        EXPECT_EQ(Ok(Call(client, "peer-key")), serverPublic);
        ASSERT_FALSE(HasFailure()) << "no data without a complete handshake";
    }

    if (setup.SessionKeyTags) {
        ASSERT_EQ(Call(client, "tag-with-session-key").Code, Sorvex_Ok);
        ASSERT_EQ(Call(server, "tag-with-session-key").Code, Sorvex_Ok);
    }

    ByteVector lastToClient;
    for (std::size_t size : {1u, 2u, 43u, 600u, 1152u, 1199u, 1200u}) {
        SCOPED_TRACE("data of " + std::to_string(size) + " bytes");
        const ByteVector up = Pattern(size, 3), down = Pattern(size, 4);
        const ByteVector toServer = Ok(Call(client, "seal", up));
        EXPECT_EQ(toServer.size(), size + SORVEX_DATA_OVERHEAD);
        EXPECT_EQ(Ok(Call(server, "open", toServer)), up);
        lastToClient = Ok(Call(server, "seal", down));
        EXPECT_EQ(Ok(Call(client, "open", lastToClient)), down);
        ASSERT_FALSE(HasFailure());
    }
    // The receiving Session remembers what it accepted.
    EXPECT_EQ(Call(client, "open", lastToClient).Code, Sorvex_ErrReplayedPackage);

    // 1201 bytes are refused on both sides without using up a sequence number.
    for (Side* side : {&client, &server}) {
        EXPECT_EQ(Call(*side, "seal", Pattern(1201)).Code, Sorvex_ErrDataTooLong);
    }
    const ByteVector next = Ok(Call(server, "seal", Pattern(5)));
    EXPECT_EQ(SequenceNumber(next), SequenceNumber(lastToClient) + 1);
    EXPECT_EQ(Ok(Call(client, "open", next)), Pattern(5));

    EXPECT_EQ(remote.Finish(), 0) << "the peer process did not end cleanly";
}

INSTANTIATE_TEST_SUITE_P(Roles, TwoProcessTest,
                         ::testing::Values(PairSetup{false, 0, false}, PairSetup{false, 4, false}, PairSetup{false, 0, true},
                                           PairSetup{false, 4, true}, PairSetup{true, 0, false}, PairSetup{true, 4, false},
                                           PairSetup{true, 0, true}, PairSetup{true, 4, true}),
                         PairSetupName);

} // namespace
} // namespace sorvex_impl::test
