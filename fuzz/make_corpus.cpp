// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus of every fuzz target: valid packages and keys from
// the fixture handshake (and variants the library never builds itself, such
// as extension bytes), each in the input layout of its target.
//
//   make_corpus <folder>    writes <folder>/<target>/<seed>
#include "fixtures/hardened_v2_answers.h"
#include "fixtures/known_answers.h"
#include "fuzz_support.h"
#include "package/frame.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

using namespace sorvex_impl;
using namespace sorvex_impl::fuzz;

namespace {

namespace fs = std::filesystem;

// One corpus file: Name becomes the file name inside the target's folder and Bytes its whole
// content. Names must differ within one target, because Write truncates an existing file and a
// later seed of the same name would replace the earlier one.
struct Seed {
    std::string Name;
    ByteVector Bytes;
};

// Copies a view into a vector that owns its bytes, so a seed stays valid after the viewed buffer
// is gone, as with the stack buffers in KeyInstall.
ByteVector Of(Bytes b) {
    return ByteVector(b.begin(), b.end());
}

// Callers pass single bytes as {f}, which becomes a one-byte vector, so a flags or selector byte
// can be put in front of a package in one expression.
ByteVector Concat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A received package with E extension bytes, tagged again with tagKey.
// fixedLength is the fixed part without extension (11 or 134).
ByteVector WithExtension(Bytes package, std::size_t fixedLength, std::uint8_t ext, const std::uint8_t* tagKey) {
    // The extension belongs between the length byte at index 2 and the two body length bytes. The
    // source must itself have no extension, since index 2 is overwritten and what follows is taken
    // as the rest of the header.
    ByteVector p(package.begin(), package.begin() + 3);
    p[2] = ext;
    for (std::uint8_t i = 0; i < ext; ++i) p.push_back(static_cast<std::uint8_t>(0xA0 + i));
    // The old tag is left out because it was computed over the package without its extension.
    p.insert(p.end(), package.begin() + 3, package.end() - kTagSize);
    // The tag function takes the fixed part and the body separately, so the split must move with
    // the extension: a request with 5 extension bytes has 134 + 5 = 139 fixed bytes, and its body
    // starts at p[139].
    const std::size_t fixed = fixedLength + ext;
    std::uint8_t tag[kTagSize];
    if (ComputePackageTag(tagKey, Bytes(p.data(), fixed), Bytes(p.data() + fixed, p.size() - fixed), tag) !=
        Sorvex_Ok)
        std::abort();
    p.insert(p.end(), tag, tag + kTagSize);
    return p;
}

// Every package behind every flags byte, named <package>-f<flags>.
std::vector<Seed> BehindFlags(const std::vector<Seed>& packages, std::initializer_list<std::uint8_t> flags) {
    std::vector<Seed> seeds;
    for (const Seed& package : packages)
        for (std::uint8_t f : flags) {
            // The suffix takes four characters and the terminator, for example "-fa9", and so fits
            // in 8 bytes.
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "-f%02x", f);
            // The flags byte goes first because the targets read it before they take the rest of
            // the input as the package.
            seeds.push_back({package.Name + suffix, Concat({{f}, package.Bytes})});
        }
    return seeds;
}

std::vector<Seed> ReceivedPackages() {
    // The variants with an extension are tagged with the fixture master key, so their tags verify
    // wherever the receiver checks with that key and fail where it checks with the session key.
    const std::uint8_t* master = fixtures::kMasterKey.data();
    // Besides whole packages, the list has a data package cut to 20 bytes, which keeps the 11-byte
    // header but not a full tag, and a bare header with type 3, which is neither data (2) nor
    // request (1).
    const std::vector<Seed> packages = {
        {"data-hello", Of(fixtures::kDataHello)},
        {"data-hello-session-key-tag", Of(fixtures::kDataHelloSessionKeyTag)},
        {"data-1200", Of(fixtures::kData1200)},
        {"data-hello-sequence3", Of(fixtures::kDataHelloSequence3)},
        {"data-hello-ext2", WithExtension(fixtures::kDataHello, kHeaderSize, 2, master)},
        {"data-hello-truncated", ByteVector(fixtures::kDataHello.begin(), fixtures::kDataHello.begin() + 20)},
        {"type3", ByteVector{0x24, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"request-update", Of(fixtures::kRequestUpdate)},
        {"request-300", Of(fixtures::kRequest300)},
        {"request-empty", Of(fixtures::kRequestEmpty)},
        {"request-300-ext5", WithExtension(fixtures::kRequest300, 134, 5, master)},
        {"request-update-ext3", WithExtension(fixtures::kRequestUpdate, 134, 3, master)},
        // The hardened profile's packages, version 1 and version 2.
        {"hardened-offer", Of(fixtures::kHardenedOfferRequest)},
        {"hardened-acceptance", Of(fixtures::kHardenedAcceptUpdate)},
        {"hardened-sealed", Of(fixtures::kHardenedDataClientHello)},
        {"hardened-v2-offer", Of(fixtures::kHardenedV2OfferRequest)},
        {"hardened-v2-acceptance", Of(fixtures::kHardenedV2AcceptUpdate)},
        {"hardened-v2-sentinel-update", Of(fixtures::kHardenedV2SentinelUpdate)},
        {"hardened-v2-sealed", Of(fixtures::kHardenedV2DataClientHello)},
    };
    // Fresh, after the handshake, session key tags, cache off, data first,
    // twice, and two window sizes.
    return BehindFlags(packages, {0x00, 0x01, 0x03, 0x05, 0x09, 0x0B, 0x11, 0x41, 0xA9});
}

std::vector<Seed> PublicKeyFromRequest() {
    // Without an extension the format marker is at index 5. The target expects a bad marker result
    // for a value other than 1 there. The tag need not be computed again, since this target reads
    // the fixed part only.
    ByteVector marker2 = Of(fixtures::kRequestEmpty);
    marker2[5] = 2;
    // The 133-byte seed is one byte short of the fixed part and so takes the "too short" branch,
    // while the variant with 4 extension bytes moves the key id from index 6 to 10 and the public
    // key from 43 to 47.
    return {
        {"request-300", Of(fixtures::kRequest300)},
        {"request-empty", Of(fixtures::kRequestEmpty)},
        {"request-update", Of(fixtures::kRequestUpdate)},
        {"request-empty-ext4", WithExtension(fixtures::kRequestEmpty, 134, 4, fixtures::kMasterKey.data())},
        {"request-133", ByteVector(fixtures::kRequestEmpty.begin(), fixtures::kRequestEmpty.begin() + 133)},
        {"format-marker-2", marker2},
    };
}

std::vector<Seed> ServerRequestToBuffers() {
    // In the flags below, 0x43 sets bits 0 and 1 and puts 2 in bits 5-6, which selects the master
    // key as the sessionKey content. 0x06 asks for session key verification without a sessionKey
    // buffer, which the target expects to be refused as an invalid parameter.
    const std::vector<Seed> packages = {
        {"request-300", Of(fixtures::kRequest300)},
        {"request-empty", Of(fixtures::kRequestEmpty)},
        {"request-300-ext5", WithExtension(fixtures::kRequest300, 134, 5, fixtures::kMasterKey.data())},
    };
    // New, after the handshake, reuse with the cache off, session key tags
    // with the master key in sessionKey, no sessionKey buffer.
    return BehindFlags(packages, {0x00, 0x01, 0x09, 0x19, 0x43, 0x04, 0x06, 0x21});
}

// Layout: id, public key length, private key length, then both keys. A length has one byte, so a
// key passed here must not exceed 255 bytes, or the stored length would no longer match the bytes
// that follow.
ByteVector KeyInput(std::uint8_t id, Bytes publicKey, Bytes privateKey) {
    return Concat({{id, static_cast<std::uint8_t>(publicKey.size()), static_cast<std::uint8_t>(privateKey.size())},
                   Of(publicKey), Of(privateKey)});
}

std::vector<Seed> KeyInstall() {
    std::uint8_t pub[SORVEX_KEY_DER_MAX], priv[SORVEX_KEY_DER_MAX];
    std::uint32_t pubLength = 0, privLength = 0;
    if (Sorvex_GeneratePublicAndPrivateKey(pub, &pubLength, priv, &privLength) != Sorvex_Ok) std::abort();
    // These views cover just the lengths the generator reported and point into the local arrays.
    // KeyInput copies the bytes before the function returns.
    const Bytes generatedPublic(pub, pubLength), generatedPrivate(priv, privLength);
    // Parentheses matter here: they give 129 bytes of value 0x30, where braces would give a vector
    // of two bytes.
    const ByteVector oversized(129, 0x30);
    return {
        {"client-pair", KeyInput(0x10, fixtures::kClientPublicKeyDer, fixtures::kClientPrivateKeyDer)},
        {"client-pair-minimal", KeyInput(0x11, fixtures::kClientPublicKeyDer, fixtures::kClientPrivateKeyDerMinimal)},
        {"server-pair-id5", KeyInput(kKeyIdRequest, fixtures::kServerPublicKeyDer, fixtures::kServerPrivateKeyDer)},
        {"server-pair-minimal-id300",
         KeyInput(0x80 | 44, fixtures::kServerPublicKeyDer, fixtures::kServerPrivateKeyDerMinimal)},
        {"generated-pair", KeyInput(0x20, generatedPublic, generatedPrivate)},
        {"swapped", KeyInput(0x21, fixtures::kClientPrivateKeyDer, fixtures::kClientPublicKeyDer)},
        {"empty-public", KeyInput(0x22, {}, fixtures::kClientPrivateKeyDer)},
        {"oversized-private", KeyInput(0x23, fixtures::kClientPublicKeyDer, oversized)},
    };
}

std::vector<Seed> DataRetagged() {
    // Byte i is seed + 13 * i modulo 256, so body(5, 1) is 1, 14, 27, 40, 53. Different seeds give
    // the records different content, and n = 0 gives an empty body.
    auto body = [](std::size_t n, std::uint8_t seed) {
        ByteVector b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
        return b;
    };
    // In order, out of order, replayed, a far jump, older than the window,
    // the largest sequence number, an empty and a full body.
    const std::vector<DataRecord> records = {
        {2, body(5, 1)},     {3, body(64, 2)},          {5, body(1, 3)},    {4, body(100, 4)},
        {3, body(7, 5)},     {1000000, body(1200, 6)},  {999999, body(0, 7)}, {2, body(9, 8)},
        {0xFFFFFFFF, body(3, 9)}, {0xFFFFFFFE, body(2, 10)},
    };
    // The same ten records are encoded once behind each of these flags bytes, in the order listed,
    // since the order is what makes a record late or replayed.
    const std::uint8_t flags[] = {0x00, 0x08, 0x80, 0x88, 0x13, 0x25, 0x37, 0x4A, 0x61, 0x70, 0xF7};
    std::vector<Seed> seeds;
    for (std::uint8_t f : flags) {
        char name[16];
        std::snprintf(name, sizeof name, "records-f%02x", f);
        seeds.push_back({name, EncodeDataRecords(f, records)});
    }
    seeds.push_back({"one-record", EncodeDataRecords(0, {{2, body(5, 1)}})});
    return seeds;
}

std::vector<Seed> RequestRetagged() {
    const Bytes request = fixtures::kRequest300;
    // The target builds the header and the tag itself, so the seed carries just what lies between
    // them: 123 bytes of encrypted session key and sender public key, then the body.
    const ByteVector serverSide(request.begin() + kHeaderSize, request.end() - kTagSize);
    const Bytes update = fixtures::kRequestUpdate;
    const ByteVector clientSide(update.begin() + kHeaderSize, update.end() - kTagSize);
    // The target reads what follows the 123 fixed bytes as the body, so the 40 bytes appended here
    // turn the fixture update into one with a body.
    ByteVector clientWithBody = clientSide;
    for (int i = 0; i < 40; ++i) clientWithBody.push_back(static_cast<std::uint8_t>(i));
    std::vector<Seed> seeds;
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
    // loop would not end.
    for (unsigned f = 0; f < 256; ++f) {
        const auto flags = static_cast<std::uint8_t>(f);
        // Decoding with the function the target uses keeps the role in the seed's name, and the
        // bytes chosen for it, in step with what the target will do with this flags byte.
        const RequestFlags d = DecodeRequestFlags(flags);
        // Bits 4, 6 and 7 mean something in the server role only.
        if (!d.ServerRole && (flags & 0xD0) != 0) continue;
        char name[32];
        std::snprintf(name, sizeof name, "%s-f%02x", d.ServerRole ? "from-client" : "from-server", flags);
        seeds.push_back({name, Concat({{flags}, d.ServerRole ? serverSide : (flags & 0x08) ? clientWithBody : clientSide})});
    }
    return seeds;
}

// hardened_received: each receiver, one record of every kind, and a run of
// data packages that moves the window; the same after a rekeying in place.
std::vector<Seed> HardenedReceived() {
    // The first byte of a record is its kind, 0 to 3. Here the next two bytes, 0x00 0x05, match
    // the five bytes after them, so a change to the content needs a change to the length too.
    const ByteVector raw = {0, 0x00, 0x05, 0x24, 0x02, 0x11, 0x03, 0x00};
    const ByteVector sealed = {1, 0, 0, 0, 2, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x10, 0x01};
    // Same kind and layout as the record above, with 3 in place of 2 in the four-byte field, a
    // three-byte text and zeros in the last three bytes.
    const ByteVector genuine = {1, 0, 0, 0, 3, 0x00, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0x00};
    const ByteVector own = {2, 0x00, 0x30, 0x01};
    const ByteVector fresh = {3, 0x00, 0x40, 0x80};
    std::vector<Seed> seeds;
    for (std::uint8_t flags : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x06}, std::uint8_t{0x10},
                               std::uint8_t{0x11}}) {
        char name[32];
        std::snprintf(name, sizeof name, "every-kind-f%02x", flags);
        // The genuine record is repeated at the end, so the same bytes come once before and once
        // after the records of kinds 2 and 3.
        seeds.push_back({name, Concat({{flags}, raw, sealed, genuine, own, fresh, genuine})});
    }
    return seeds;
}

// Selector 0, 1, 2 (private key, public key, point) before the fixture keys.
std::vector<Seed> BackendDiff() {
    // The point seed drops the first 26 bytes of this 91-byte DER key, the prefix that describes
    // the algorithm and curve, which leaves the 65 bytes of the uncompressed point.
    const Bytes pub = fixtures::kServerPublicKeyDer;
    return {{"private-key", Concat({{0}, Of(Bytes(fixtures::kClientPrivateKeyDer))})},
            {"private-key-minimal", Concat({{0}, Of(Bytes(fixtures::kClientPrivateKeyDerMinimal))})},
            {"public-key", Concat({{1}, Of(Bytes(fixtures::kServerPublicKeyDer))})},
            {"point", Concat({{2}, ByteVector(pub.begin() + 26, pub.end())})}};
}

// Stops at the first failure and returns false. A folder that already exists is no error, and
// files in it under other names are left alone, so seeds from an earlier run can remain.
bool Write(const fs::path& folder, const std::vector<Seed>& seeds) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s\n", folder.string().c_str());
        return false;
    }
    for (const Seed& seed : seeds) {
        // A failed open does not throw but marks the stream as failed, and the write then does
        // nothing, so the check after the write reports both cases.
        std::ofstream out(folder / seed.Name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.Bytes.data()), static_cast<std::streamsize>(seed.Bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / seed.Name).string().c_str());
            return false;
        }
    }
    std::printf("%-28s %zu seeds\n", folder.filename().string().c_str(), seeds.size());
    return true;
}

} // namespace

// Exit codes: 0 when the folders were written, 1 when writing failed, 2 for a wrong argument
// count.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Must come before the table below, whose builders compute package tags and generate a key
    // pair with the library.
    SetUpLibrary();
    const fs::path root(argv[1]);
    // The first member is the folder name. Both decode targets get the same seeds because the role
    // is fixed by the target and is not part of the input. The whole table is built before the
    // first file is written, so an abort in a builder leaves the folders untouched.
    const std::pair<const char*, std::vector<Seed>> targets[] = {
        {"decode_client", ReceivedPackages()},
        {"decode_server", ReceivedPackages()},
        {"public_key_from_request", PublicKeyFromRequest()},
        {"server_request_to_buffers", ServerRequestToBuffers()},
        {"key_install", KeyInstall()},
        {"data_retagged", DataRetagged()},
        {"request_retagged", RequestRetagged()},
        {"hardened_received", HardenedReceived()},
        {"backend_diff", BackendDiff()},
    };
    for (const auto& [name, seeds] : targets)
        if (!Write(root / name, seeds)) return 1;
    return 0;
}
