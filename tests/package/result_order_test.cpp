// SPDX-License-Identifier: Apache-2.0
// The order in which each package export checks its conditions: when
// several fail at once the first decides, and a refusal writes nothing.
#include "package/package_test_support.h"

#include <gtest/gtest.h>

namespace sorvex_impl::test {
namespace {

namespace fx = fixtures;

// One finished call: got holds the code the export returned, so the call has already run by the
// time a Case exists.
struct Case {
    const char* what;
    std::uint32_t got;
    std::uint32_t want;
};

// A braced list evaluates its elements from left to right, so all the calls of a list have run, in
// the order written, before the first comparison. Checks on shared buffers placed after
// ExpectCodes therefore cover the whole list. EXPECT_EQ keeps going after a mismatch, so one wrong
// row does not hide the next.
void ExpectCodes(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Takes the bytes by value, so the fixture stays as it was and calls can be nested:
// With(With(request, 5, 2), 6, 9) changes two bytes of one copy. at() throws when the offset is
// past the end, which fails the test instead of writing outside the vector.
ByteVector With(ByteVector bytes, std::size_t offset, std::uint8_t value) {
    bytes.at(offset) = value;
    return bytes;
}

// A public key DER that does not parse (its first byte is no SEQUENCE).
PublicKeyBytes UnparsableKey() {
    PublicKeyBytes key = fx::kClientPublicKeyDer;
    // The size stays at 91 bytes, so nothing but the parse can object to this key.
    key[0] = 0x31;
    return key;
}

// A public key that parses but is not a P-256 key: the generator of
// secp256k1 as SubjectPublicKeyInfo, its three lengths in the long form so
// that it fills the 91 bytes the interface passes.
PublicKeyBytes OtherCurveKey() {
    // The lengths add up as 0x10 = 16 bytes for the two object identifiers, 0x42 = 66 for the bit
    // string (one zero byte, the 04 point prefix and 64 coordinate bytes) and 0x58 = 88 for the
    // outer sequence: (3 + 16) + (3 + 66) = 88, and 3 more bytes for the outer header make 91.
    // Short-form lengths would give 88 bytes in all.
    const ByteVector der = FromHex(
        "30815830811006072a8648ce3d020106052b8104000a0381420004"
        "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
        "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
    PublicKeyBytes key{};
    EXPECT_EQ(der.size(), key.size());
    std::copy(der.begin(), der.end(), key.begin());
    return key;
}

// The request fixture with its sender public key replaced.
ByteVector RequestWithSender(const PublicKeyBytes& key) {
    ByteVector p = Vec(fx::kRequest300);
    // Without an extension the sender key starts at offset 43 and ends at 43 + 91 = 134, the end
    // of the fixed part. The tag is left as it was, so the result suits cases that are refused
    // before the tag is compared.
    std::copy(key.begin(), key.end(), p.begin() + 43);
    return p;
}

TEST(ResultOrder, EncECDHDataPackage) {
    auto session = FixtureDataSession();
    Sorvex_Session s = session.get();
    // As long as the longest length that is passed with real input; the 2^32 - 1 row claims more
    // than is there and has to be refused before any data is read.
    const ByteVector data(5000, 0x5A);
    HeapBytes out(data.size() + SORVEX_DATA_OVERHEAD, kSentinel);
    std::uint32_t length = kUntouchedLength;
    // The session is a parameter, not a capture, so that a row can pass null for it.
    auto seal = [&](Sorvex_Session on, const std::uint8_t* d, std::uint32_t n, std::uint8_t* o, std::uint32_t* l) {
        return Sorvex_EncECDHDataPackage(on, d, n, o, l);
    };
    // Rows with two faults fix the order: null data with 5000 bytes has to report the null
    // pointer, not the length. 1201 is the first length refused as too long. In the last row,
    // adding the overhead in 32 bits would wrap round to a small number, so a limit tested on that
    // sum would let it through.
    ExpectCodes({
        {"null session before the length check", seal(nullptr, data.data(), 5000, out.data(), &length),
         Sorvex_ErrInvalidParam},
        {"null session, no data", seal(nullptr, data.data(), 0, out.data(), &length), Sorvex_ErrInvalidParam},
        {"null data", seal(s, nullptr, 5, out.data(), &length), Sorvex_ErrInvalidParam},
        {"null package", seal(s, data.data(), 5, nullptr, &length), Sorvex_ErrInvalidParam},
        {"null length", seal(s, data.data(), 5, out.data(), nullptr), Sorvex_ErrInvalidParam},
        {"null data with a long length", seal(s, nullptr, 5000, out.data(), &length), Sorvex_ErrInvalidParam},
        {"no data", seal(s, data.data(), 0, out.data(), &length), Sorvex_ErrInvalidParam},
        {"1201 bytes", seal(s, data.data(), 1201, out.data(), &length), Sorvex_ErrDataTooLong},
        {"5000 bytes", seal(s, data.data(), 5000, out.data(), &length), Sorvex_ErrDataTooLong},
        {"2^32 - 1 bytes", seal(s, data.data(), 0xFFFFFFFFu, out.data(), &length), Sorvex_ErrDataTooLong},
    });
    // One look at the buffer and the length after the list is enough: a write by any of the ten
    // refused calls would still show here.
    EXPECT_TRUE(out.AllEqual(kSentinel));
    EXPECT_EQ(length, kUntouchedLength);
    // No refusal used up a sequence number: the first package that succeeds
    // is still the fixture with sequence 2.
    EXPECT_EQ(ToHex(Seal(s, Vec(fx::kDataPayload1200))), ToHex(fx::kData1200));
}

TEST(ResultOrder, DecECDHPackageCommonChecks) {
    auto session = FixtureDataSession();
    Sorvex_Session s = session.get();
    const ByteVector hello = Vec(fx::kDataHello);
    // Small is enough, since each call that gets this buffer is refused before it writes.
    std::uint8_t out[8];
    std::uint32_t length = kUntouchedLength;
    // A wrong start marker on an otherwise whole package. It serves as the second fault beside the
    // null session and again as a row of the table below.
    const ByteVector hash = With(hello, 0, '#');
    ExpectCodes({
        {"null session with a bad marker", Sorvex_DecECDHPackage(nullptr, hash.data(), 48, out, &length),
         Sorvex_ErrInvalidParam},
        {"null package", Sorvex_DecECDHPackage(s, nullptr, 48, out, &length), Sorvex_ErrInvalidParam},
        {"null out", Sorvex_DecECDHPackage(s, hello.data(), 48, nullptr, &length), Sorvex_ErrInvalidParam},
        {"null length", Sorvex_DecECDHPackage(s, hello.data(), 48, out, nullptr), Sorvex_ErrInvalidParam},
    });
    EXPECT_EQ(length, kUntouchedLength);

    struct Row {
        const char* what;
        ByteVector package;
        std::uint32_t want;
    };
    // The marker is tested once two bytes are there: '#' alone is too short, '#' and 2 is a bad
    // marker even though the header is incomplete. Byte 2 is the extension length, so {'$', 2, 9,
    // 0, 0, 0} announces 9 bytes and brings 3. An unknown type gives Sorvex_Ok although the tag
    // was not renewed for the changed byte. The 133-byte prefix is one byte less than the fixed
    // part of a request.
    const Row rows[] = {
        {"no bytes", {}, Sorvex_ErrPackageTooShort},
        {"one byte: too short for the marker test", {'#'}, Sorvex_ErrPackageTooShort},
        {"two bytes, bad marker", {'#', 2}, Sorvex_ErrBadStartMarker},
        {"bad marker before the length", {'#', 2, 0}, Sorvex_ErrBadStartMarker},
        {"bad marker on a whole package", hash, Sorvex_ErrBadStartMarker},
        {"marker and type only", {'$', 2}, Sorvex_ErrPackageTooShort},
        {"extension longer than the input", {'$', 2, 9, 0, 0, 0}, Sorvex_ErrPackageTooShort},
        {"unknown type 3", With(hello, 1, 3), Sorvex_Ok},
        {"unknown type 0", With(hello, 1, 0), Sorvex_Ok},
        {"data: tag mismatch", BadTag(hello), Sorvex_ErrTagMismatch},
        {"133-byte prefix of a request", ByteVector(fx::kRequest300.begin(), fx::kRequest300.begin() + 133),
         Sorvex_ErrPackageTooShort},
    };
    for (const Row& row : rows) {
        const Received r = Receive(s, row.package);
        EXPECT_EQ(r.Code, row.want) << row.what;
        // This holds for the two Sorvex_Ok rows as well: an unknown type is passed over without
        // output, so a caller cannot take Sorvex_Ok alone as a sign that data arrived.
        EXPECT_TRUE(r.Untouched()) << row.what;
    }
}

TEST(ResultOrder, DecECDHPackageDataTagBeforeReplay) {
    auto session = FixtureDataSession();
    const ByteVector hello = Vec(fx::kDataHello);
    // The first reception records the sequence number. Without it neither of the following calls
    // would meet a replay, hence ASSERT.
    ASSERT_EQ(Receive(session.get(), hello).Code, Sorvex_Ok);
    // A replay with a broken tag is a forgery first.
    EXPECT_EQ(Receive(session.get(), BadTag(hello)).Code, Sorvex_ErrTagMismatch);
    // The same bytes with the good tag do reach the replay check, which shows that the mismatch
    // above hid a replay and that the forged copy changed nothing about it.
    EXPECT_EQ(Receive(session.get(), hello).Code, Sorvex_ErrReplayedPackage);
}

TEST(ResultOrder, DecECDHPackageServerReception) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    const ByteVector request = Vec(fx::kRequest300);
    struct Row {
        const char* what;
        ByteVector package;
        std::uint32_t want;
    };
    // Most rows carry a later fault too, so the code shows which check ran first. The order that
    // results is format marker (offset 5), key id (offset 6), sender key, tag. A sender key that
    // does not parse gives ErrKeyParse; one that parses but lies on another curve fails in the
    // derivation with ErrEcdh. The whole request has 134 + 300 + 32 = 466 bytes, so 465 are too
    // short.
    const Row rows[] = {
        {"format marker 2, also with an unknown key id", With(With(request, 5, 2), 6, 9),
         Sorvex_ErrBadFormatMarker},
        {"format marker 0", With(request, 5, 0), Sorvex_ErrBadFormatMarker},
        {"unknown key id before the tag", BadTag(With(request, 6, 9)), Sorvex_ErrNoServerKey},
        {"unparsable sender key before the tag", BadTag(RequestWithSender(UnparsableKey())),
         Sorvex_ErrKeyParse},
        {"sender key on another curve before the tag", BadTag(RequestWithSender(OtherCurveKey())),
         Sorvex_ErrEcdh},
        {"tag mismatch", BadTag(request), Sorvex_ErrTagMismatch},
        {"one byte short", ByteVector(request.begin(), request.end() - 1), Sorvex_ErrPackageTooShort},
        {"whole request", request, Sorvex_Ok},
    };
    for (const Row& row : rows) {
        // A new session for each row keeps one reception from influencing the next.
        auto session = NewSession();
        const Received r = Receive(session.get(), row.package);
        EXPECT_EQ(r.Code, row.want) << row.what;
        // The successful row is left out because it does write its payload.
        if (row.want != Sorvex_Ok) EXPECT_TRUE(r.Untouched()) << row.what;
    }
}

TEST(ResultOrder, DecECDHPackageClientReception) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    const ByteVector update = Vec(fx::kRequestUpdate);
    struct Row {
        const char* what;
        ByteVector package;
        std::uint32_t want;
    };
    // No own key pair yet: the own private key (all zero) does not parse,
    // and that is found before the tag is looked at.
    const Row withoutOwnKey[] = {
        {"format marker 2 before the derivation", With(update, 5, 2), Sorvex_ErrBadFormatMarker},
        {"own key does not parse", BadTag(update), Sorvex_ErrKeyParse},
    };
    // Both packages would fail later on for other reasons or not at all with a key pair installed;
    // the second one returns in the table below with a different result.
    for (const Row& row : withoutOwnKey) {
        auto session = NewSession();
        EXPECT_EQ(Receive(session.get(), row.package).Code, row.want) << row.what;
    }
    // From here the derivation can succeed. BadTag(update), which gave ErrKeyParse a moment ago,
    // now gets as far as the tag and gives ErrTagMismatch.
    InstallOwnKeyPair(FixtureClientKeyPair());
    // The row with key id 200 carries a broken tag as well: on a server an id that is not
    // installed would end in ErrNoServerKey before the tag, so ErrTagMismatch proves that no
    // lookup took place.
    const Row rows[] = {
        {"format marker 2", With(update, 5, 2), Sorvex_ErrBadFormatMarker},
        {"unparsable sender key", BadTag(RequestWithSender(UnparsableKey())), Sorvex_ErrKeyParse},
        {"tag mismatch", BadTag(update), Sorvex_ErrTagMismatch},
        {"the key id is not looked up by a client", With(BadTag(update), 6, 200), Sorvex_ErrTagMismatch},
        {"whole answer", update, Sorvex_Ok},
    };
    for (const Row& row : rows) {
        auto session = NewSession();
        EXPECT_EQ(Receive(session.get(), row.package).Code, row.want) << row.what;
    }
}

TEST(ResultOrder, DecECDHPackageRequestInAnotherRole) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    // Set after the server start, so the key is installed and the role is what differs from the
    // reception test above, where the same request is decoded.
    Sorvex_SetUserType(2);
    auto session = NewSession();
    const Received r = Receive(session.get(), Vec(fx::kRequest300));
    EXPECT_EQ(r.Code, Sorvex_Ok);
    EXPECT_TRUE(r.Untouched());
    // Sorvex_Ok with untouched output and no keys in the session means the request was passed
    // over, not decoded. Callers have to look at the output length to tell the two apart.
    EXPECT_TRUE(HoldsNoKeys(session.get()));
}

TEST(ResultOrder, EncECDHReqPackage) {
    InstallOwnKeyPair(FixtureClientKeyPair());
    auto session = NewSession();
    Sorvex_Session s = session.get();
    const ByteVector payload(2000, 0x3C);
    const std::uint8_t* m = fx::kMasterKey.data();
    const std::uint8_t* k = fx::kSessionKey.data();
    HeapBytes out(payload.size() + SORVEX_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = kUntouchedLength;
    // Each argument can be replaced on its own, which lets a row combine one null pointer with a
    // bad key id or length. The payload length is 16 bits wide, unlike the 32 bits of a data
    // package.
    auto build = [&](Sorvex_Session on, std::uint8_t keyId, const std::uint8_t* master, const std::uint8_t* key,
                     const std::uint8_t* p, std::uint16_t n, std::uint8_t* o, std::uint32_t* l) {
        return Sorvex_EncECDHReqPackage(on, keyId, master, key, p, n, o, l);
    };
    const std::uint8_t* p = payload.data();
    std::uint8_t* o = out.data();

    // Client role: the key id is never looked up.
    ExpectCodes({
        {"null session with a long payload", build(nullptr, 9, m, k, p, 2000, o, &length), Sorvex_ErrInvalidParam},
        {"null master key", build(s, 5, nullptr, k, p, 5, o, &length), Sorvex_ErrInvalidParam},
        {"null session key", build(s, 5, m, nullptr, p, 5, o, &length), Sorvex_ErrInvalidParam},
        {"null out", build(s, 5, m, k, p, 5, nullptr, &length), Sorvex_ErrInvalidParam},
        {"null length", build(s, 5, m, k, p, 5, o, nullptr), Sorvex_ErrInvalidParam},
        {"absent payload with a length", build(s, 5, m, k, nullptr, 5, o, &length), Sorvex_ErrInvalidParam},
        {"absent payload with a long length", build(s, 5, m, k, nullptr, 2000, o, &length), Sorvex_ErrInvalidParam},
        {"1153 bytes", build(s, 5, m, k, p, 1153, o, &length), Sorvex_ErrDataTooLong},
        {"2000 bytes, unknown key id", build(s, 9, m, k, p, 2000, o, &length), Sorvex_ErrDataTooLong},
    });
    EXPECT_TRUE(out.AllEqual(kSentinel));
    EXPECT_EQ(length, kUntouchedLength);
    // The keys were passed in as arguments, and a refused call must not leave them behind in the
    // session.
    EXPECT_TRUE(HoldsNoKeys(s));

    EXPECT_EQ(build(s, 9, m, k, p, 1152, o, &length), Sorvex_Ok) << "client role, key id 9 not installed";
    EXPECT_EQ(length, 1152u + SORVEX_REQUEST_OVERHEAD);

    // Server role: the key id is looked up first.
    InstallServerKeyPair(fx::kRequestKeyId, FixtureServerKeyPair());
    // A second id above 127, used below to see that the id byte survives where a signed 8-bit
    // value would turn negative.
    InstallServerKeyPair(200, FixtureServerKeyPair());
    Sorvex_SetUserType(1);
    // The first session has been through a successful build, so the check for absent keys needs a
    // new one. The buffer and the length are renewed for the same reason.
    auto fresh = NewSession();
    HeapBytes out2(payload.size() + SORVEX_REQUEST_OVERHEAD, kSentinel);
    length = kUntouchedLength;
    // The rows pass o, so it has to point to the new buffer before the list is evaluated.
    o = out2.data();
    // The second row uses the same key id 9 and 2000 bytes that gave ErrDataTooLong in the client
    // role; here the lookup comes first and gives ErrNoServerKey.
    ExpectCodes({
        {"server: null session with an unknown key id", build(nullptr, 9, m, k, p, 2000, o, &length),
         Sorvex_ErrInvalidParam},
        {"server: unknown key id before the length", build(fresh.get(), 9, m, k, p, 2000, o, &length),
         Sorvex_ErrNoServerKey},
        {"server: 1153 bytes", build(fresh.get(), 5, m, k, p, 1153, o, &length), Sorvex_ErrDataTooLong},
    });
    EXPECT_TRUE(out2.AllEqual(kSentinel));
    EXPECT_EQ(length, kUntouchedLength);
    EXPECT_TRUE(HoldsNoKeys(fresh.get()));
    EXPECT_EQ(build(fresh.get(), 5, m, k, p, 1152, o, &length), Sorvex_Ok);
    EXPECT_EQ(length, 1152u + SORVEX_REQUEST_OVERHEAD);
    // Also shows that a session that has built one request can build another, with a different key
    // id.
    EXPECT_EQ(build(fresh.get(), 200, m, k, p, 1, o, &length), Sorvex_Ok) << "key id 200";
    // 200 is 0xC8, and without an extension the key id stands at offset 6.
    EXPECT_EQ(o[6], 0xC8);

    // Another role: nothing is built, whatever else is wrong.
    Sorvex_SetUserType(2);
    auto third = NewSession();
    HeapBytes out3(payload.size() + SORVEX_REQUEST_OVERHEAD, kSentinel);
    length = kUntouchedLength;
    // Unknown key id and excessive length together still give Sorvex_Ok, because the role is
    // decided before either is looked at.
    EXPECT_EQ(build(third.get(), 9, m, k, p, 2000, out3.data(), &length), Sorvex_Ok);
    EXPECT_TRUE(out3.AllEqual(kSentinel));
    EXPECT_EQ(length, kUntouchedLength);
    EXPECT_TRUE(HoldsNoKeys(third.get()));
}

TEST(ResultOrder, GetPublicKeyFromReq) {
    const ByteVector request = Vec(fx::kRequest300);
    // Tag not recomputed: only the layout matters here.
    const ByteVector extended = InsertExtension(request, {0xE0, 0xE1, 0xE2, 0xE3});
    struct Row {
        const char* what;
        ByteVector package;
        std::size_t length;
        std::uint32_t want;
        std::uint8_t keyIdOffset;
    };
    // The shortest accepted input is 134 + E bytes: 134 for E = 0, 138 for E = 4, and for E = 255
    // it is 389, so 388 is one short. The row with 133 bytes and marker 2 shows that the length is
    // judged before the marker. Payload and tag are not needed, since 134 bytes of a longer
    // request succeed.
    const Row rows[] = {
        {"no bytes", request, 0, Sorvex_ErrPackageTooShort, 0},
        {"133 bytes", request, 133, Sorvex_ErrPackageTooShort, 0},
        {"133 bytes with format marker 2", With(request, 5, 2), 133, Sorvex_ErrPackageTooShort, 0},
        {"134 bytes: the fixed part is enough", request, 134, Sorvex_Ok, 6},
        {"whole request", request, request.size(), Sorvex_Ok, 6},
        {"format marker 2", With(request, 5, 2), request.size(), Sorvex_ErrBadFormatMarker, 0},
        {"E = 4, 137 bytes", extended, 137, Sorvex_ErrPackageTooShort, 0},
        {"E = 4, 138 bytes", extended, 138, Sorvex_Ok, 10},
        {"E = 4, format marker at 9", With(extended, 9, 2), extended.size(), Sorvex_ErrBadFormatMarker, 0},
        {"E = 255 and 388 bytes", With(request, 2, 255), 388, Sorvex_ErrPackageTooShort, 0},
    };
    for (const Row& row : rows) {
        // Copies just the first row.length bytes, so the call is not handed the rest of the
        // fixture behind the declared end.
        HeapBytes in(row.package.data(), row.length);
        // A start value that can be told from a written key id, as the sentinel does for the key.
        std::uint8_t keyId = 0xEE;
        PublicKeyBytes key{};
        key.fill(kSentinel);
        EXPECT_EQ(Sorvex_GetPublicKeyFromReq(in.data(), static_cast<std::uint32_t>(row.length), &keyId, key.data()),
                  row.want)
            << row.what;
        if (row.want == Sorvex_Ok) {
            // Turns the key id offset back into the extension length: 10 - 6 = 4, so the key is
            // expected at 43 + 4 = 47. Refused rows have offset 0, for which the unsigned
            // subtraction would wrap, so this stays inside the success branch.
            const std::size_t e = row.keyIdOffset - 6u;
            EXPECT_EQ(keyId, row.package[row.keyIdOffset]) << row.what;
            EXPECT_TRUE(std::equal(key.begin(), key.end(), row.package.begin() + 43 + e)) << row.what;
        } else {
            EXPECT_EQ(keyId, 0xEE) << row.what;
            EXPECT_EQ(key[0], kSentinel) << row.what;
        }
    }
    std::uint8_t keyId = 0;
    PublicKeyBytes key{};
    ExpectCodes({
        {"null package", Sorvex_GetPublicKeyFromReq(nullptr, 466, &keyId, key.data()), Sorvex_ErrInvalidParam},
        {"null key id", Sorvex_GetPublicKeyFromReq(request.data(), 466, nullptr, key.data()),
         Sorvex_ErrInvalidParam},
        {"null key", Sorvex_GetPublicKeyFromReq(request.data(), 466, &keyId, nullptr), Sorvex_ErrInvalidParam},
    });
}

TEST(ResultOrder, SrvDecECDHReqPackage) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto session = NewSession();
    auto verifying = NewSession();
    // This session takes the session key as tag key, which makes the session key buffer a required
    // argument.
    ASSERT_EQ(Sorvex_EnableVerifyUseSessionKey(verifying.get()), Sorvex_Ok);
    Sorvex_Session s = session.get();
    std::vector<std::uint8_t> out(300);
    std::uint32_t length = kUntouchedLength;
    KeyBytes master{}, key{};
    PublicKeyBytes peer{};
    // The package is passed as a pointer so that a row can leave it out. The 300 is the payload
    // length, not the 466 bytes of the package; the successful call at the end reports the same
    // 300.
    auto dec = [&](Sorvex_Session on, const ByteVector* package, std::uint8_t* o, std::uint32_t* l,
                   std::uint8_t* mk, std::uint8_t* sk, std::uint8_t* pk) {
        return Sorvex_SrvDecECDHReqPackage(on, package ? package->data() : nullptr, 300, o, l, mk, sk, pk);
    };
    const ByteVector request = Vec(fx::kRequest300);
    const ByteVector marker2 = With(request, 5, 2);
    const ByteVector unknownId = BadTag(With(request, 6, 9));
    const ByteVector unparsable = BadTag(RequestWithSender(UnparsableKey()));
    const ByteVector otherCurve = BadTag(RequestWithSender(OtherCurveKey()));
    const ByteVector badTag = BadTag(request);
    std::uint8_t* o = out.data();
    // A null session has a code of its own here, ErrNullSession, and it wins over a null package;
    // the other null arguments give ErrInvalidParam. After them the order is the one of a server
    // reception: format marker, key id, sender key, tag.
    ExpectCodes({
        {"null session and null package", dec(nullptr, nullptr, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrNullSession},
        {"null session", dec(nullptr, &request, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrNullSession},
        {"null package", dec(s, nullptr, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrInvalidParam},
        {"null out", dec(s, &request, nullptr, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrInvalidParam},
        {"null length", dec(s, &request, o, nullptr, master.data(), key.data(), peer.data()),
         Sorvex_ErrInvalidParam},
        {"null master key", dec(s, &request, o, &length, nullptr, key.data(), peer.data()), Sorvex_ErrInvalidParam},
        {"null peer key", dec(s, &request, o, &length, master.data(), key.data(), nullptr), Sorvex_ErrInvalidParam},
        {"null session key where it is the tag key",
         dec(verifying.get(), &request, o, &length, master.data(), nullptr, peer.data()), Sorvex_ErrInvalidParam},
        {"format marker 2", dec(s, &marker2, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrBadFormatMarker},
        {"unknown key id before the tag", dec(s, &unknownId, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrNoServerKey},
        {"unparsable sender key", dec(s, &unparsable, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrKeyParse},
        {"sender key on another curve", dec(s, &otherCurve, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrEcdh},
        {"tag mismatch", dec(s, &badTag, o, &length, master.data(), key.data(), peer.data()),
         Sorvex_ErrTagMismatch},
    });
    EXPECT_EQ(length, kUntouchedLength);
    // The list includes a tag mismatch, found after the key derivation, so this also shows that no
    // session key is handed out for a package whose tag fails.
    EXPECT_EQ(key, KeyBytes{});

    // The arguments come first on every profile, the one that the export
    // then refuses to run included.
    for (const std::uint32_t profile : {SORVEX_PROFILE_BASE, SORVEX_PROFILE_OFFER, SORVEX_PROFILE_REQUIRE}) {
        auto chosen = NewSession();
        // Needed for the expected refusal: without it a null session key buffer is accepted, as
        // the last call of this test shows.
        ASSERT_EQ(Sorvex_EnableVerifyUseSessionKey(chosen.get()), Sorvex_Ok);
        ASSERT_EQ(Sorvex_SetSessionProfile(chosen.get(), profile), Sorvex_Ok);
        EXPECT_EQ(dec(chosen.get(), &request, o, &length, master.data(), nullptr, peer.data()), Sorvex_ErrInvalidParam)
            << "profile " << profile;
    }

    // A session key buffer is needed only when it is the tag key; the export
    // runs in any role.
    Sorvex_SetUserType(0);
    auto other = NewSession();
    EXPECT_EQ(dec(other.get(), &request, o, &length, master.data(), nullptr, peer.data()), Sorvex_Ok);
    EXPECT_EQ(length, 300u);
    EXPECT_EQ(master, fx::kMasterKey);
}

TEST(ResultOrder, UpdateECDHReqPackage) {
    StartFixtureServer(0, {fx::kRequestKeyId});
    auto session = NewSession();
    Sorvex_Session s = session.get();
    // An update carries no payload, so the overhead is the whole package.
    HeapBytes out(SORVEX_REQUEST_OVERHEAD, kSentinel);
    std::uint32_t length = kUntouchedLength;
    const std::uint8_t* client = fx::kClientPublicKeyDer.data();
    const PublicKeyBytes unparsable = UnparsableKey();
    const PublicKeyBytes otherCurve = OtherCurveKey();
    auto update = [&](Sorvex_Session on, std::uint8_t keyId, const std::uint8_t* peer, std::uint8_t* o,
                      std::uint32_t* l) { return Sorvex_UpdateECDHReqPackage(on, keyId, peer, o, l); };
    std::uint8_t* o = out.data();
    // In the last row the session has not received a request, so there is nothing to answer: the
    // call returns Sorvex_Ok before it looks the key id up, and writes nothing.
    ExpectCodes({
        {"null session", update(nullptr, 5, client, o, &length), Sorvex_ErrInvalidParam},
        {"null peer key", update(s, 5, nullptr, o, &length), Sorvex_ErrInvalidParam},
        {"null out", update(s, 5, client, nullptr, &length), Sorvex_ErrInvalidParam},
        {"null length", update(s, 5, client, o, nullptr), Sorvex_ErrInvalidParam},
        {"no request received yet, unknown key id", update(s, 9, client, o, &length), Sorvex_Ok},
    });
    // The received request is what lets the later calls get past that early return.
    ASSERT_EQ(Receive(s, Vec(fx::kRequest300)).Code, Sorvex_Ok);
    // The first row also has a peer key that does not parse, so its code shows that the lookup
    // precedes the derivation.
    ExpectCodes({
        {"unknown key id before the derivation", update(s, 9, unparsable.data(), o, &length),
         Sorvex_ErrNoServerKey},
        {"unparsable peer key", update(s, 5, unparsable.data(), o, &length), Sorvex_ErrKeyParse},
        {"peer key on another curve", update(s, 5, otherCurve.data(), o, &length), Sorvex_ErrEcdh},
    });
    // Covers both lists, including the call that returned Sorvex_Ok before any request had
    // arrived.
    EXPECT_TRUE(out.AllEqual(kSentinel));
    EXPECT_EQ(length, kUntouchedLength);

    Sorvex_SetUserType(2);
    EXPECT_EQ(update(s, 5, client, o, &length), Sorvex_Ok) << "another role";
    EXPECT_TRUE(out.AllEqual(kSentinel));
    EXPECT_EQ(length, kUntouchedLength);

    Sorvex_SetUserType(1);
    // The same arguments that did nothing in role 2 now build the package, so neither the refusals
    // nor the skipped call used up the received request.
    EXPECT_EQ(update(s, 5, client, o, &length), Sorvex_Ok);
    EXPECT_EQ(length, SORVEX_REQUEST_OVERHEAD);

    // The client role derives with the own key pair: none installed yet.
    Sorvex_SetUserType(0);
    HeapBytes out2(SORVEX_REQUEST_OVERHEAD, kSentinel);
    length = kUntouchedLength;
    // The peer key is a good one here; what fails to parse is the missing own key.
    EXPECT_EQ(update(s, 5, fx::kServerPublicKeyDer.data(), out2.data(), &length), Sorvex_ErrKeyParse);
    EXPECT_TRUE(out2.AllEqual(kSentinel));
    InstallOwnKeyPair(FixtureClientKeyPair());
    // The same code as before but from the other key: the own pair is now installed and the peer
    // key is the broken one. A server would have stopped at key id 9 with ErrNoServerKey.
    EXPECT_EQ(update(s, 9, unparsable.data(), out2.data(), &length), Sorvex_ErrKeyParse)
        << "a client does not look the key id up";
    EXPECT_EQ(update(s, 9, fx::kServerPublicKeyDer.data(), out2.data(), &length), Sorvex_Ok);
    EXPECT_EQ(length, SORVEX_REQUEST_OVERHEAD);
}

} // namespace
} // namespace sorvex_impl::test
