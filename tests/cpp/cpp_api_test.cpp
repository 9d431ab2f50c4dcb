// SPDX-License-Identifier: Apache-2.0
// The C++ interface of sorvex.hpp: its error category, its ownership types,
// the buffer checks it adds, and that it forwards every call to the export
// it names (same bytes, same result codes). Built twice, as C++17 and C++20.
#include "sorvex.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using sorvex::errc;
using Bytes = std::vector<std::byte>;

// Drives the wrapper as a host would, partly with real key pairs and partly with arguments it must
// refuse. The CppApi fixture starts the library, installs a server and a client key pair, and
// plays both sides in one process by switching the user type between steps. The CppCalls table
// runs one failing call per row and compares the error code and the output buffer. The remaining
// tests follow handles through moves and check when the library starts and ends. User type and
// installed keys belong to the library and not to a Session, so they must be set before the calls
// that depend on them.
static_assert(!std::is_copy_constructible_v<sorvex::Session> && !std::is_copy_assignable_v<sorvex::Session>);
// With copying ruled out, a move is how ownership changes hands, and noexcept means it cannot fail
// halfway.
static_assert(std::is_nothrow_move_constructible_v<sorvex::Session> &&
              std::is_nothrow_move_assignable_v<sorvex::Session>);
static_assert(sizeof(sorvex::Session) == sizeof(Sorvex_Session), "a Session is its handle and nothing more");
static_assert(!std::is_copy_constructible_v<sorvex::Library>);
// The sizes are spelled out as numbers, so a changed constant stops the build. The call table
// below uses some of them as literals too, such as 1201 and 1153 for one byte past a limit, and
// has to follow any change.
static_assert(sorvex::kPublicKeySize == 91 && sorvex::kKeySize == 32 && sorvex::kKeyDerMax == 128 &&
              sorvex::kDataMax == 1200 && sorvex::kRequestPayloadMax == 1152 && sorvex::kDataOverhead == 43 &&
              sorvex::kRequestOverhead == 166 && sorvex::kReceivedBodyMax == SORVEX_RECEIVED_BODY_MAX);
// This trait is what lets an errc turn into a std::error_code implicitly, which the comparisons
// throughout these tests rely on.
static_assert(std::is_error_code_enum_v<errc>);

// The length comes from strlen, so the terminating zero is not part of the bytes.
Bytes Text(const char* s) {
    Bytes b(std::strlen(s));
    std::memcpy(b.data(), s, b.size());
    return b;
}

// A view of the same bytes for the exports, valid only while the vector lives and is not resized.
const std::uint8_t* U8(const Bytes& b) { return reinterpret_cast<const std::uint8_t*>(b.data()); }

// ---- result codes ----------------------------------------------------------

struct Code {
    errc Value;
    // Written out by hand and not taken from Value, so that renumbering the enum fails the test.
    int Number;
    const char* Name;
};

// The table also defines which numbers count as known: the second test expects any other value
// from -1 to 64, gaps such as 12 and 25 included, to be unknown. A new code therefore needs a row
// here. Number 31 is known only when SORVEX_PROFILE_BASE is defined, and must be unknown
// otherwise.
const Code kCodes[] = {
    {errc::null_session, 2, "Sorvex_ErrNullSession"},
    {errc::bad_start_marker, 6, "Sorvex_ErrBadStartMarker"},
    {errc::package_too_short, 8, "Sorvex_ErrPackageTooShort"},
    {errc::tag_mismatch, 9, "Sorvex_ErrTagMismatch"},
    {errc::tag_compute, 10, "Sorvex_ErrTagCompute"},
    {errc::bad_format_marker, 11, "Sorvex_ErrBadFormatMarker"},
    {errc::aes, 13, "Sorvex_ErrAes"},
    {errc::data_too_long, 14, "Sorvex_ErrDataTooLong"},
    {errc::mt_key_not_found, 15, "Sorvex_ErrMTKeyNotFound"},
    {errc::drbg_seed, 16, "Sorvex_ErrDrbgSeed"},
    {errc::pk_setup, 17, "Sorvex_ErrPkSetup"},
    {errc::key_gen, 18, "Sorvex_ErrKeyGen"},
    {errc::write_pb_key, 19, "Sorvex_ErrWritePBKey"},
    {errc::write_pr_key, 20, "Sorvex_ErrWritePRKey"},
    {errc::random, 21, "Sorvex_ErrRandom"},
    {errc::key_parse, 22, "Sorvex_ErrKeyParse"},
    {errc::ecdh, 23, "Sorvex_ErrEcdh"},
    {errc::no_server_key, 24, "Sorvex_ErrNoServerKey"},
    {errc::not_inited, 26, "Sorvex_ErrNotInited"},
    {errc::invalid_param, 27, "Sorvex_ErrInvalidParam"},
    {errc::out_of_memory, 28, "Sorvex_ErrOutOfMemory"},
    {errc::replayed_package, 29, "Sorvex_ErrReplayedPackage"},
    {errc::sequence_exhausted, 30, "Sorvex_ErrSequenceExhausted"},
#if defined(SORVEX_PROFILE_BASE)
    {errc::profile_required, 31, "Sorvex_ErrProfileRequired"},
#endif
    {errc::no_session_key, 32, "Sorvex_ErrNoSessionKey"},
    {errc::wrong_role, 33, "Sorvex_ErrWrongRole"},
};

TEST(CppResultCodes, EveryCodeHasItsNumberNameAndAMessageOfItsOwn) {
    std::set<std::string> messages;
    for (const Code& c : kCodes) {
        SCOPED_TRACE(c.Name);
        const std::error_code ec = c.Value;
        EXPECT_EQ(ec.value(), c.Number);
        EXPECT_STREQ(ec.category().name(), "sorvex");
        // Error categories are compared by address, so a second instance of the category would
        // make equal codes compare unequal.
        EXPECT_EQ(&ec.category(), &sorvex::Category());
        EXPECT_TRUE(ec == c.Value);
        EXPECT_EQ(sorvex::ToErrorCode(static_cast<std::uint32_t>(c.Number)), ec);
        EXPECT_STREQ(sorvex::ResultName(static_cast<std::uint32_t>(c.Number)), c.Name);
        const std::string message = ec.message();
        EXPECT_NE(message, "unknown result code");
        EXPECT_FALSE(message.empty());
        // insert() reports false when the text is already in the set, which catches two codes
        // sharing one message.
        EXPECT_TRUE(messages.insert(message).second) << "message shared with another code: " << message;
    }
}

TEST(CppResultCodes, ValuesOutsideTheTableAreUnknownAndZeroIsNoError) {
    // Zero is success, not an unknown code, so it is left out of the loop and checked on its own
    // at the end.
    std::set<int> known{0};
    for (const Code& c : kCodes) known.insert(c.Number);
    // The range passes both ends of the table. The -1 becomes 0xFFFFFFFF in the cast for
    // ResultName and must still be answered as unknown.
    for (int v = -1; v <= 64; ++v) {
        SCOPED_TRACE(v);
        const std::error_code ec(v, sorvex::Category());
        if (known.count(v) != 0) continue;
        EXPECT_STREQ(sorvex::ResultName(static_cast<std::uint32_t>(v)), "Sorvex_ErrUnknown");
        EXPECT_EQ(ec.message(), "unknown result code");
    }
    EXPECT_FALSE(sorvex::ToErrorCode(Sorvex_Ok));
    EXPECT_STREQ(sorvex::ResultName(Sorvex_Ok), "Sorvex_Ok");
}

// ---- a library with a client and a server key pair --------------------------

constexpr std::uint8_t kKeyId = 9;

// One process acts as client and server, with two Sessions but a single user type and a single own
// key pair. A test that ends in the server role does not disturb the next, because SetUp() selects
// the client role again.
class CppApi : public ::testing::Test {
protected:
    // The members are built before this runs, so the library is already started when the key pairs
    // are generated; without it generation throws. The server's pair is filed under kKeyId, while
    // the client's becomes the process's own pair.
    void SetUp() override {
        ServerPair = sorvex::GenerateKeyPair();
        ClientPair = sorvex::GenerateKeyPair();
        sorvex::SetServerKeyPair(kKeyId, ServerPair.PublicKey, ServerPair.PrivateKey);
        sorvex::SetOwnKeyPair(ClientPair.PublicKey, ClientPair.PrivateKey);
        sorvex::SetUserType(sorvex::UserType::Client);
    }

    // The client's request for the server key, opened by the server, and the
    // server's update, opened by the client; returns the request.
    Bytes Handshake(const Bytes& payload) {
        // The user type decides how the request operations behave, so it is switched before each
        // side takes its turn: client to build, server to open and answer, client again to open
        // the update.
        sorvex::SetUserType(sorvex::UserType::Client);
        Master = sorvex::GenerateMasterKey(ServerPair.PublicKey);
        SessionKey = sorvex::GenerateSessionKey();
        Bytes request = Client.BuildRequest(kKeyId, Master, SessionKey, payload);
        sorvex::SetUserType(sorvex::UserType::Server);
        EXPECT_EQ(Server.Open(request), payload);
        const sorvex::PublicKey clientKey = Server.PeerPublicKey();
        const Bytes update = Server.Update(kKeyId, clientKey);
        // The update carries no payload, as opening it shows below, so its whole size is overhead
        // and must lie between the two constants.
        EXPECT_GE(update.size(), sorvex::kRequestOverhead);
        EXPECT_LE(update.size(), sorvex::kRequestOverheadMax);
        sorvex::SetUserType(sorvex::UserType::Client);
        EXPECT_TRUE(Client.Open(update).empty());
        const sorvex::PublicKey serverKey = Client.PeerPublicKey();
        // The two public keys have different container types, so the fixed-size one is copied into
        // a vector to compare.
        EXPECT_EQ(Bytes(serverKey.begin(), serverKey.end()), ServerPair.PublicKey);
        return request;
    }

    // Declared before the Sessions, so it is built first and destroyed last: the library is still
    // running when the Sessions are destroyed.
    sorvex::Library Lib{4};
    sorvex::KeyPair ServerPair, ClientPair;
    sorvex::Session Client, Server;
    // Handshake() fills both keys. SameBytesAsTheExports does without it and passes them as they
    // are, since it needs only the same keys on both sides.
    sorvex::Key Master{}, SessionKey{};
};

TEST_F(CppApi, HandshakeAndDataBothWays) {
    Handshake(Text("hello, server"));
    // The server's Session must end up with the key id, master key and client public key that went
    // into the request.
    const sorvex::SessionKeyPair pair = Server.KeyPair();
    EXPECT_EQ(pair.KeyId, kKeyId);
    EXPECT_EQ(pair.MasterKey, Master);
    EXPECT_EQ(Bytes(pair.PeerPublicKey.begin(), pair.PeerPublicKey.end()), ClientPair.PublicKey);

    // The smallest size, one in between and the largest allowed. At the largest, 1200 bytes of
    // data become a package of 1243.
    for (std::size_t size : {std::size_t{1}, std::size_t{64}, sorvex::kDataMax}) {
        SCOPED_TRACE(size);
        const Bytes data(size, std::byte{0x5A});
        const Bytes toServer = Client.Seal(data);
        EXPECT_EQ(toServer.size(), size + sorvex::kDataOverhead);
        EXPECT_EQ(Server.Open(toServer), data);
        EXPECT_EQ(Client.Open(Server.Seal(data)), data);
    }
}

// The wrapper adds nothing to the bytes: the same request through the export
// (requests are deterministic for given keys) and a data package opened by
// the export.
TEST_F(CppApi, SameBytesAsTheExports) {
    const Bytes payload = Text("same bytes");
    const Bytes viaCpp = Client.BuildRequest(kKeyId, Master, SessionKey, payload);
    // A fresh Session, so that both requests start from the same state and differ only in the path
    // they take.
    sorvex::Session plain;
    // The export is given no buffer size, so the caller must provide payload plus overhead: 10
    // bytes of text need 176.
    std::vector<std::uint8_t> viaC(payload.size() + SORVEX_REQUEST_OVERHEAD);
    std::uint32_t length = 0;
    ASSERT_EQ(Sorvex_EncECDHReqPackage(plain.Get(), kKeyId, reinterpret_cast<const std::uint8_t*>(Master.data()),
                                       reinterpret_cast<const std::uint8_t*>(SessionKey.data()), U8(payload),
                                       static_cast<std::uint16_t>(payload.size()), viaC.data(), &length),
              Sorvex_Ok);
    // This must be an ASSERT: the comparison that follows reads length bytes from both buffers and
    // could run past the shorter one if they differed.
    ASSERT_EQ(length, viaCpp.size());
    EXPECT_EQ(std::memcmp(viaC.data(), viaCpp.data(), length), 0);

    const Bytes data = Text("data through the wrapper");
    const Bytes package = Client.Seal(data);
    // Opened data is never longer than its package, so a buffer of the package's size is enough.
    std::vector<std::uint8_t> out(package.size());
    std::uint32_t outLength = 0;
    // This Session can open the package because it built its own request from the same keys as
    // Client.
    ASSERT_EQ(Sorvex_DecECDHPackage(plain.Get(), U8(package), static_cast<std::uint32_t>(package.size()), out.data(),
                                    &outLength),
              Sorvex_Ok);
    ASSERT_EQ(outLength, data.size());
    EXPECT_EQ(std::memcmp(out.data(), data.data(), outLength), 0);
}

TEST_F(CppApi, RefusalsThrowTheirCodeOrSetTheErrorCode) {
    Handshake({});
    const Bytes package = Client.Seal(Text("once"));
    EXPECT_EQ(Server.Open(package), Text("once"));

    try {
        (void)Server.Open(package);
        // Reached only if the second Open() returns; the expected path is the exception.
        ADD_FAILURE() << "a replayed package was accepted";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), errc::replayed_package);
        // The exception text carries the name of the export behind the wrapper method, so a host
        // can tell which call was refused.
        EXPECT_NE(std::string(e.what()).find("Sorvex_DecECDHPackage"), std::string::npos) << e.what();
    }

    // This package takes a sequence number that the server never accepts. The next one must still
    // open, so a gap in the sequence does not stop reception.
    Bytes tampered = Client.Seal(Text("twice"));
    tampered[10] ^= std::byte{1}; // the sequence number
    std::error_code ec;
    // The overload taking an error code returns an empty result where the other would throw. The
    // tag covers the sequence number, so changing it shows up as a tag mismatch and not as a
    // replay.
    EXPECT_TRUE(Server.Open(tampered, ec).empty());
    EXPECT_EQ(ec, errc::tag_mismatch);
    // A later success clears the code.
    EXPECT_EQ(Server.Open(Client.Seal(Text("thrice")), ec), Text("thrice"));
    EXPECT_FALSE(ec);
}

TEST_F(CppApi, ServerOpensARequestIntoTheCallersKeys) {
    const Bytes payload = Text("to buffers");
    const Bytes request = Client.BuildRequest(kKeyId, sorvex::GenerateMasterKey(ServerPair.PublicKey),
                                              sorvex::GenerateSessionKey(), payload);
    // The request above had to be built in the client role; only now does the process turn into
    // the server.
    sorvex::SetUserType(sorvex::UserType::Server);
    // A free function that needs no Session, so a server can learn the key id and the sender's
    // public key before it opens anything.
    const sorvex::RequestSender sender = sorvex::PublicKeyFromRequest(request);
    EXPECT_EQ(sender.KeyId, kKeyId);
    EXPECT_EQ(Bytes(sender.PublicKey.begin(), sender.PublicKey.end()), ClientPair.PublicKey);

    sorvex::RequestKeys keys;
    // The body span is exactly as long as the payload announced in the call, with no room to
    // spare.
    Bytes body(payload.size());
    ASSERT_EQ(Server.ServerOpenRequest(request, static_cast<std::uint32_t>(payload.size()), keys, body),
              payload.size());
    EXPECT_EQ(body, payload);
    // The server arrives at the same master key from its own private key and the client's public
    // key.
    EXPECT_EQ(keys.MasterKey, sorvex::ServerGenerateMasterKey(kKeyId, ClientPair.PublicKey));
    EXPECT_EQ(Bytes(keys.PeerPublicKey.begin(), keys.PeerPublicKey.end()), ClientPair.PublicKey);
}

TEST_F(CppApi, MasterKeyCacheAndSessionKeys) {
    const sorvex::Key master = sorvex::GenerateMasterKey(ServerPair.PublicKey);
    // Generating a master key does not put it in the cache: the lookup fails until SaveMasterKey()
    // has stored it.
    std::error_code ec;
    (void)sorvex::GetMasterKey(ServerPair.PublicKey, ec);
    EXPECT_EQ(ec, errc::mt_key_not_found);
    sorvex::SaveMasterKey(ServerPair.PublicKey, master);
    EXPECT_EQ(sorvex::GetMasterKey(ServerPair.PublicKey), master);

    // Two Sessions given the same keys by the host read each other.
    sorvex::Session a, b;
    // Both Sessions must get the same calls, and the loop goes through pointers because a Session
    // cannot be copied. These three setters stand in for a handshake, so no request is built or
    // opened here.
    for (sorvex::Session* s : {&a, &b}) {
        s->SetKeyPair(kKeyId, ServerPair.PublicKey, master);
        s->SetSessionKey(master);
        s->UseSessionKeyForTags();
    }
    EXPECT_EQ(b.Open(a.Seal(Text("set by the host"))), Text("set by the host"));
}

#if defined(SORVEX_PROFILE_BASE)
// Both Sessions offer the hardened profile: the handshake takes it, and the
// buffers sized by the wrapper hold the larger packages.
TEST_F(CppApi, HardenedProfileThroughTheWrapper) {
    Client.SetProfile(sorvex::Session::Profile::Offer);
    Server.SetProfile(sorvex::Session::Profile::Offer);
    // Offering alone does not switch the profile on; that happens during the handshake, so both
    // offers have to be made before it.
    EXPECT_FALSE(Client.HardenedActive());
    Handshake(Text("hardened"));
    EXPECT_TRUE(Client.HardenedActive());
    EXPECT_TRUE(Server.HardenedActive());
    const Bytes data(sorvex::kDataMax, std::byte{7});
    const Bytes package = Client.Seal(data);
    // The fixed overhead of 43 bytes no longer holds under this profile, so hosts must size
    // buffers with kSealOverheadMax.
    EXPECT_GT(package.size(), data.size() + sorvex::kDataOverhead);
    EXPECT_LE(package.size(), data.size() + sorvex::kSealOverheadMax);
    EXPECT_EQ(Server.Open(package), data);
    std::error_code ec;
    Client.SetProfile(static_cast<sorvex::Session::Profile>(7), ec);
    EXPECT_EQ(ec, errc::invalid_param);
}
#endif

// Calls the wrapper refuses before the export runs (a span too small for
// what the export writes, a fixed-size argument of another size), and calls
// whose code comes from the export unchanged. Output spans are pre-filled
// and must stay as they were when the wrapper refuses.
struct Call {
    const char* Name;
    // The Session is passed by non-const reference because some rows move out of it.
    std::function<std::error_code(sorvex::Session&, Bytes& out)> Run;
    errc Want;
    // Makes the test compare the whole buffer with a copy taken before the call.
    bool OutUntouched;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would print the
// struct as raw bytes.
void PrintTo(const Call& call, std::ostream* os) { *os << call.Name; }

// No key pairs: none of the calls needs one, and generating them is what
// costs most under Valgrind.
class CppCalls : public ::testing::TestWithParam<Call> {
protected:
    // Set for each case because the last row of the table leaves the process in the server role.
    void SetUp() override { sorvex::SetUserType(sorvex::UserType::Client); }
    sorvex::Library Lib{4};
    sorvex::Session Client;
};

const sorvex::Key kKey{};
// A peer key of the right size, so that in the row using it the private key is the only argument
// to refuse.
const Bytes kPeer(sorvex::kPublicKeySize, std::byte{4});

const Call kCalls[] = {
    // refused by the wrapper
    {"seal into a span one byte short",
     [](sorvex::Session& s, Bytes& out) {
         std::error_code ec;
         // The span has to hold the largest overhead of any profile, whichever one the Session
         // uses, and here it is one byte less than that.
         s.Seal(Bytes(10), sorvex::MutableBytes(out.data(), 10 + sorvex::kSealOverheadMax - 1), ec);
         return ec;
     },
     errc::invalid_param, true},
    {"open into a span shorter than the package",
     [](sorvex::Session& s, Bytes& out) {
         std::error_code ec;
         // The package starts with '$', so its marker gives no cause for refusal. The wrapper asks
         // for as much room as the package is long, 100 bytes, and gets 99.
         s.Open(Bytes(100, std::byte{'$'}), sorvex::MutableBytes(out.data(), 99), ec);
         return ec;
     },
     errc::invalid_param, true},
    {"request into a span one byte short",
     [](sorvex::Session& s, Bytes& out) {
         std::error_code ec;
         s.BuildRequest(kKeyId, kKey, kKey, Bytes(5), sorvex::MutableBytes(out.data(), 5 + sorvex::kRequestOverheadMax - 1),
                        ec);
         return ec;
     },
     errc::invalid_param, true},
    {"request with a 31-byte master key",
     [](sorvex::Session& s, Bytes& out) {
         std::error_code ec;
         s.BuildRequest(kKeyId, Bytes(31), kKey, {}, out, ec);
         return ec;
     },
     errc::invalid_param, true},
    {"update with a 90-byte peer key",
     [](sorvex::Session& s, Bytes&) {
         std::error_code ec;
         s.Update(kKeyId, Bytes(90), ec);
         return ec;
     },
     errc::invalid_param, true},
    {"server reception of fewer bytes than the request announces",
     [](sorvex::Session& s, Bytes& out) {
         sorvex::RequestKeys keys;
         std::error_code ec;
         // A payload of 3 bytes needs a request of at least 166 + 3 = 169 bytes, and this one has
         // 168. The check keeps the export from being told of more bytes than the span holds.
         s.ServerOpenRequest(Bytes(166 + 3 - 1), 3, keys, out, ec);
         return ec;
     },
     errc::invalid_param, true},
    {"session key of 33 bytes",
     [](sorvex::Session& s, Bytes&) {
         std::error_code ec;
         s.SetSessionKey(Bytes(33), ec);
         return ec;
     },
     errc::invalid_param, true},
    {"master key for a 92-byte peer key",
     [](sorvex::Session&, Bytes&) {
         std::error_code ec;
         sorvex::GenerateMasterKey(Bytes(92), ec);
         return ec;
     },
     errc::invalid_param, true},
    {"own private key of 129 bytes",
     [](sorvex::Session&, Bytes&) {
         std::error_code ec;
         // One byte over kKeyDerMax, which is 128.
         sorvex::SetOwnKeyPair(kPeer, Bytes(129), ec);
         return ec;
     },
     errc::invalid_param, true},
    // the export's own codes
    {"seal of 1201 bytes",
     [](sorvex::Session& s, Bytes&) {
         std::error_code ec;
         // This overload returns a buffer of its own, so the row checks the code alone and out
         // plays no part.
         s.Seal(Bytes(1201), ec);
         return ec;
     },
     errc::data_too_long, true},
    {"seal of nothing",
     [](sorvex::Session& s, Bytes& out) {
         std::error_code ec;
         // The output span is ample, so the refusal is about the empty input.
         s.Seal({}, out, ec);
         return ec;
     },
     errc::invalid_param, true},
    {"request payload of 1153 bytes",
     [](sorvex::Session& s, Bytes&) {
         std::error_code ec;
         s.BuildRequest(kKeyId, kKey, kKey, Bytes(1153), ec);
         return ec;
     },
     errc::data_too_long, true},
    {"request payload beyond 16 bits",
     [](sorvex::Session& s, Bytes&) {
         std::error_code ec;
         // The export takes the payload length as 16 bits, where 0x10000 would become 0. The
         // length has to be judged before it is narrowed, or an oversized payload would pass for
         // an empty one.
         s.BuildRequest(kKeyId, kKey, kKey, Bytes(0x10000), ec);
         return ec;
     },
     errc::data_too_long, true},
    {"open of a package without '$'",
     [](sorvex::Session& s, Bytes& out) {
         std::error_code ec;
         s.Open(Bytes(50, std::byte{'#'}), out, ec);
         return ec;
     },
     errc::bad_start_marker, true},
    {"open of a header alone",
     [](sorvex::Session& s, Bytes& out) {
         // The first byte is the right marker, so the package gets past that check and is refused
         // for its length.
         const Bytes header{std::byte{'$'}, std::byte{2}, std::byte{0}, std::byte{0}, std::byte{8}};
         std::error_code ec;
         s.Open(header, out, ec);
         return ec;
     },
     errc::package_too_short, true},
    {"public key of a short request",
     [](sorvex::Session&, Bytes&) {
         std::error_code ec;
         sorvex::PublicKeyFromRequest(Bytes(133), ec);
         return ec;
     },
     errc::package_too_short, true},
    {"seal on a moved-from Session",
     [](sorvex::Session& s, Bytes& out) {
         // The handle now belongs to taken, which destroys it when the lambda ends, and s is left
         // with a null one. Seal reports that as an invalid parameter, whereas the KeyPair row
         // below gets null_session for the same state.
         sorvex::Session taken(std::move(s));
         std::error_code ec;
         s.Seal(Bytes(4), out, ec);
         return ec;
     },
     errc::invalid_param, true},
    {"key pair of a moved-from Session",
     [](sorvex::Session& s, Bytes&) {
         sorvex::Session taken(std::move(s));
         std::error_code ec;
         s.KeyPair(ec);
         return ec;
     },
     errc::null_session, true},
    {"server reception with a server key id not installed",
     [](sorvex::Session& s, Bytes& out) {
         sorvex::SetUserType(sorvex::UserType::Client);
         sorvex::Session sender;
         // Building must happen in the client role, where a key id of 10 is accepted although no
         // server key is installed under it. Only the server role, set next, looks the id up and
         // refuses.
         const Bytes request = sender.BuildRequest(kKeyId + 1, kKey, kKey, Bytes(3));
         sorvex::SetUserType(sorvex::UserType::Server);
         std::error_code ec;
         s.Open(request, out, ec);
         return ec;
     },
     errc::no_server_key, true},
};

TEST_P(CppCalls, GiveTheirCode) {
    // Large enough that rows passing the whole buffer clear the wrapper's size checks, so the code
    // they see is the export's.
    Bytes out(2000, std::byte{0xEE});
    const Bytes before = out;
    const std::error_code ec = GetParam().Run(Client, out);
    EXPECT_EQ(ec, GetParam().Want) << ec.message();
    if (GetParam().OutUntouched) {
        EXPECT_EQ(out, before);
    }
}

// GoogleTest allows only letters, digits and underscores in test names, so each other character
// becomes an underscore: "seal of nothing" turns into seal_of_nothing. Two rows must not end up
// with the same name, since names have to be unique. The cast matters because isalnum is undefined
// for negative char values.
std::string CallName(const ::testing::TestParamInfo<Call>& call) {
    std::string name;
    for (const char* p = call.param.Name; *p != '\0'; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, CppCalls, ::testing::ValuesIn(kCalls), CallName);

// ---- ownership -------------------------------------------------------------

TEST(CppSession, MovesOwnershipAndDestroysOnce) {
    sorvex::Library lib(0);
    sorvex::Session a;
    const Sorvex_Session handle = a.Get();
    ASSERT_NE(handle, nullptr);

    sorvex::Session b(std::move(a));
    // A null handle in the moved-from Session is what keeps its destructor from destroying the one
    // b now owns.
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), handle);

    sorvex::Session c;
    c = std::move(b); // c's own Session is destroyed, b's taken over
    EXPECT_EQ(c.Get(), handle);
    EXPECT_EQ(b.Get(), nullptr);

    // Release() gives the handle up without destroying it, so the one created for a is still alive
    // after its third change of owner.
    sorvex::Session adopted(c.Release());
    EXPECT_EQ(c.Get(), nullptr);
    EXPECT_EQ(adopted.Get(), handle);
    // Reset() destroys the handle at once and leaves nothing for the destructor to destroy again.
    adopted.Reset();
    EXPECT_FALSE(adopted);

    std::error_code ec;
    sorvex::Session noThrow(ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(noThrow);
}

TEST(CppLibrary, GuardEndsTheLibraryAndAMovedFromGuardDoesNot) {
    std::error_code ec;
    {
        // The optional lets the test end this guard's life at a chosen point, while the guard it
        // was moved into still lives.
        std::optional<sorvex::Library> first(std::in_place, std::uint8_t{2});
        EXPECT_TRUE(*first);
        sorvex::Library moved(std::move(*first));
        EXPECT_FALSE(*first);
        first.reset(); // the moved-from guard goes and must leave the library as it is
        (void)sorvex::GenerateSessionKey(ec);
        EXPECT_FALSE(ec);
    }
    (void)sorvex::GenerateSessionKey(ec);
    // Session keys need a running library, so this failure shows that the second guard ended it
    // when the block closed.
    EXPECT_EQ(ec, errc::random);

    // The library starts again after having ended, and the code left in ec by the call before is
    // cleared on success.
    sorvex::Library failedNever(0, ec);
    EXPECT_FALSE(ec);
    EXPECT_TRUE(failedNever);
}

TEST(CppLibrary, KeyPairsNeedTheLibraryAndThrowOtherwise) {
    try {
        (void)sorvex::GenerateKeyPair();
        ADD_FAILURE() << "a key pair without the library";
    } catch (const std::system_error& e) {
        // Key pair generation fails at seeding, so its code differs from the errc::random that a
        // session key gives in the same situation.
        EXPECT_EQ(e.code(), errc::drbg_seed);
    }
    sorvex::Library lib;
    const sorvex::KeyPair pair = sorvex::GenerateKeyPair();
    EXPECT_EQ(pair.PublicKey.size(), sorvex::kPublicKeySize);
    EXPECT_GT(pair.PrivateKey.size(), 0u);
    // The private key's length is checked as a range, whereas the public key must have its exact
    // size.
    EXPECT_LE(pair.PrivateKey.size(), 122u);
}

// The span in use: the argument types hosts pass, in C++17 and C++20 alike.
TEST(CppSpan, TakesVectorsArraysAndPointers) {
    Bytes v(5, std::byte{1});
    const Bytes cv(6);
    std::array<std::byte, 7> a{};
    std::byte c[8] = {};
    // Each element is a different conversion to ConstBytes, and the sizes below match by position:
    // the fifth views just 2 of the 5 bytes in v, the last goes through a MutableBytes.
    const sorvex::ConstBytes spans[] = {v, cv, a, c, sorvex::ConstBytes(v.data(), 2), sorvex::MutableBytes(v)};
    const std::size_t sizes[] = {5, 6, 7, 8, 2, 5};
    for (std::size_t i = 0; i < std::size(spans); ++i) EXPECT_EQ(spans[i].size(), sizes[i]);
    const sorvex::MutableBytes m(a);
    // Dropping the first 2 of 7 bytes leaves 5.
    EXPECT_EQ(m.subspan(2).size(), 5u);
    // Sub-spans are views and not copies, so this one starts at the array's own first byte.
    EXPECT_EQ(m.first(3).data(), a.data());
}

} // namespace
