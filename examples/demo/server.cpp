// SPDX-License-Identifier: Apache-2.0
#include "roles.h"
#include "saved_packages.h"
#include "transcript.h"

#include <array>
#include <vector>

namespace sorvex::demo {

// Plays the server's side of the demo from start to exit code. It sets up the library, makes a key
// pair and passes the public key to the parent, then accepts one client and answers its request
// with an update. After that the two sides strictly alternate data packages, the server checks
// that certain packages are refused, and an empty frame in each direction ends the conversation.
// One Session carries all of this, so the order of receives and sends must match the client's
// exactly. The first unexpected result ends the run through t.Fail.
int RunServer(const DemoOptions& options, Fd listener, Fd keyToParent) {
    const Transcript t("server");
    const SavedPackages saved(options.SaveFolder, options.Messages);
    std::string error;

    // The role is chosen before the library is initialised, and it holds for the whole process.
    Sorvex_SetUserType(1);
    Stopwatch watch;
    std::uint32_t rc = Sorvex_InitLib(kCacheCapacity);
    if (rc != Sorvex_Ok) return t.Fail("init", "Sorvex_InitLib: " + ResultName(rc));
    t.Step("init", "library seeded; role server; master key cache of " + std::to_string(kCacheCapacity),
           watch.Elapsed());

    std::array<std::uint8_t, SORVEX_KEY_DER_MAX> publicKey{};
    WipedBytes<SORVEX_KEY_DER_MAX> privateKey;
    std::uint32_t publicLength = 0, privateLength = 0;
    // Restarted so that the time covers generating and installing the pair, not the initialisation
    // before it.
    watch = Stopwatch();
    rc = Sorvex_GeneratePublicAndPrivateKey(publicKey.data(), &publicLength, privateKey.data(), &privateLength);
    if (rc != Sorvex_Ok) return t.Fail("key pair", "Sorvex_GeneratePublicAndPrivateKey: " + ResultName(rc));
    Sorvex_SrvSetPBKeyAndPRKey(kServerKeyId, publicKey.data(), publicLength, privateKey.data(), privateLength);
    t.Step("key pair", "P-256 pair generated, installed under key id " + std::to_string(kServerKeyId),
           watch.Elapsed());
    t.Step("", "public key " + std::to_string(publicLength) + " bytes: " + HexPreview(publicKey.data(), publicLength) +
                   "  fingerprint " + Fingerprint(publicKey.data(), publicLength));
    // Writes the fixed key size with no length in front, so the reader has to expect exactly
    // SORVEX_PUBLIC_KEY_SIZE bytes. This comes before AcceptOne because the client needs the key
    // before it connects.
    if (!WriteAll(keyToParent.Get(), publicKey.data(), SORVEX_PUBLIC_KEY_SIZE, error))
        return t.Fail("key pair", "handing the public key to the parent: " + error);
    keyToParent.Reset();

    Fd connection;
    if (!AcceptOne(listener, connection, error)) return t.Fail("connect", error);
    // Just one client is served, so the listener is not needed once the connection exists.
    listener.Reset();
    const SessionHandle session(Sorvex_CreateSession());
    if (!session) return t.Fail("session", "Sorvex_CreateSession: out of memory");
    if (options.Hardened) {
        // Set before the first package is opened, so that the requirement already applies to the
        // client's request.
        rc = Sorvex_SetSessionProfile(session.get(), SORVEX_PROFILE_REQUIRE_V2);
        if (rc != Sorvex_Ok) return t.Fail("profile", "Sorvex_SetSessionProfile: " + ResultName(rc));
        t.Step("profile", "hardened version 2 required: a request without a version 2 offer would be");
        t.Step("", "refused with 31, a recorded one with 29");
    }

    // The request: the client's public key, the session key under the
    // master key, and a payload under the session key.
    Bytes frame;
    if (!ReceiveFrame(connection, frame, error)) return t.Fail("request", error);
    Bytes out(SORVEX_RECEIVED_BODY_MAX);
    std::uint32_t outLength = 0;
    watch = Stopwatch();
    // The body length is known only after opening, so out starts at the largest size a body can
    // have and is cut to outLength afterwards.
    rc = Sorvex_DecECDHPackage(session.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), out.data(),
                               &outLength);
    // Taken at once, so that the checks and the printing below do not count towards the time.
    const Duration openTook = watch.Elapsed();
    if (rc != Sorvex_Ok) return t.Fail("request", "Sorvex_DecECDHPackage: " + ResultName(rc));
    out.resize(outLength);
    // Opening without an error is not enough here: the payload must also equal the one this side
    // builds for itself.
    if (out != RequestPayload()) return t.Fail("request", "the payload is not the one the client sent");
    t.Step("request", std::to_string(frame.size()) + " bytes opened with the key pair of id " +
                          std::to_string(kServerKeyId) + "; payload " + TextPreview(out) + " verified",
           openTook);

    std::uint8_t keyId = 0;
    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> clientKey{};
    WipedBytes<SORVEX_KEY_SIZE> masterKey;
    // Reads back what the request left in the Session. clientKey is needed for the update below;
    // the master key is fetched only to print its fingerprint, which can be compared with the
    // client's.
    rc = Sorvex_GetKeyPairFromSession(session.get(), &keyId, clientKey.data(), masterKey.data());
    if (rc != Sorvex_Ok) return t.Fail("request", "Sorvex_GetKeyPairFromSession: " + ResultName(rc));
    t.Step("", "client public key fingerprint " + Fingerprint(clientKey.data(), clientKey.size()) +
                   "; master key fingerprint " + Fingerprint(masterKey.data(), masterKey.size()));

    // The answer: the same session key, under the master key of this
    // server key and the client's public key, with the server's public key.
    Bytes update(SORVEX_HARDENED_REQUEST_OVERHEAD);
    std::uint32_t updateLength = 0;
    watch = Stopwatch();
    rc = Sorvex_UpdateECDHReqPackage(session.get(), kServerKeyId, clientKey.data(), update.data(), &updateLength);
    const Duration updateTook = watch.Elapsed();
    // A length of zero counts as a failure even with Sorvex_Ok: the update would go out as an
    // empty frame, which this conversation uses as its end mark.
    if (rc != Sorvex_Ok || updateLength == 0)
        return t.Fail("update", "Sorvex_UpdateECDHReqPackage: " + ResultName(rc));
    update.resize(updateLength);
    t.Step("update", std::to_string(updateLength) + " bytes: " + HexPreview(update) + "  -> client", updateTook);
    // Saved before it is sent, so the file is there even when sending fails.
    if (!saved.Save(SavedPackages::UpdateNumber(), "server-update", update, error)) return t.Fail("update", error);
    if (!SendFrame(connection, update, error)) return t.Fail("update", error);

    // Each round receives package i and only then sends reply i, so one package at a time is under
    // way.
    for (std::uint32_t i = 1; i <= options.Messages; ++i) {
        const std::string label = "data " + std::to_string(i);
        if (!ReceiveFrame(connection, frame, error)) return t.Fail(label, error);
        // Switched on only now, once the client has switched too: both
        // sides must key their tags alike.
        if (i == 1 && options.SessionKeyTags) {
            rc = Sorvex_EnableVerifyUseSessionKey(session.get());
            if (rc != Sorvex_Ok) return t.Fail("tags", "Sorvex_EnableVerifyUseSessionKey: " + ResultName(rc));
            t.Step("tags", "data package tags keyed with the session key from now on");
        }
        // The previous round cut out down to the length of its payload, 64 bytes by default. It
        // has to be brought back to full size before the library writes into it again.
        out.assign(SORVEX_RECEIVED_BODY_MAX, 0);
        watch = Stopwatch();
        rc = Sorvex_DecECDHPackage(session.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), out.data(),
                                   &outLength);
        const Duration took = watch.Elapsed();
        if (rc != Sorvex_Ok) return t.Fail(label, "Sorvex_DecECDHPackage: " + ResultName(rc));
        out.resize(outLength);
        // The expected data is rebuilt from the side, the number and the size, so both processes
        // must run with the same Messages and Size.
        if (out != Message("client", i, options.Size))
            return t.Fail(label, "the data differs from what the client sent");
        t.Step(label, std::to_string(frame.size()) + " bytes opened, " + Count(outLength, "byte") +
                          " verified: " + TextPreview(out),
               took);

        const Bytes reply = Message("server", i, options.Size);
        Bytes package(reply.size() + SORVEX_HARDENED_DATA_OVERHEAD);
        std::uint32_t packageLength = 0;
        watch = Stopwatch();
        // The buffer has room for the hardened overhead in either profile; packageLength then says
        // how much was really used.
        rc = Sorvex_EncECDHDataPackage(session.get(), reply.data(), static_cast<std::uint32_t>(reply.size()),
                                       package.data(), &packageLength);
        const Duration sealTook = watch.Elapsed();
        if (rc != Sorvex_Ok) return t.Fail(label, "Sorvex_EncECDHDataPackage: " + ResultName(rc));
        package.resize(packageLength);
        t.Step(label, std::to_string(packageLength) + " bytes: " + HexPreview(package) + "  -> client", sealTook);
        // For i = 1 the number is 4, which gives "04-server-data-1.pkg", right after the client's
        // package 3.
        if (!saved.Save(SavedPackages::ServerDataNumber(i), "server-data-" + std::to_string(i), package, error))
            return t.Fail(label, error);
        if (!SendFrame(connection, package, error)) return t.Fail(label, error);
    }

    // Two packages the client sends on purpose to be refused.
    struct Attack {
        const char* Label;
        const char* What;
        // The exact result code required. Any other code fails the run, including a different
        // error as well as Sorvex_Ok.
        std::uint32_t Want;
    };
    // The list is in the order in which the packages are expected to arrive, so a change here
    // needs the same change on the client's side. It holds two entries in the normal profile and
    // four in the hardened one.
    std::vector<Attack> attacks = {{"replay", "a data package accepted before", Sorvex_ErrReplayedPackage}};
    if (options.Hardened) {
        attacks.push_back({"tamper", "a data package with a changed data byte", Sorvex_ErrTagMismatch});
        attacks.push_back({"reflect", "its own data package sent back", Sorvex_ErrTagMismatch});
        attacks.push_back({"inject", "a recorded request into the live Session", Sorvex_ErrReplayedPackage});
    } else {
        attacks.push_back({"tamper", "a data package with a changed header", Sorvex_ErrTagMismatch});
    }
    for (const Attack& attack : attacks) {
        if (!ReceiveFrame(connection, frame, error)) return t.Fail(attack.Label, error);
        out.assign(SORVEX_RECEIVED_BODY_MAX, 0);
        // The same Session is used for each of these packages, so a refusal must leave it able to
        // judge the next one.
        rc = Sorvex_DecECDHPackage(session.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), out.data(),
                                   &outLength);
        if (rc != attack.Want)
            return t.Fail(attack.Label, std::string(attack.What) + " was not refused as expected: " + ResultName(rc));
        t.Step(attack.Label, std::to_string(frame.size()) + " bytes, " + attack.What + ": refused with " +
                                 ResultName(rc));
    }

    if (!ReceiveFrame(connection, frame, error)) return t.Fail("done", error);
    // An empty frame marks the end. Anything else here means the client sent more packages than
    // this side counted.
    if (!frame.empty()) return t.Fail("done", "expected the end of the conversation");
    t.Step("done", Count(options.Messages, "data package") + " received and " +
                       std::to_string(options.Messages) + " sent, every one verified");
    // Returns the end mark only after all checks have passed, so its arrival tells the client that
    // the server finished without a failure.
    if (!SendFrame(connection, {}, error)) return t.Fail("done", error);
    return 0;
}

} // namespace sorvex::demo
