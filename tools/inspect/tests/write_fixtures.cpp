// SPDX-License-Identifier: Apache-2.0
// Writes the known-answer packages and keys into a folder as the files a
// person would hand to sorvex-inspect (hex text or raw bytes), together
// with a few damaged copies whose damage is known. The packages come from
// tests/fixtures/known_answers.h, computed without the library.
#include "fixtures/hardened_answers.h"
#include "fixtures/hardened_v2_answers.h"
#include "fixtures/known_answers.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fx = sorvex_impl::fixtures;

std::string g_dir;

template <typename C>
Bytes B(const C& c) {
    return Bytes(c.begin(), c.end());
}

bool Write(const std::string& name, const std::string& content) {
    const std::string path = g_dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    return std::fclose(f) == 0 && ok;
}

std::string Hex(const Bytes& b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (const std::uint8_t x : b) {
        s += kDigits[x >> 4];
        s += kDigits[x & 15];
    }
    return s + "\n";
}

bool WriteHex(const std::string& name, const Bytes& b) { return Write(name + ".hex", Hex(b)); }
bool WriteBin(const std::string& name, const Bytes& b) { return Write(name, std::string(b.begin(), b.end())); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 1;
    }
    g_dir = argv[1];

    const Bytes request300 = B(fx::kRequest300);
    const Bytes dataHello = B(fx::kDataHello);

    Bytes tampered = request300;
    tampered.back() ^= 0x01;
    const Bytes truncated(request300.begin(), request300.end() - 1);
    Bytes badFormat = request300;
    badFormat[5] = 2;
    Bytes type3 = dataHello;
    type3[1] = 3;
    Bytes badMarker = dataHello;
    badMarker[0] = 0x23;
    const Bytes headerShort(dataHello.begin(), dataHello.begin() + 6);
    // Three extension bytes after the extension length: every later field
    // moves by three; the tag no longer fits, the layout still reads.
    Bytes extended = dataHello;
    extended[2] = 3;
    extended.insert(extended.begin() + 3, {0xE1, 0xE2, 0xE3});
    Bytes trailing = dataHello;
    trailing.insert(trailing.end(), {0xAA, 0xBB});
    // A request whose sender had installed no key pair.
    Bytes zeroKey = B(fx::kRequestEmpty);
    std::fill(zeroKey.begin() + 43, zeroKey.begin() + 134, std::uint8_t{0});

    const bool ok =
        WriteHex("request300", request300) && WriteBin("request300.bin", request300) &&
        WriteHex("request-empty", B(fx::kRequestEmpty)) && WriteHex("update", B(fx::kRequestUpdate)) &&
        WriteHex("data-hello", dataHello) && WriteBin("data-hello.bin", dataHello) &&
        WriteHex("data-hello-session-tag", B(fx::kDataHelloSessionKeyTag)) &&
        WriteHex("data-hello-seq3", B(fx::kDataHelloSequence3)) && WriteBin("data1200.bin", B(fx::kData1200)) &&
        WriteHex("request300-tampered", tampered) && WriteHex("request300-truncated", truncated) &&
        WriteHex("request300-bad-format", badFormat) && WriteHex("type3", type3) &&
        WriteHex("bad-marker", badMarker) && WriteHex("header-short", headerShort) &&
        WriteHex("data-hello-ext3", extended) && WriteHex("data-hello-trailing", trailing) &&
        WriteHex("request-zero-key", zeroKey) &&
        WriteHex("payload300", B(fx::kRequestPayload300)) && WriteHex("payload1200", B(fx::kDataPayload1200)) &&
        WriteHex("master-key", B(fx::kMasterKey)) && WriteHex("session-key", B(fx::kSessionKey)) &&
        WriteBin("client-key.der", B(fx::kClientPrivateKeyDer)) &&
        WriteHex("client-key-minimal.der", B(fx::kClientPrivateKeyDerMinimal)) &&
        WriteBin("server-key.der", B(fx::kServerPrivateKeyDer)) &&
        WriteHex("hardened-offer", B(fx::kHardenedOfferRequest)) &&
        WriteHex("hardened-acceptance", B(fx::kHardenedAcceptUpdate)) &&
        WriteHex("hardened-data-client", B(fx::kHardenedDataClientHello)) &&
        WriteHex("hardened-data-server", B(fx::kHardenedDataServerHello)) &&
        WriteHex("client-nonce", B(fx::kHardenedClientNonce)) && WriteHex("server-nonce", B(fx::kHardenedServerNonce)) &&
        WriteHex("v2-offer", B(fx::kHardenedV2OfferRequest)) &&
        WriteHex("v2-acceptance", B(fx::kHardenedV2AcceptUpdate)) &&
        WriteHex("v2-sentinel-update", B(fx::kHardenedV2SentinelUpdate)) &&
        WriteHex("v2-data-client", B(fx::kHardenedV2DataClientHello)) &&
        WriteHex("v2-data-server", B(fx::kHardenedV2DataServerHello)) &&
        WriteHex("v2-ephemeral-x-client", B(fx::kHardenedV2ClientEphemeralX)) &&
        WriteHex("v2-ephemeral-x-server", B(fx::kHardenedV2ServerEphemeralX)) &&
        WriteHex("v2-mark", B(fx::kHardenedV2Mark)) && WriteHex("v2-sentinel-key", B(fx::kHardenedV2SentinelKey)) &&
        Write("server-key.pem", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n");
    return ok ? 0 : 1;
}
