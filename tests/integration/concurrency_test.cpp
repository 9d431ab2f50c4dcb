// SPDX-License-Identifier: Apache-2.0
// Many threads at once through the exports: handshakes and data packages on
// Sessions of their own, against shared server keys and a master key cache
// small enough that eviction races with lookup, while other threads install
// keys, use the cache directly, draw session keys and generate key pairs.
// Every payload and every key that comes back is checked. A second test
// runs each reader of shared state in a tight loop beside its writers.
//
// The role is process-wide, so the whole test runs in the server role: the
// client half of each handshake builds its request with
// Sorvex_EncECDHReqPackage (which in this role only checks that the key id
// is installed and carries the own public key, exactly as in the client role) and the
// server half receives it through Sorvex_DecECDHPackage or
// Sorvex_SrvDecECDHReqPackage. Data packages do not depend on the role.
//
// SORVEX_STRESS_SCALE (default 1) multiplies the handshakes per thread;
// SORVEX_STRESS_SECONDS (default 120) bounds the run whatever the scale.
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sorvex_impl::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kCacheCapacity = 2;
constexpr std::uint32_t kServerKeys = 4;          // key ids 0..3, used by the handshakes
constexpr std::uint32_t kExtraKeyIdBase = 1000;   // and up: installed by the key thread only
constexpr int kHandshakeThreads = 8;
constexpr int kHandshakesPerScale = 25;
constexpr int kDataPackagesPerHandshake = 3;

unsigned EnvUnsigned(const char* name, unsigned fallback, unsigned max) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const unsigned long value = std::strtoul(text, nullptr, 10);
    return value == 0 ? fallback : static_cast<unsigned>(std::min<unsigned long>(value, max));
}

// Failures seen by any thread; reported by the main thread at the end, so
// that no assertion runs off the main thread.
class Failures {
public:
    void Add(std::string what) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (messages_.size() < 20) messages_.push_back(std::move(what));
        ++count_;
    }
    bool Check(bool ok, std::string_view what) {
        if (!ok) Add(std::string(what));
        return ok;
    }
    bool CheckResult(std::uint32_t got, std::uint32_t want, std::string_view what) {
        if (got == want) return true;
        Add(std::string(what) + ": result " + std::to_string(got) + ", want " + std::to_string(want));
        return false;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }
    std::string Report() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::ostringstream out;
        for (const auto& m : messages_) out << "  " << m << "\n";
        return out.str();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
    std::size_t count_ = 0;
};

// Keys shared by all threads, fixed before they start.
struct SharedKeys {
    KeyPair Own;                              // the client's own pair
    std::vector<KeyPair> Server;              // under key ids 0..kServerKeys-1
    std::vector<KeyBytes> Master;             // master key of Own with each
    KeyPair Extra;                            // installed under the extra ids
    KeyBytes ExtraMaster{};                   // master key of Own with Extra
};

// A peer public key that no real key equals, and the master key the cache
// threads always store for it.
PublicKeyBytes NoisePeer(std::uint32_t n) {
    PublicKeyBytes key{};
    key.fill(0xC3);
    key[0] = 0x30;
    key[40] = static_cast<std::uint8_t>(n);
    return key;
}

KeyBytes NoiseMaster(std::uint32_t n) {
    KeyBytes key{};
    key.fill(static_cast<std::uint8_t>(n * 7 + 1));
    key[31] = static_cast<std::uint8_t>(n);
    return key;
}

struct Counters {
    std::atomic<std::uint64_t> Handshakes{0};
    std::atomic<std::uint64_t> DataPackages{0};
    std::atomic<std::uint64_t> CacheHits{0};
    std::atomic<std::uint64_t> ServerKeyInstalls{0};
    std::atomic<std::uint64_t> OwnKeyInstalls{0};
    std::atomic<std::uint64_t> CacheCalls{0};
    std::atomic<std::uint64_t> SessionKeys{0};
    std::atomic<std::uint64_t> KeyPairs{0};
};

class Stress {
public:
    Stress(const SharedKeys& keys, Failures& failures, Counters& counters, Clock::time_point deadline)
        : keys_(keys), failures_(failures), counters_(counters), deadline_(deadline) {}

    bool Expired() const { return Clock::now() >= deadline_; }

    // One thread's handshakes, each followed by data packages both ways.
    void Handshakes(int thread, int count) {
        std::mt19937 rng(static_cast<std::uint32_t>(thread) * 7919u + 1);
        SessionPtr client, server;
        for (int i = 0; i < count && !Expired(); ++i) {
            const std::string where = "thread " + std::to_string(thread) + " handshake " + std::to_string(i);
            // Fresh Sessions now and then; otherwise the server Session meets
            // repeated requests from the same peer.
            if (i % 3 == 0) {
                client.reset(Sorvex_CreateSession());
                server.reset(Sorvex_CreateSession());
                if (!failures_.Check(client && server, where + ": no Session")) return;
            }
            const auto keyId = static_cast<std::uint8_t>((static_cast<std::uint32_t>(thread) + rng()) % kServerKeys);
            if (!Handshake(client.get(), server.get(), keyId, i % 2 == 0, rng, where)) return;
            for (int d = 0; d < kDataPackagesPerHandshake; ++d) {
                if (!Data(client.get(), server.get(), rng, where + " data to server")) return;
                if (!Data(server.get(), client.get(), rng, where + " data to client")) return;
            }
            counters_.Handshakes.fetch_add(1);
        }
    }

    // Reinstalls the handshakes' server keys with the same bytes and adds a
    // new key id every round, so that the table keeps changing shape under
    // every lookup.
    void InstallServerKeys(const std::atomic<bool>& stop) {
        for (std::uint32_t round = 0; !stop.load(); ++round) {
            for (std::uint32_t id = 0; id < kServerKeys; ++id) InstallServerKeyPair(id, keys_.Server[id]);
            const std::uint32_t extra = kExtraKeyIdBase + round;
            InstallServerKeyPair(extra, keys_.Extra);
            if (round % 8 == 0) {
                KeyBytes master{};
                if (failures_.CheckResult(Sorvex_SrvGenerateMasterKey(extra, keys_.Own.Public.data(), master.data()),
                                          Sorvex_Ok, "server derivation for an extra key id"))
                    failures_.Check(master == keys_.ExtraMaster, "server derivation for an extra key id: wrong key");
            }
            counters_.ServerKeyInstalls.fetch_add(1);
        }
    }

    // Reinstalls the own key pair with the same bytes: every installation
    // empties the cache under the feet of the receptions. (Another pair would
    // make requests built across the installation carry a public key that
    // does not match the master key they were built with.)
    void InstallOwnKeys(const std::atomic<bool>& stop) {
        for (std::uint32_t round = 0; !stop.load(); ++round) {
            failures_.CheckResult(Sorvex_SetPBKeyAndPRKey(keys_.Own.Public.data(), SORVEX_PUBLIC_KEY_SIZE,
                                                          keys_.Own.Private.data(),
                                                          static_cast<std::uint32_t>(keys_.Own.Private.size())),
                                  Sorvex_Ok, "own key installation");
            if (round % 8 == 0) {
                KeyBytes master{};
                if (failures_.CheckResult(Sorvex_GenerateMasterKey(keys_.Server[0].Public.data(), master.data()),
                                          Sorvex_Ok, "client derivation"))
                    failures_.Check(master == keys_.Master[0], "client derivation: wrong key");
            }
            counters_.OwnKeyInstalls.fetch_add(1);
            // Bursts keep the key buffers busy for stretches; the pauses
            // between them leave the receptions some cache hits.
            if (round % 32 == 31) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Saves and looks up client-side records directly: whatever the cache
    // returns must be the key stored for that peer.
    void UseCache(int thread, const std::atomic<bool>& stop) {
        std::mt19937 rng(static_cast<std::uint32_t>(thread) + 101u);
        while (!stop.load()) {
            const std::uint32_t n = rng() % 16;
            failures_.CheckResult(Sorvex_SaveMTKey(NoisePeer(n).data(), NoiseMaster(n).data()), Sorvex_Ok,
                                  "cache save");
            const std::uint32_t m = rng() % 16;
            KeyBytes out{};
            std::uint32_t r = Sorvex_GetMTKey(NoisePeer(m).data(), out.data());
            if (r == Sorvex_Ok)
                failures_.Check(out == NoiseMaster(m), "cache lookup: another peer's key");
            else
                failures_.CheckResult(r, Sorvex_ErrMTKeyNotFound, "cache lookup");
            const std::uint32_t k = rng() % kServerKeys;
            r = Sorvex_GetMTKey(keys_.Server[k].Public.data(), out.data());
            if (r == Sorvex_Ok)
                failures_.Check(out == keys_.Master[k], "cache lookup of a server key: wrong key");
            else
                failures_.CheckResult(r, Sorvex_ErrMTKeyNotFound, "cache lookup of a server key");
            counters_.CacheCalls.fetch_add(3);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    void DrawSessionKeys(const std::atomic<bool>& stop) {
        std::set<KeyBytes> seen;
        while (!stop.load()) {
            KeyBytes key{};
            if (!failures_.CheckResult(Sorvex_GenerateSessionKey(key.data()), Sorvex_Ok, "session key")) return;
            failures_.Check(seen.insert(key).second, "session key drawn twice");
            if (seen.size() >= 4096) seen.clear(); // bounded memory at any scale
            counters_.SessionKeys.fetch_add(1);
        }
    }

    // Key generation seeds the shared generator afresh on every call, racing
    // with every draw of the other threads.
    void GenerateKeyPairs(const std::atomic<bool>& stop) {
        while (!stop.load()) {
            std::uint8_t pub[SORVEX_KEY_DER_MAX], priv[SORVEX_KEY_DER_MAX];
            std::uint32_t pubLen = 0, privLen = 0;
            if (!failures_.CheckResult(Sorvex_GeneratePublicAndPrivateKey(pub, &pubLen, priv, &privLen), Sorvex_Ok,
                                       "key generation"))
                return;
            failures_.Check(pubLen == SORVEX_PUBLIC_KEY_SIZE && privLen == 121 &&
                                std::equal(pub + 26, pub + 91, priv + 56),
                            "key generation: malformed pair");
            counters_.KeyPairs.fetch_add(1);
        }
    }

private:
    bool Handshake(Sorvex_Session client, Sorvex_Session server, std::uint8_t keyId, bool throughDispatcher,
                   std::mt19937& rng, const std::string& where) {
        const KeyPair& serverPair = keys_.Server[keyId];
        const KeyBytes& want = keys_.Master[keyId];

        // The client takes the master key from the cache or derives and saves it.
        KeyBytes master{};
        std::uint32_t r = Sorvex_GetMTKey(serverPair.Public.data(), master.data());
        if (r == Sorvex_Ok) {
            counters_.CacheHits.fetch_add(1);
        } else {
            if (!failures_.CheckResult(r, Sorvex_ErrMTKeyNotFound, where + ": cache lookup")) return false;
            if (!failures_.CheckResult(Sorvex_GenerateMasterKey(serverPair.Public.data(), master.data()), Sorvex_Ok,
                                       where + ": client derivation"))
                return false;
            if (!failures_.CheckResult(Sorvex_SaveMTKey(serverPair.Public.data(), master.data()), Sorvex_Ok,
                                       where + ": cache save"))
                return false;
        }
        if (!failures_.Check(master == want, where + ": client master key")) return false;

        KeyBytes sessionKey{};
        if (!failures_.CheckResult(Sorvex_GenerateSessionKey(sessionKey.data()), Sorvex_Ok, where + ": session key"))
            return false;
        const ByteVector payload = Pattern(rng() % (SORVEX_REQUEST_PAYLOAD_MAX + 1), static_cast<std::uint8_t>(rng()));
        ByteVector request(payload.size() + SORVEX_REQUEST_OVERHEAD);
        std::uint32_t requestLength = 0;
        if (!failures_.CheckResult(
                Sorvex_EncECDHReqPackage(client, keyId, master.data(), sessionKey.data(),
                                         payload.empty() ? nullptr : payload.data(),
                                         static_cast<std::uint16_t>(payload.size()), request.data(), &requestLength),
                Sorvex_Ok, where + ": request build"))
            return false;
        if (!failures_.Check(requestLength == request.size(), where + ": request length")) return false;

        std::uint8_t carriedKeyId = 0;
        PublicKeyBytes carried{};
        if (!failures_.CheckResult(Sorvex_GetPublicKeyFromReq(request.data(), requestLength, &carriedKeyId,
                                                              carried.data()),
                                   Sorvex_Ok, where + ": public key from request"))
            return false;
        if (!failures_.Check(carriedKeyId == keyId && carried == keys_.Own.Public, where + ": request sender"))
            return false;

        ByteVector out(payload.size() + 1, 0xEE);
        std::uint32_t outLength = 0;
        KeyBytes gotMaster{}, gotSessionKey{};
        PublicKeyBytes gotPeer{};
        std::uint8_t gotKeyId = 0;
        if (throughDispatcher) {
            if (!failures_.CheckResult(Sorvex_DecECDHPackage(server, request.data(), requestLength, out.data(),
                                                             &outLength),
                                       Sorvex_Ok, where + ": server reception"))
                return false;
            if (!failures_.CheckResult(Sorvex_GetKeyPairFromSession(server, &gotKeyId, gotPeer.data(),
                                                                    gotMaster.data()),
                                       Sorvex_Ok, where + ": server key pair"))
                return false;
        } else {
            // Into the caller's buffers; the Session's key pair is the caller's
            // to set afterwards.
            if (!failures_.CheckResult(Sorvex_GetKeyPairFromSession(server, &gotKeyId, gotPeer.data(),
                                                                    gotMaster.data()),
                                       Sorvex_Ok, where + ": server key pair before"))
                return false;
            if (!failures_.CheckResult(Sorvex_SrvDecECDHReqPackage(server, request.data(),
                                                                   static_cast<std::uint32_t>(payload.size()),
                                                                   out.data(), &outLength, gotMaster.data(),
                                                                   gotSessionKey.data(), gotPeer.data()),
                                       Sorvex_Ok, where + ": server reception into buffers"))
                return false;
            if (!failures_.Check(gotSessionKey == sessionKey, where + ": received session key")) return false;
            gotKeyId = keyId;
            if (!failures_.CheckResult(Sorvex_SetKeyPairForSession(server, keyId, gotPeer.data(), gotMaster.data()),
                                       Sorvex_Ok, where + ": set key pair") ||
                !failures_.CheckResult(Sorvex_SetSessionEncKey(server, gotSessionKey.data()), Sorvex_Ok,
                                       where + ": set session key"))
                return false;
        }
        out.resize(outLength);
        return failures_.Check(out == payload, where + ": request payload") &&
               failures_.Check(gotKeyId == keyId && gotPeer == keys_.Own.Public && gotMaster == want,
                               where + ": server key pair");
    }

    bool Data(Sorvex_Session from, Sorvex_Session to, std::mt19937& rng, const std::string& where) {
        const ByteVector data = Pattern(1 + rng() % SORVEX_DATA_MAX, static_cast<std::uint8_t>(rng()));
        ByteVector package(data.size() + SORVEX_DATA_OVERHEAD);
        std::uint32_t packageLength = 0;
        if (!failures_.CheckResult(Sorvex_EncECDHDataPackage(from, data.data(), static_cast<std::uint32_t>(data.size()),
                                                             package.data(), &packageLength),
                                   Sorvex_Ok, where + ": seal"))
            return false;
        ByteVector out(data.size(), 0xEE);
        std::uint32_t outLength = 0;
        if (!failures_.CheckResult(Sorvex_DecECDHPackage(to, package.data(), packageLength, out.data(), &outLength),
                                   Sorvex_Ok, where + ": open"))
            return false;
        if (!failures_.Check(outLength == data.size() && out == data, where + ": payload")) return false;
        counters_.DataPackages.fetch_add(1);
        // The same package again is a replay.
        return failures_.CheckResult(Sorvex_DecECDHPackage(to, package.data(), packageLength, out.data(), &outLength),
                                     Sorvex_ErrReplayedPackage, where + ": replay");
    }

    const SharedKeys& keys_;
    Failures& failures_;
    Counters& counters_;
    Clock::time_point deadline_;
};

TEST(Concurrency, HandshakesAndDataAgainstSharedKeysAndASmallCache) {
    const unsigned scale = EnvUnsigned("SORVEX_STRESS_SCALE", 1, 10000);
    const unsigned seconds = EnvUnsigned("SORVEX_STRESS_SECONDS", 120, 86400);
    const int handshakes = kHandshakesPerScale * static_cast<int>(scale);

    Sorvex_SetUserType(1);
    ASSERT_EQ(Sorvex_InitLib(kCacheCapacity), Sorvex_Ok);
    SharedKeys keys;
    keys.Own = GenerateKeyPair();
    InstallOwnKeyPair(keys.Own);
    for (std::uint32_t id = 0; id < kServerKeys; ++id) {
        keys.Server.push_back(GenerateKeyPair());
        InstallServerKeyPair(id, keys.Server.back());
        KeyBytes master{}, serverSide{};
        ASSERT_EQ(Sorvex_GenerateMasterKey(keys.Server.back().Public.data(), master.data()), Sorvex_Ok);
        ASSERT_EQ(Sorvex_SrvGenerateMasterKey(id, keys.Own.Public.data(), serverSide.data()), Sorvex_Ok);
        ASSERT_EQ(master, serverSide);
        keys.Master.push_back(master);
    }
    keys.Extra = GenerateKeyPair();
    ASSERT_EQ(Sorvex_GenerateMasterKey(keys.Extra.Public.data(), keys.ExtraMaster.data()), Sorvex_Ok);

    Failures failures;
    Counters counters;
    const auto start = Clock::now();
    Stress stress(keys, failures, counters, start + std::chrono::seconds(seconds));
    std::atomic<bool> stop{false};

    constexpr int kBackgroundThreads = 6;
    std::latch ready(kHandshakeThreads + kBackgroundThreads);
    std::vector<std::thread> background;
    auto startBackground = [&](auto work) {
        background.emplace_back([&, work] {
            ready.arrive_and_wait();
            work();
        });
    };
    startBackground([&] { stress.InstallServerKeys(stop); });
    startBackground([&] { stress.InstallOwnKeys(stop); });
    startBackground([&] { stress.UseCache(0, stop); });
    startBackground([&] { stress.UseCache(1, stop); });
    startBackground([&] { stress.DrawSessionKeys(stop); });
    startBackground([&] { stress.GenerateKeyPairs(stop); });

    std::vector<std::thread> workers;
    for (int t = 0; t < kHandshakeThreads; ++t)
        workers.emplace_back([&, t] {
            ready.arrive_and_wait();
            stress.Handshakes(t, handshakes);
        });
    for (auto& w : workers) w.join();
    stop.store(true);
    for (auto& b : background) b.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("scale %u: %.2f s, %llu handshakes (%llu client cache hits), %llu data packages; background: %llu "
                "server key rounds, %llu own key installs, %llu cache calls, %llu session keys, %llu key pairs\n",
                scale, elapsed, static_cast<unsigned long long>(counters.Handshakes.load()),
                static_cast<unsigned long long>(counters.CacheHits.load()),
                static_cast<unsigned long long>(counters.DataPackages.load()),
                static_cast<unsigned long long>(counters.ServerKeyInstalls.load()),
                static_cast<unsigned long long>(counters.OwnKeyInstalls.load()),
                static_cast<unsigned long long>(counters.CacheCalls.load()),
                static_cast<unsigned long long>(counters.SessionKeys.load()),
                static_cast<unsigned long long>(counters.KeyPairs.load()));

    EXPECT_EQ(failures.Count(), 0u) << failures.Report();
    if (!stress.Expired())
        EXPECT_EQ(counters.Handshakes.load(), static_cast<std::uint64_t>(kHandshakeThreads) * handshakes);
    else
        std::printf("stopped at the time bound of %u s\n", seconds);
    // The background threads ran alongside the handshakes.
    EXPECT_GT(counters.ServerKeyInstalls.load(), 0u);
    EXPECT_GT(counters.OwnKeyInstalls.load(), 0u);
    EXPECT_GT(counters.CacheCalls.load(), 0u);
    EXPECT_GT(counters.SessionKeys.load(), 0u);
}

// Each operation that reads shared state in a tight loop of its own, beside
// the operations that write it, with nothing else in between: the accesses
// come close together and no unrelated lock orders them, so a missing lock
// shows up under ThreadSanitizer here even when the handshakes above hide it.
TEST(Concurrency, TightLoopsOverSharedState) {
    const unsigned scale = EnvUnsigned("SORVEX_STRESS_SCALE", 1, 10000);
    const int derivations = 25 * static_cast<int>(scale);
    const int builds = 400 * static_cast<int>(scale);
    constexpr std::uint8_t kKeyId = 1;

    Sorvex_SetUserType(1);
    ASSERT_EQ(Sorvex_InitLib(kCacheCapacity), Sorvex_Ok);
    const KeyPair own = GenerateKeyPair();
    const KeyPair server = GenerateKeyPair();
    InstallOwnKeyPair(own);
    InstallServerKeyPair(kKeyId, server);
    KeyBytes master{};
    ASSERT_EQ(Sorvex_GenerateMasterKey(server.Public.data(), master.data()), Sorvex_Ok);

    Failures failures;
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    std::latch go(1);
    // Readers stop the writers once all of them are done.
    auto reader = [&](auto work) {
        running.fetch_add(1);
        threads.emplace_back([&, work] {
            go.wait();
            work();
            if (running.fetch_sub(1) == 1) stop.store(true);
        });
    };
    auto writer = [&](auto work) {
        threads.emplace_back([&, work] {
            go.wait();
            while (!stop.load()) work();
        });
    };

    writer([&] { InstallOwnKeyPair(own); });
    std::uint32_t nextKeyId = kExtraKeyIdBase; // this writer's own
    writer([&] {
        InstallServerKeyPair(kKeyId, server);
        InstallServerKeyPair(nextKeyId++, server);
    });
    writer([&] {
        const PublicKeyBytes peer = NoisePeer(1);
        failures.CheckResult(Sorvex_SaveMTKey(peer.data(), NoiseMaster(1).data()), Sorvex_Ok, "cache save");
    });

    // The client derivation uses the own private key, the server one the record's.
    reader([&] {
        for (int i = 0; i < derivations; ++i) {
            KeyBytes got{};
            failures.CheckResult(Sorvex_GenerateMasterKey(server.Public.data(), got.data()), Sorvex_Ok,
                                 "client derivation");
            failures.Check(got == master, "client derivation: wrong key");
        }
    });
    reader([&] {
        for (int i = 0; i < derivations; ++i) {
            KeyBytes got{};
            failures.CheckResult(Sorvex_SrvGenerateMasterKey(kKeyId, own.Public.data(), got.data()), Sorvex_Ok,
                                 "server derivation");
            failures.Check(got == master, "server derivation: wrong key");
        }
    });
    // A request build checks the table and reads the own public key.
    reader([&] {
        SessionPtr session(Sorvex_CreateSession());
        const KeyBytes sessionKey = NoiseMaster(2);
        for (int i = 0; i < builds && session; ++i) {
            std::uint8_t request[SORVEX_REQUEST_OVERHEAD];
            std::uint32_t length = 0;
            std::uint8_t keyId = 0;
            PublicKeyBytes sender{};
            failures.CheckResult(Sorvex_EncECDHReqPackage(session.get(), kKeyId, master.data(), sessionKey.data(),
                                                          nullptr, 0, request, &length),
                                 Sorvex_Ok, "request build");
            failures.CheckResult(Sorvex_GetPublicKeyFromReq(request, length, &keyId, sender.data()), Sorvex_Ok,
                                 "request sender");
            failures.Check(sender == own.Public, "request build: wrong sender key");
        }
    });
    // An update copies the record's PBKey and looks the master key up in the
    // cache (or derives and saves it) while the cache is emptied.
    reader([&] {
        SessionPtr session(Sorvex_CreateSession());
        const std::uint8_t requestStart[2] = {'$', 1};
        std::uint8_t out[4];
        std::uint32_t outLength = 0;
        if (session) (void)Sorvex_DecECDHPackage(session.get(), requestStart, 2, out, &outLength);
        for (int i = 0; i < builds && session; ++i) {
            std::uint8_t update[SORVEX_REQUEST_OVERHEAD];
            std::uint32_t length = 0;
            std::uint8_t keyId = 0;
            PublicKeyBytes sender{};
            failures.CheckResult(Sorvex_UpdateECDHReqPackage(session.get(), kKeyId, own.Public.data(), update, &length),
                                 Sorvex_Ok, "request update");
            failures.CheckResult(Sorvex_GetPublicKeyFromReq(update, length, &keyId, sender.data()), Sorvex_Ok,
                                 "update sender");
            failures.Check(sender == server.Public, "request update: wrong sender key");
        }
    });
    reader([&] {
        for (int i = 0; i < builds * 4; ++i) {
            KeyBytes got{};
            const std::uint32_t r = Sorvex_GetMTKey(NoisePeer(1).data(), got.data());
            if (r == Sorvex_Ok)
                failures.Check(got == NoiseMaster(1), "cache lookup: wrong key");
            else
                failures.CheckResult(r, Sorvex_ErrMTKeyNotFound, "cache lookup");
        }
    });
    go.count_down();
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.Count(), 0u) << failures.Report();
}

} // namespace
} // namespace sorvex_impl::test
