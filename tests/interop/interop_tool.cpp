// SPDX-License-Identifier: Apache-2.0
// Packages written by one build of the library and opened by another (the
// Windows DLL and the Linux shared library): the byte format must not
// depend on the platform, the compiler or the C runtime.
//
//   sorvex_interop_tool write DIR   one handshake and data packages both
//                                   ways, written to DIR
//   sorvex_interop_tool read DIR    opens everything in DIR and compares
//
// The writer plays both sides in one process, switching the role: the
// client (a key pair generated now) sends a request with a payload to the
// server (the fixed key pair of the fixtures, key id kServerKeyId), the
// server answers with its update, then data packages go both ways, first
// tagged with the master key, then with the session key. Every package is
// also opened by the writer's own peer Session, so that a fault of the
// writing side is reported there and not mistaken for a difference between
// builds. The reader holds the same two roles in fresh Sessions, fed only
// from DIR and the fixtures.
//
// DIR holds manifest.txt (the steps, in order, written last), the client's
// key pair, the master key both sides must derive, and one .pkg and one
// .payload file per package. Exit 0 when everything matches, 1 on any
// mismatch, 2 on bad usage or unreadable files.
#include "fixtures/known_answers.h"
#include "sorvex.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kServerKeyId = 7;
constexpr std::uint32_t kClientRole = 0;
constexpr std::uint32_t kServerRole = 1;
constexpr const char* kManifest = "manifest.txt";
constexpr const char* kManifestHeader = "sorvex-interop 1";
constexpr const char* kClientPublicFile = "client-public.der";
constexpr const char* kClientPrivateFile = "client-private.der";
constexpr const char* kMasterKeyFile = "master-key.bin";

int g_failures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "sorvex_interop_tool: FAIL: %s\n", what.c_str());
    ++g_failures;
}

bool CheckResult(const std::string& what, std::uint32_t got, std::uint32_t want) {
    if (got == want) return true;
    Fail(what + ": result " + std::to_string(got) + ", want " + std::to_string(want));
    return false;
}

bool CheckBytes(const std::string& what, const Bytes& got, const Bytes& want) {
    if (got == want) return true;
    Fail(what + ": " + std::to_string(got.size()) + " bytes differ from the " + std::to_string(want.size()) +
         " expected");
    return false;
}

template <typename Container>
Bytes ToBytes(const Container& c) {
    return Bytes(std::begin(c), std::end(c));
}

// Files are opened in binary mode: a text-mode write on Windows would turn
// every 0x0A into 0x0D 0x0A.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "sorvex_interop_tool: cannot write %s\n", path.string().c_str());
        std::exit(2);
    }
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "sorvex_interop_tool: cannot read %s\n", path.string().c_str());
        std::exit(2);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SessionHandle {
    Sorvex_Session Session = Sorvex_CreateSession();
    SessionHandle() {
        if (Session == nullptr) {
            std::fprintf(stderr, "sorvex_interop_tool: Sorvex_CreateSession failed\n");
            std::exit(2);
        }
    }
    ~SessionHandle() { (void)Sorvex_DestroySession(Session); }
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;
};

// Opens one received package on a Session in a role; nullopt (and a
// failure reported) when the library refuses it.
std::optional<Bytes> Open(const std::string& what, Sorvex_Session session, std::uint32_t role,
                          const Bytes& package) {
    Sorvex_SetUserType(role);
    Bytes out(package.size() + 1);
    std::uint32_t outLength = 0;
    const std::uint32_t r = Sorvex_DecECDHPackage(session, package.data(), static_cast<std::uint32_t>(package.size()),
                                                  out.data(), &outLength);
    if (!CheckResult(what + " opened", r, Sorvex_Ok)) return std::nullopt;
    out.resize(outLength);
    return out;
}

// Random payload bytes from the library's own generator.
Bytes RandomBytes(std::size_t size) {
    Bytes out(size);
    std::array<std::uint8_t, SORVEX_KEY_SIZE> block{};
    for (std::size_t i = 0; i < size; i += block.size()) {
        if (Sorvex_GenerateSessionKey(block.data()) != Sorvex_Ok) {
            std::fprintf(stderr, "sorvex_interop_tool: no random bytes\n");
            std::exit(2);
        }
        for (std::size_t j = 0; j < block.size() && i + j < size; ++j) out[i + j] = block[j];
    }
    return out;
}

// ---- write -----------------------------------------------------------------

class Writer {
public:
    explicit Writer(fs::path dir) : dir_(std::move(dir)) {}

    int Run() {
        std::error_code ec;
        fs::create_directories(dir_, ec);
        if (ec) {
            std::fprintf(stderr, "sorvex_interop_tool: cannot create %s\n", dir_.string().c_str());
            return 2;
        }
        // A manifest left from an earlier run must not describe new files.
        fs::remove(dir_ / kManifest, ec);

        if (!CheckResult("Sorvex_InitLib", Sorvex_InitLib(4), Sorvex_Ok)) return 1;
        if (!InstallKeys()) return 1;
        if (!Handshake()) return 1;
        const std::size_t masterTagged[][2] = {{1, 1200}, {64, 300}, {1200, 1}};
        for (const auto& sizes : masterTagged)
            if (!DataBothWays(sizes[0], sizes[1])) return 1;
        if (!CheckResult("client EnableVerifyUseSessionKey", Sorvex_EnableVerifyUseSessionKey(client_.Session),
                         Sorvex_Ok) ||
            !CheckResult("server EnableVerifyUseSessionKey", Sorvex_EnableVerifyUseSessionKey(server_.Session),
                         Sorvex_Ok))
            return 1;
        manifest_ << "verify-session-key\n";
        const std::size_t sessionTagged[][2] = {{500, 777}, {1200, 1200}};
        for (const auto& sizes : sessionTagged)
            if (!DataBothWays(sizes[0], sizes[1])) return 1;

        const std::string manifest = manifest_.str();
        WriteFile(dir_ / kManifest, Bytes(manifest.begin(), manifest.end()));
        (void)Sorvex_FiniLib();
        std::printf("sorvex_interop_tool: wrote %d packages to %s\n", count_, dir_.string().c_str());
        return g_failures == 0 ? 0 : 1;
    }

private:
    bool InstallKeys() {
        std::uint8_t pub[SORVEX_KEY_DER_MAX] = {};
        std::uint8_t priv[SORVEX_KEY_DER_MAX] = {};
        std::uint32_t pubLength = 0;
        std::uint32_t privLength = 0;
        if (!CheckResult("Sorvex_GeneratePublicAndPrivateKey",
                         Sorvex_GeneratePublicAndPrivateKey(pub, &pubLength, priv, &privLength), Sorvex_Ok))
            return false;
        clientPublic_.assign(pub, pub + pubLength);
        WriteFile(dir_ / kClientPublicFile, clientPublic_);
        WriteFile(dir_ / kClientPrivateFile, Bytes(priv, priv + privLength));
        if (!CheckResult("Sorvex_SetPBKeyAndPRKey", Sorvex_SetPBKeyAndPRKey(pub, pubLength, priv, privLength),
                         Sorvex_Ok))
            return false;
        const auto& serverPublic = sorvex_impl::fixtures::kServerPublicKeyDer;
        const auto& serverPrivate = sorvex_impl::fixtures::kServerPrivateKeyDer;
        Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, serverPublic.data(), static_cast<std::uint32_t>(serverPublic.size()),
                                   serverPrivate.data(), static_cast<std::uint32_t>(serverPrivate.size()));
        return true;
    }

    bool Handshake() {
        Sorvex_SetUserType(kClientRole);
        std::array<std::uint8_t, SORVEX_KEY_SIZE> master{}, sessionKey{};
        if (!CheckResult("Sorvex_GenerateMasterKey",
                         Sorvex_GenerateMasterKey(sorvex_impl::fixtures::kServerPublicKeyDer.data(), master.data()),
                         Sorvex_Ok) ||
            !CheckResult("Sorvex_GenerateSessionKey", Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok))
            return false;
        WriteFile(dir_ / kMasterKeyFile, ToBytes(master));

        const Bytes payload = RandomBytes(300);
        Bytes request(payload.size() + SORVEX_REQUEST_OVERHEAD);
        std::uint32_t length = 0;
        if (!CheckResult("Sorvex_EncECDHReqPackage",
                         Sorvex_EncECDHReqPackage(client_.Session, kServerKeyId, master.data(), sessionKey.data(),
                                                  payload.data(), static_cast<std::uint16_t>(payload.size()),
                                                  request.data(), &length),
                         Sorvex_Ok))
            return false;
        request.resize(length);
        if (!Emit("request", "server", server_.Session, kServerRole, request, payload)) return false;

        Bytes update(SORVEX_REQUEST_OVERHEAD);
        Sorvex_SetUserType(kServerRole);
        if (!CheckResult("Sorvex_UpdateECDHReqPackage",
                         Sorvex_UpdateECDHReqPackage(server_.Session, kServerKeyId, clientPublic_.data(),
                                                     update.data(), &length),
                         Sorvex_Ok))
            return false;
        update.resize(length);
        return Emit("update", "client", client_.Session, kClientRole, update, Bytes());
    }

    bool DataBothWays(std::size_t toServer, std::size_t toClient) {
        return Data(client_.Session, "server", server_.Session, kServerRole, RandomBytes(toServer)) &&
               Data(server_.Session, "client", client_.Session, kClientRole, RandomBytes(toClient));
    }

    bool Data(Sorvex_Session from, const char* receiver, Sorvex_Session to, std::uint32_t role, const Bytes& data) {
        Bytes package(data.size() + SORVEX_DATA_OVERHEAD);
        std::uint32_t length = 0;
        if (!CheckResult("Sorvex_EncECDHDataPackage",
                         Sorvex_EncECDHDataPackage(from, data.data(), static_cast<std::uint32_t>(data.size()),
                                                   package.data(), &length),
                         Sorvex_Ok))
            return false;
        package.resize(length);
        return Emit("data", receiver, to, role, package, data);
    }

    // Opens the package on the writer's own receiving Session, then writes
    // it, its payload and its manifest line.
    bool Emit(const char* kind, const char* receiver, Sorvex_Session to, std::uint32_t role, const Bytes& package,
              const Bytes& payload) {
        char stem[64];
        std::snprintf(stem, sizeof stem, "%02d-%s-to-%s", ++count_, kind, receiver);
        const std::string what = std::string(stem) + " (writer's own check)";
        const auto opened = Open(what, to, role, package);
        if (!opened || !CheckBytes(what, *opened, payload)) return false;
        WriteFile(dir_ / (std::string(stem) + ".pkg"), package);
        WriteFile(dir_ / (std::string(stem) + ".payload"), payload);
        manifest_ << kind << ' ' << receiver << ' ' << stem << '\n';
        return true;
    }

    fs::path dir_;
    SessionHandle client_, server_;
    Bytes clientPublic_;
    std::ostringstream manifest_{std::string(kManifestHeader) + "\n", std::ios::ate};
    int count_ = 0;
};

// ---- read ------------------------------------------------------------------

class Reader {
public:
    explicit Reader(fs::path dir) : dir_(std::move(dir)) {}

    int Run() {
        const Bytes manifestBytes = ReadFile(dir_ / kManifest);
        std::istringstream manifest(std::string(manifestBytes.begin(), manifestBytes.end()));
        std::string line;
        if (!std::getline(manifest, line) || line != kManifestHeader) {
            std::fprintf(stderr, "sorvex_interop_tool: %s: not a manifest of this tool\n",
                         (dir_ / kManifest).string().c_str());
            return 2;
        }
        // Capacity 0: every request derives its master key afresh.
        if (!CheckResult("Sorvex_InitLib", Sorvex_InitLib(0), Sorvex_Ok)) return 1;
        const Bytes clientPublic = ReadFile(dir_ / kClientPublicFile);
        const Bytes clientPrivate = ReadFile(dir_ / kClientPrivateFile);
        if (!CheckResult("Sorvex_SetPBKeyAndPRKey",
                         Sorvex_SetPBKeyAndPRKey(clientPublic.data(), static_cast<std::uint32_t>(clientPublic.size()),
                                                 clientPrivate.data(),
                                                 static_cast<std::uint32_t>(clientPrivate.size())),
                         Sorvex_Ok))
            return 1;
        const auto& serverPublic = sorvex_impl::fixtures::kServerPublicKeyDer;
        const auto& serverPrivate = sorvex_impl::fixtures::kServerPrivateKeyDer;
        Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, serverPublic.data(), static_cast<std::uint32_t>(serverPublic.size()),
                                   serverPrivate.data(), static_cast<std::uint32_t>(serverPrivate.size()));
        const Bytes master = ReadFile(dir_ / kMasterKeyFile);

        int steps = 0;
        bool requestSeen = false, updateSeen = false;
        while (std::getline(manifest, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            std::istringstream fields(line);
            std::string kind, receiver, stem;
            fields >> kind >> receiver >> stem;
            if (kind == "verify-session-key") {
                CheckResult("client EnableVerifyUseSessionKey", Sorvex_EnableVerifyUseSessionKey(client_.Session),
                            Sorvex_Ok);
                CheckResult("server EnableVerifyUseSessionKey", Sorvex_EnableVerifyUseSessionKey(server_.Session),
                            Sorvex_Ok);
                continue;
            }
            if ((kind != "request" && kind != "update" && kind != "data") ||
                (receiver != "client" && receiver != "server") || stem.empty()) {
                std::fprintf(stderr, "sorvex_interop_tool: bad manifest line: %s\n", line.c_str());
                return 2;
            }
            ++steps;
            const bool toServer = receiver == "server";
            Sorvex_Session session = toServer ? server_.Session : client_.Session;
            const Bytes package = ReadFile(dir_ / (stem + ".pkg"));
            const Bytes payload = ReadFile(dir_ / (stem + ".payload"));
            const auto opened = Open(stem, session, toServer ? kServerRole : kClientRole, package);
            if (!opened) continue;
            CheckBytes(stem + " payload", *opened, payload);
            if (kind == "request") {
                requestSeen = true;
                CheckServerSession(stem, clientPublic, master);
            } else if (kind == "update") {
                updateSeen = true;
                CheckClientSession(stem);
            }
        }
        if (!requestSeen || !updateSeen || steps < 4) Fail("the manifest lacks the handshake or data packages");
        (void)Sorvex_FiniLib();
        if (g_failures != 0) {
            std::fprintf(stderr, "sorvex_interop_tool: %d mismatches in %s\n", g_failures, dir_.string().c_str());
            return 1;
        }
        std::printf("sorvex_interop_tool: %d packages in %s open as written\n", steps, dir_.string().c_str());
        return 0;
    }

private:
    // The server derived the same master key from the request as the writer's client did.
    void CheckServerSession(const std::string& stem, const Bytes& clientPublic, const Bytes& master) {
        std::uint8_t keyId = 0;
        std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> peer{};
        std::array<std::uint8_t, SORVEX_KEY_SIZE> got{};
        if (!CheckResult(stem + ": Sorvex_GetKeyPairFromSession",
                         Sorvex_GetKeyPairFromSession(server_.Session, &keyId, peer.data(), got.data()), Sorvex_Ok))
            return;
        if (keyId != kServerKeyId) Fail(stem + ": key id " + std::to_string(keyId));
        CheckBytes(stem + ": sender's public key", ToBytes(peer), clientPublic);
        CheckBytes(stem + ": master key", ToBytes(got), master);
    }

    void CheckClientSession(const std::string& stem) {
        std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> peer{};
        std::uint32_t length = 0;
        if (!CheckResult(stem + ": Sorvex_GetPeerPublickey",
                         Sorvex_GetPeerPublickey(client_.Session, peer.data(), &length), Sorvex_Ok))
            return;
        CheckBytes(stem + ": server's public key", ToBytes(peer), ToBytes(sorvex_impl::fixtures::kServerPublicKeyDer));
    }

    fs::path dir_;
    SessionHandle client_, server_;
};

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode == "write") return Writer(argv[2]).Run();
    if (mode == "read") return Reader(argv[2]).Run();
    std::fprintf(stderr, "usage: sorvex_interop_tool write|read DIR\n");
    return 2;
}
