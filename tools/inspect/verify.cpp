// SPDX-License-Identifier: Apache-2.0
#include "verify.h"

#include "sorvex.h"

#include <algorithm>
#include <memory>

namespace sorvex::inspect {
namespace {

struct SessionDeleter {
    void operator()(Sorvex_SessionObject* s) const noexcept { Sorvex_DestroySession(s); }
};
using Session = std::unique_ptr<Sorvex_SessionObject, SessionDeleter>;

// Stands in wherever an export wants a public key the check does not use:
// the table record's own public key, or the peer of a data package.
constexpr std::array<std::uint8_t, kPublicKeySize> kUnusedPublicKey{};

const char* TagKeyName(bool sessionKey) { return sessionKey ? "session key" : "master key"; }

std::string ResultText(std::uint32_t result) { return "library result " + std::to_string(result); }

// One attempt with one choice of tag key; fresh library objects each time,
// so an attempt never sees what an earlier one left behind.
struct Attempt {
    std::uint32_t Result = Sorvex_Ok;
    Bytes Body;
    Key32 CarriedSessionKey{};
};

Attempt OpenRequest(ByteSpan input, const PackageView& view, const Key32& masterKey,
                    const std::optional<Key32>& sessionKey, bool tagWithSessionKey) {
    Attempt a;
    const Session session(Sorvex_CreateSession());
    if (!session) {
        a.Result = Sorvex_ErrOutOfMemory;
        return a;
    }
    // The server reception reuses the master key a Session holds for the
    // same key id and sender key: that is how the given (or derived) master
    // key reaches the very code a server runs.
    const auto& sender = view.SenderPublicKey->Der;
    a.Result = Sorvex_SetKeyPairForSession(session.get(), *view.TypeByte2, sender.data(), masterKey.data());
    if (a.Result == Sorvex_Ok && tagWithSessionKey) a.Result = Sorvex_EnableVerifyUseSessionKey(session.get());
    if (a.Result != Sorvex_Ok) return a;
    Key32 tagSessionKey = sessionKey.value_or(Key32{});
    auto peer = sender;
    Key32 masterOut{};
    a.Body.resize(std::max<std::size_t>(*view.BodyLength, 1));
    std::uint32_t length = 0;
    a.Result = Sorvex_SrvDecECDHReqPackage(session.get(), input.data(), *view.BodyLength, a.Body.data(), &length,
                                           masterOut.data(), tagSessionKey.data(), peer.data());
    a.Body.resize(a.Result == Sorvex_Ok ? length : 0);
    if (a.Result == Sorvex_Ok) a.CarriedSessionKey = tagSessionKey;
    return a;
}

Attempt OpenData(ByteSpan input, const PackageView& view, const std::optional<Key32>& masterKey,
                 const Key32& sessionKey, bool tagWithSessionKey) {
    Attempt a;
    const Session session(Sorvex_CreateSession());
    if (!session) {
        a.Result = Sorvex_ErrOutOfMemory;
        return a;
    }
    a.Result = Sorvex_SetSessionEncKey(session.get(), sessionKey.data());
    if (a.Result == Sorvex_Ok && masterKey)
        a.Result = Sorvex_SetKeyPairForSession(session.get(), 0, kUnusedPublicKey.data(), masterKey->data());
    if (a.Result == Sorvex_Ok && tagWithSessionKey) a.Result = Sorvex_EnableVerifyUseSessionKey(session.get());
    if (a.Result != Sorvex_Ok) return a;
    a.Body.resize(std::max<std::size_t>(*view.BodyLength, 1));
    std::uint32_t length = 0;
    a.Result = Sorvex_DecECDHPackage(session.get(), input.data(), static_cast<std::uint32_t>(input.size()),
                                     a.Body.data(), &length);
    a.Body.resize(a.Result == Sorvex_Ok ? length : 0);
    return a;
}

// The master key of a request from a private key, with the derivation of
// the receiving side's role.
bool DeriveMasterKey(const PackageView& view, const VerifyKeys& keys, Verification& v) {
    const Bytes& der = *keys.PrivateKey;
    const auto derLength = static_cast<std::uint32_t>(der.size());
    const auto& sender = view.SenderPublicKey->Der;
    const std::uint8_t keyId = *view.TypeByte2;
    Key32 master{};
    std::uint32_t result = Sorvex_Ok;
    if (keys.ReceiverRole == Role::Server) {
        Sorvex_SrvSetPBKeyAndPRKey(keyId, kUnusedPublicKey.data(), kPublicKeySize, der.data(), derLength);
        result = Sorvex_SrvGenerateMasterKey(keyId, sender.data(), master.data());
        v.MasterKeySource =
            "derived from the server's private key under key id " + std::to_string(keyId) + " and the request's public key";
    } else {
        result = Sorvex_SetPBKeyAndPRKey(kUnusedPublicKey.data(), kPublicKeySize, der.data(), derLength);
        if (result == Sorvex_Ok) result = Sorvex_GenerateMasterKey(sender.data(), master.data());
        v.MasterKeySource = "derived from the client's own private key and the request's public key";
    }
    v.LibraryResult = result;
    switch (result) {
    case Sorvex_Ok:
        v.MasterKey = master;
        return true;
    case Sorvex_ErrKeyParse:
        v.Outcome = VerifyOutcome::KeyFailure;
        v.Message = "the private key or the request's public key does not parse (" + ResultText(result) + ")";
        break;
    case Sorvex_ErrEcdh:
        v.Outcome = VerifyOutcome::KeyFailure;
        v.Message = "the private key or the request's public key is not a valid P-256 key (" + ResultText(result) + ")";
        break;
    default:
        v.Outcome = VerifyOutcome::LibraryFailure;
        v.Message = "the master key could not be derived (" + ResultText(result) + ")";
        break;
    }
    return false;
}

// Settles the outcome of the first attempt; on a tag mismatch, tries the
// other tag key if the keys allow, to tell a mismatched setting from wrong keys.
template <typename Open>
void Settle(Verification& v, const Attempt& first, bool otherPossible, Open&& open, const char* what) {
    v.LibraryResult = first.Result;
    if (first.Result == Sorvex_Ok) {
        v.Outcome = VerifyOutcome::Ok;
        v.Body = first.Body;
        return;
    }
    if (first.Result != Sorvex_ErrTagMismatch) {
        v.Outcome = VerifyOutcome::LibraryFailure;
        v.Message = std::string("the library could not open the ") + what + " (" + ResultText(first.Result) + ")";
        return;
    }
    v.Outcome = VerifyOutcome::TagMismatch;
    v.Message = std::string("the tag does not verify with the ") + TagKeyName(v.TagKeyedWithSessionKey) + " given";
    if (otherPossible && open(!v.TagKeyedWithSessionKey).Result == Sorvex_Ok) {
        // Name the option that gives the other tag key, not the library call
        // behind it: the person reading this runs the tool.
        v.Hints.push_back(std::string("it verifies with the ") + TagKeyName(!v.TagKeyedWithSessionKey) +
                          (v.TagKeyedWithSessionKey
                               ? ": leave out --session-key-tags (requests are always tagged with the master key)"
                               : ": add --session-key-tags (the sender's Session tags with the session key)"));
    } else if (v.MasterKeySource.rfind("derived", 0) == 0) {
        v.Hints.push_back("the private key does not belong to the key pair the sender used, or the role is the wrong one");
    } else {
        v.Hints.push_back(std::string("the keys given are not the keys of this package, or the package was altered"));
    }
}

} // namespace

std::optional<Key32> CarriedSessionKey(ByteSpan request, const Key32& masterKey) {
    const PackageView view = ReadPackage(request);
    if (!view.Sound() || !view.IsRequest() || !view.Complete) return std::nullopt;
    const Attempt a = OpenRequest(request, view, masterKey, std::nullopt, false);
    if (a.Result != Sorvex_Ok) return std::nullopt;
    return a.CarriedSessionKey;
}

std::optional<std::string> KeysMisfit(const PackageView& view, const VerifyKeys& keys) {
    if (view.IsData()) {
        if (keys.PrivateKey)
            return "a data package carries no public key to derive a master key from: give --master-key and --session-key";
        if (!keys.SessionKey) return "a data package's body is encrypted with the session key: give --session-key";
        if (!keys.MasterKey && !keys.SessionKeyTags)
            return "a data package's tag is keyed with the master key: give --master-key, or --session-key-tags when "
                   "the Sessions check tags with the session key";
        return std::nullopt;
    }
    if (!keys.MasterKey && !keys.PrivateKey)
        return "a request is checked with its master key: give --master-key, or --private-key with --role";
    if (keys.SessionKeyTags && !keys.SessionKey)
        return "--session-key-tags checks the tag with the session key: give --session-key";
    return std::nullopt;
}

Verification Verify(ByteSpan input, const PackageView& view, const VerifyKeys& keys) {
    Verification v;
    v.TagKeyedWithSessionKey = keys.SessionKeyTags;
    // The derivations draw blinding values from the library's generator.
    if (const std::uint32_t result = Sorvex_InitLib(0); result != Sorvex_Ok) {
        v.LibraryResult = result;
        v.Message = "the library's random generator could not be seeded (" + ResultText(result) + ")";
        return v;
    }

    if (view.IsData()) {
        v.MasterKey = keys.MasterKey;
        if (keys.MasterKey) v.MasterKeySource = "given";
        v.SessionKey = keys.SessionKey;
        v.SessionKeySource = "given";
        auto open = [&](bool withSessionKey) { return OpenData(input, view, keys.MasterKey, *keys.SessionKey, withSessionKey); };
        const bool otherPossible = keys.SessionKeyTags ? keys.MasterKey.has_value() : true;
        Settle(v, open(keys.SessionKeyTags), otherPossible, open, "data package");
        return v;
    }

    if (keys.PrivateKey) {
        if (!DeriveMasterKey(view, keys, v)) return v;
    } else {
        v.MasterKey = keys.MasterKey;
        v.MasterKeySource = "given";
    }
    auto open = [&](bool withSessionKey) {
        return OpenRequest(input, view, *v.MasterKey, keys.SessionKey, withSessionKey);
    };
    const Attempt first = open(keys.SessionKeyTags);
    Settle(v, first, keys.SessionKeyTags || keys.SessionKey.has_value(), open, "request");
    if (v.Outcome == VerifyOutcome::Ok) {
        v.SessionKey = first.CarriedSessionKey;
        v.SessionKeySource = "carried in the request";
        if (keys.SessionKey && !keys.SessionKeyTags && *keys.SessionKey != first.CarriedSessionKey)
            v.Hints.push_back("the request carries another session key than the one given");
    }
    return v;
}

} // namespace sorvex::inspect
