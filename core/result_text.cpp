// SPDX-License-Identifier: Apache-2.0
#include "result_text.h"

#include "result.h"

namespace sorvex_impl {
namespace {

// Turns a numeric result code into its name or its one-sentence meaning by way of one constant
// table. Both exported lookups go through the same linear search and differ only in the field they
// hand back and in the fallback text for a number that has no row. Nothing is allocated or changed
// at run time, so calls need no lock and no set-up.
struct ResultText {
    Result Code;
    // The enumerator's spelling, repeated by hand as a literal; renaming a code in the enum does
    // not change it here.
    const char* Name;
    const char* Message;
};

// Rows may stand in any order, since the search compares codes and does not index by them. A code
// added to the enum without a row still compiles, and is then reported as unknown. Limits quoted
// in the messages, such as 1152 and 1200 bytes, are plain text and must be kept in step by hand.
constexpr ResultText kResultTexts[] = {
    {Sorvex_Ok, "Sorvex_Ok", "success"},
    {Sorvex_ErrNullSession, "Sorvex_ErrNullSession", "the Session is null"},
    {Sorvex_ErrBadStartMarker, "Sorvex_ErrBadStartMarker", "the received package does not start with '$'"},
    {Sorvex_ErrPackageTooShort, "Sorvex_ErrPackageTooShort", "the input is shorter than the package it announces"},
    {Sorvex_ErrTagMismatch, "Sorvex_ErrTagMismatch", "the package tag does not verify"},
    {Sorvex_ErrTagCompute, "Sorvex_ErrTagCompute", "the package tag could not be computed"},
    {Sorvex_ErrBadFormatMarker, "Sorvex_ErrBadFormatMarker", "the request package's format marker is not 1"},
    {Sorvex_ErrAes, "Sorvex_ErrAes", "the AES step on the carried session key failed"},
    {Sorvex_ErrDataTooLong, "Sorvex_ErrDataTooLong",
     "too much data: more than 1152 bytes for a request, 1200 for a data package"},
    {Sorvex_ErrMTKeyNotFound, "Sorvex_ErrMTKeyNotFound", "no cached master key for that peer"},
    {Sorvex_ErrDrbgSeed, "Sorvex_ErrDrbgSeed", "the random generator could not be seeded"},
    {Sorvex_ErrPkSetup, "Sorvex_ErrPkSetup", "the key container could not be set up"},
    {Sorvex_ErrKeyGen, "Sorvex_ErrKeyGen", "curve load or key generation failed"},
    {Sorvex_ErrWritePBKey, "Sorvex_ErrWritePBKey", "the public key DER could not be written"},
    {Sorvex_ErrWritePRKey, "Sorvex_ErrWritePRKey", "the private key DER could not be written"},
    {Sorvex_ErrRandom, "Sorvex_ErrRandom", "the random generator is not seeded, or failed"},
    {Sorvex_ErrKeyParse, "Sorvex_ErrKeyParse", "a private key or peer public key does not parse"},
    {Sorvex_ErrEcdh, "Sorvex_ErrEcdh", "a key is not a valid P-256 key, the keys are not one pair, or ECDH failed"},
    {Sorvex_ErrNoServerKey, "Sorvex_ErrNoServerKey", "no server key pair under that key id"},
    {Sorvex_ErrNotInited, "Sorvex_ErrNotInited", "the library is not initialised"},
    {Sorvex_ErrInvalidParam, "Sorvex_ErrInvalidParam",
     "invalid parameter: a null pointer, a zero or oversized length, or a buffer too small"},
    {Sorvex_ErrOutOfMemory, "Sorvex_ErrOutOfMemory", "out of memory; nothing was changed"},
    {Sorvex_ErrReplayedPackage, "Sorvex_ErrReplayedPackage",
     "data package already accepted, or older than the replay window"},
    {Sorvex_ErrSequenceExhausted, "Sorvex_ErrSequenceExhausted",
     "the Session has used up its sequence numbers; run a new handshake"},
    {Sorvex_ErrProfileRequired, "Sorvex_ErrProfileRequired",
     "the Session requires the hardened profile, and the package or peer lacks it"},
    {Sorvex_ErrNoSessionKey, "Sorvex_ErrNoSessionKey",
     "the Session has no session key yet: run a handshake or set one"},
    {Sorvex_ErrWrongRole, "Sorvex_ErrWrongRole",
     "the package is meant for the other role: check the process's or the Session's role"},
};

// Takes the raw number, not a Result, so a value outside the enum can be looked up too. The
// pointer leads into the static table and stays valid; null means no row matched, which both
// callers must test before reading a field.
const ResultText* Find(std::uint32_t code) noexcept {
    for (const ResultText& t : kResultTexts)
        if (static_cast<std::uint32_t>(t.Code) == code) return &t;
    return nullptr;
}

} // namespace

const char* ResultName(std::uint32_t code) noexcept {
    const ResultText* t = Find(code);
    // The literals have static storage, so the caller may keep the pointer and must not free it.
    return t != nullptr ? t->Name : "Sorvex_ErrUnknown";
}

const char* ResultMessage(std::uint32_t code) noexcept {
    const ResultText* t = Find(code);
    return t != nullptr ? t->Message : "unknown result code";
}

} // namespace sorvex_impl
