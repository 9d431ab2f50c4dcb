// SPDX-License-Identifier: Apache-2.0
#include "key_log.h"
#include "roles.h"
#include "saved_packages.h"
#include "transcript.h"

#include <array>

namespace sorvex::demo {

// Plays the client through one whole conversation: it prepares its keys, runs the handshake,
// exchanges options.Messages data packages, then sends packages meant to be refused and closes
// with an empty frame each way. The library calls build on each other: the own pair is installed
// before the master key is derived, and both master and session key exist before the request is
// sealed. The server key read from the pipe serves twice, to derive the master key and to check
// who sent the update. A failing step returns t.Fail's value, which becomes the process's exit
// status that the parent reads.
int RunClient(const DemoOptions& options, std::uint16_t port, Fd keyFromParent) {
    const Transcript t("client");
    const SavedPackages saved(options.SaveFolder, options.Messages);
    std::string error;

    Sorvex_SetUserType(0);
    Stopwatch watch;
    std::uint32_t rc = Sorvex_InitLib(kCacheCapacity);
    if (rc != Sorvex_Ok) return t.Fail("init", "Sorvex_InitLib: " + ResultName(rc));
    t.Step("init", "library seeded; role client; master key cache of " + std::to_string(kCacheCapacity),
           watch.Elapsed());

    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> serverKey{};
    // Waits at most kWaitLimit; if the parent closes its end before all 91 bytes have arrived,
    // this fails instead of going on with a partly zero key.
    if (!ReadExactly(keyFromParent.Get(), serverKey.data(), serverKey.size(), error))
        return t.Fail("server key", "reading it from the parent: " + error);
    keyFromParent.Reset();
    t.Step("server key", "91 bytes from the parent (out of band); fingerprint " +
                             Fingerprint(serverKey.data(), serverKey.size()));

    std::array<std::uint8_t, SORVEX_KEY_DER_MAX> publicKey{};
    WipedBytes<SORVEX_KEY_DER_MAX> privateKey;
    std::uint32_t publicLength = 0, privateLength = 0;
    watch = Stopwatch();
    rc = Sorvex_GeneratePublicAndPrivateKey(publicKey.data(), &publicLength, privateKey.data(), &privateLength);
    // Installed only if generation succeeded, so rc holds the first failure and one check covers
    // both calls. The library keeps this pair as state: Sorvex_GenerateMasterKey below is given
    // the server's key alone and takes the private half from here.
    if (rc == Sorvex_Ok) rc = Sorvex_SetPBKeyAndPRKey(publicKey.data(), publicLength, privateKey.data(), privateLength);
    if (rc != Sorvex_Ok) return t.Fail("key pair", "generating and installing the own pair: " + ResultName(rc));
    t.Step("key pair", "own P-256 pair generated and installed; fingerprint " +
                           Fingerprint(publicKey.data(), publicLength),
           watch.Elapsed());

    Fd connection;
    if (!ConnectToLoopback(port, connection, error)) return t.Fail("connect", error);
    t.Step("connect", "connected to the server at 127.0.0.1:" + std::to_string(port));
    const SessionHandle session(Sorvex_CreateSession());
    if (!session) return t.Fail("session", "Sorvex_CreateSession: out of memory");
    if (options.Hardened) {
        // Set before the request is built, because the request itself carries the hardened offer.
        rc = Sorvex_SetSessionProfile(session.get(), SORVEX_PROFILE_REQUIRE_V2);
        if (rc != Sorvex_Ok) return t.Fail("profile", "Sorvex_SetSessionProfile: " + ResultName(rc));
        t.Step("profile", "hardened version 2 required: the request carries an offer with the clock's");
        t.Step("", "timestamp and an ephemeral key");
    }

    // Runs until the peer key has been checked, so the handshake time includes the server's answer
    // over loopback but not generating the own pair or connecting.
    const Stopwatch handshake;
    WipedBytes<SORVEX_KEY_SIZE> masterKey, sessionKey;
    watch = Stopwatch();
    // ECDH gives both ends the same secret: the server can reach it from its own private key and
    // the client's public key, so the master key itself need not travel.
    rc = Sorvex_GenerateMasterKey(serverKey.data(), masterKey.data());
    if (rc != Sorvex_Ok) return t.Fail("master key", "Sorvex_GenerateMasterKey: " + ResultName(rc));
    t.Step("master key", "ECDH of the own private key and the server's public key; fingerprint " +
                             Fingerprint(masterKey.data(), masterKey.size()),
           watch.Elapsed());
    // Kept for this server: opening its update then needs no second ECDH.
    rc = Sorvex_SaveMTKey(serverKey.data(), masterKey.data());
    if (rc != Sorvex_Ok) return t.Fail("master key", "Sorvex_SaveMTKey: " + ResultName(rc));
    t.Step("", "kept in the master key cache under the server's public key");
    watch = Stopwatch();
    rc = Sorvex_GenerateSessionKey(sessionKey.data());
    if (rc != Sorvex_Ok) return t.Fail("session key", "Sorvex_GenerateSessionKey: " + ResultName(rc));
    t.Step("session key", "32 random bytes drawn", watch.Elapsed());

    const Bytes payload = RequestPayload();
    // Allocated with the hardened overhead in either mode. The resize after the call cuts it to
    // the bytes written, which matters because saving, sending, the key log and the later
    // injection all go by request.size().
    Bytes request(payload.size() + SORVEX_HARDENED_REQUEST_OVERHEAD);
    std::uint32_t requestLength = 0;
    watch = Stopwatch();
    rc = Sorvex_EncECDHReqPackage(session.get(), kServerKeyId, masterKey.data(), sessionKey.data(), payload.data(),
                                  static_cast<std::uint16_t>(payload.size()), request.data(), &requestLength);
    const Duration requestTook = watch.Elapsed();
    if (rc != Sorvex_Ok) return t.Fail("request", "Sorvex_EncECDHReqPackage: " + ResultName(rc));
    request.resize(requestLength);
    t.Step("request", std::to_string(requestLength) + " bytes (" + std::to_string(payload.size()) +
                          " of payload) for key id " + std::to_string(kServerKeyId) + ": " + HexPreview(request) +
                          "  -> server",
           requestTook);
    // Saved before it is sent, so the file is there even when the send or the handshake then
    // fails.
    if (!saved.Save(SavedPackages::RequestNumber(), "client-request", request, error))
        return t.Fail("request", error);
    if (!SendFrame(connection, request, error)) return t.Fail("request", error);

    Bytes frame;
    if (!ReceiveFrame(connection, frame, error)) return t.Fail("update", error);
    Bytes out(SORVEX_RECEIVED_BODY_MAX);
    std::uint32_t outLength = 0;
    watch = Stopwatch();
    // The result code is what counts here; outLength is not used until data packages arrive, which
    // go through this same call and Session.
    rc = Sorvex_DecECDHPackage(session.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), out.data(),
                               &outLength);
    const Duration updateTook = watch.Elapsed();
    if (rc != Sorvex_Ok) return t.Fail("update", "Sorvex_DecECDHPackage: " + ResultName(rc));
    t.Step("update", std::to_string(frame.size()) + " bytes opened: the server holds the same session key",
           updateTook);

    // The update proves only that its sender knows the private key of the
    // public key it carries. The client must check that this key is the
    // server's, or it may have agreed keys with someone else.
    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> peerKey{};
    std::uint32_t peerLength = 0;
    rc = Sorvex_GetPeerPublickey(session.get(), peerKey.data(), &peerLength);
    if (rc != Sorvex_Ok) return t.Fail("server key", "Sorvex_GetPeerPublickey: " + ResultName(rc));
    // The length is compared as well because peerKey starts zeroed and its size is fixed: the
    // array comparison alone would not tell how many bytes the library reported.
    if (peerLength != serverKey.size() || peerKey != serverKey)
        return t.Fail("server key", "the update came with a public key that is not the server's (fingerprint " +
                                        Fingerprint(peerKey.data(), peerKey.size()) + ")");
    if (options.Hardened) {
        std::uint32_t active = 0;
        rc = Sorvex_GetSessionProfile(session.get(), &active);
        if (rc != Sorvex_Ok || active != 2) return t.Fail("profile", "the Session does not run hardened version 2");
        t.Step("profile", "running hardened version " + std::to_string(active) +
                              ": the acceptance MAC proved the server holds the key expected;");
        t.Step("", "data packages are sealed with ChaCha20-Poly1305, one key per direction, from");
        t.Step("", "both sides' ephemeral keys (wiped now: forward secrecy)");
    }
    const Duration handshakeTook = handshake.Elapsed();
    t.Step("server key", "Sorvex_GetPeerPublickey matches the key from the parent: handshake complete",
           handshakeTook);
    // Written as soon as they are confirmed, so that a run that fails later
    // still leaves what it takes to open the packages saved before.
    if (saved.Enabled()) {
        if (!saved.SaveKeys(masterKey.data(), sessionKey.data(), error)) return t.Fail("keys", error);
        t.Step("keys", "master and session key written to " + saved.Folder() + " (--save-packages)");
    }
    if (!options.KeyLog.empty()) {
        // Takes the whole request because the line names the Session by the 32 bytes at offset 11
        // + request[2]; with request[2] at 0 these are bytes 11 to 42.
        if (!AppendKeyLog(options.KeyLog, request, sessionKey.data(), masterKey.data(), options.SessionKeyTags, error))
            return t.Fail("key log", options.KeyLog + ": " + error);
        t.Step("key log", "this Session's keys appended to " + options.KeyLog + " (--key-log)");
    }

    if (options.SessionKeyTags) {
        // Switched after the update was opened and before the first data package is sealed, so the
        // choice applies to the whole loop below.
        rc = Sorvex_EnableVerifyUseSessionKey(session.get());
        if (rc != Sorvex_Ok) return t.Fail("tags", "Sorvex_EnableVerifyUseSessionKey: " + ResultName(rc));
        t.Step("tags", "data package tags keyed with the session key from now on");
    }

    Duration roundTrips{};
    Bytes lastSent;
    Bytes lastReceived;
    // Counts from 1 because the index goes into the text, the step label and the file name; the
    // server's reply must carry the same index.
    for (std::uint32_t i = 1; i <= options.Messages; ++i) {
        const std::string label = "data " + std::to_string(i);
        // Covers composing, sealing, saving, printing and sending the message, the wait for the
        // answer and opening it, but not the comparison of the text.
        const Stopwatch roundTrip;
        const Bytes message = Message("client", i, options.Size);
        Bytes package(message.size() + SORVEX_HARDENED_DATA_OVERHEAD);
        std::uint32_t packageLength = 0;
        watch = Stopwatch();
        rc = Sorvex_EncECDHDataPackage(session.get(), message.data(), static_cast<std::uint32_t>(message.size()),
                                       package.data(), &packageLength);
        const Duration sealTook = watch.Elapsed();
        if (rc != Sorvex_Ok) return t.Fail(label, "Sorvex_EncECDHDataPackage: " + ResultName(rc));
        package.resize(packageLength);
        t.Step(label, std::to_string(packageLength) + " bytes: " + HexPreview(package) + "  -> server", sealTook);
        if (!saved.Save(SavedPackages::ClientDataNumber(i), "client-data-" + std::to_string(i), package, error))
            return t.Fail(label, error);
        if (!SendFrame(connection, package, error)) return t.Fail(label, error);
        lastSent = package;

        if (!ReceiveFrame(connection, frame, error)) return t.Fail(label, error);
        // The previous round cut this buffer to its message length, so it is brought back to full
        // size before the library writes into it again.
        out.assign(SORVEX_RECEIVED_BODY_MAX, 0);
        watch = Stopwatch();
        rc = Sorvex_DecECDHPackage(session.get(), frame.data(), static_cast<std::uint32_t>(frame.size()), out.data(),
                                   &outLength);
        const Duration took = watch.Elapsed();
        roundTrips += roundTrip.Elapsed();
        if (rc != Sorvex_Ok) return t.Fail(label, "Sorvex_DecECDHPackage: " + ResultName(rc));
        lastReceived = frame;
        out.resize(outLength);
        if (out != Message("server", i, options.Size))
            return t.Fail(label, "the data differs from what the server sent");
        t.Step(label, std::to_string(frame.size()) + " bytes opened, " + Count(outLength, "byte") +
                          " verified: " + TextPreview(out),
               took);
    }

    // What an attacker on the connection might try; the server must refuse
    // both. Both lines are printed before either package leaves, so the
    // server's answers follow them in the transcript.
    const Bytes last = Message("client", options.Messages + 1, options.Size);
    // Index Messages + 1 is new to the conversation: after 3 messages this one is number 4, so it
    // is a fresh package and not another replay.
    Bytes forged(last.size() + SORVEX_HARDENED_DATA_OVERHEAD);
    std::uint32_t forgedLength = 0;
    rc = Sorvex_EncECDHDataPackage(session.get(), last.data(), static_cast<std::uint32_t>(last.size()),
                                   forged.data(), &forgedLength);
    if (rc != Sorvex_Ok) return t.Fail("tamper", "Sorvex_EncECDHDataPackage: " + ResultName(rc));
    forged.resize(forgedLength);
    // XOR with 0x01 flips one bit and so always changes the byte. In a 200-byte package the
    // hardened branch hits index 167, just before the last 32 bytes; the other branch hits index
    // 10 whatever the length.
    if (options.Hardened) {
        // A changed data byte: what the base tag lets through, and the
        // Poly1305 tag does not.
        forged[forged.size() - SORVEX_KEY_SIZE - 1] ^= 0x01;
    } else {
        // The tag is an HMAC over the first 8 decimal digits of the header's
        // CRC-32, so a changed sequence number is caught. That is all it
        // catches: changed data bytes, or a header forged to the same CRC, pass.
        forged[10] ^= 0x01; // lowest byte of the sequence number
    }
    if (!saved.SaveForged(saved.TamperNumber(), "client-tamper", forged, error)) return t.Fail("tamper", error);
    t.Step("replay", "data package " + std::to_string(options.Messages) + " sent again  -> server");
    if (options.Hardened) {
        t.Step("tamper", "a new data package with its last data byte changed  -> server");
        t.Step("reflect", "the server's own last data package sent back to it  -> server");
        t.Step("inject", "the client's recorded request sent again into the live Session  -> server");
    } else {
        t.Step("tamper", "a new data package with its sequence number changed  -> server");
        t.Step("", "(the tag covers only a CRC of the header: changed data bytes would almost always pass)");
    }
    // The operators stop at the first failed send and fix the order: replay, tampered package, in
    // hardened mode also the reflected package and the old request, then the empty frame that ends
    // the client's side.
    if (!SendFrame(connection, lastSent, error) || !SendFrame(connection, forged, error) ||
        (options.Hardened && (!SendFrame(connection, lastReceived, error) || !SendFrame(connection, request, error))) ||
        !SendFrame(connection, {}, error))
        return t.Fail("done", error);
    // The server has to answer with an empty frame of its own; a package in its place ends the run
    // as failed.
    if (!ReceiveFrame(connection, frame, error)) return t.Fail("done", error);
    if (!frame.empty()) return t.Fail("done", "expected the end of the conversation");

    // Needs options.Messages to be at least 1: it is the divisor, and without a round lastSent
    // above would be an empty frame.
    const auto average = roundTrips / options.Messages;
    t.Step("done", "handshake " + FormatDuration(handshakeTook) + " (loopback included); " +
                       Count(options.Messages, "round trip") + " of " + Count(options.Size, "byte") + ", " + FormatDuration(average) + " each on average");
    return 0;
}

} // namespace sorvex::demo
