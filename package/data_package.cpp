// SPDX-License-Identifier: Apache-2.0
#include "data_package.h"

#include "frame.h"

#include <cstring>

namespace sorvex_impl {

// Seals application data into a data package and opens received ones, both under the Session's
// keys. Sealing takes the next send sequence, encrypts the body, then tags the header together
// with the ciphertext. Opening runs the other way: the tag is checked first, the replay window
// next, and the body is decrypted last. The sequence number links the two ends, since it goes into
// the body cipher on both sides and is what the window judges.
Result EncodeDataPackage(Session* session, const std::uint8_t* data, std::uint32_t dataLength,
                         std::uint8_t* package, std::uint32_t* packageLength) noexcept {
    if (session == nullptr || data == nullptr || package == nullptr || packageLength == nullptr ||
        dataLength == 0)
        return Sorvex_ErrInvalidParam;
    if (dataLength > kMaxDataLength) return Sorvex_ErrDataTooLong;
    // All-zero keys that nobody chose protect nothing.
    if (!session->SessionKeySet) return Sorvex_ErrNoSessionKey;
    // Wrapping to 0 would reuse a body nonce under the same session key.
    if (session->SendSequence == 0xFFFFFFFFu) return Sorvex_ErrSequenceExhausted;

    // The number is spent before any step that can fail, so a retry after an error takes a fresh
    // one instead of encrypting again under this one.
    const std::uint32_t sequence = ++session->SendSequence;
    WriteHeader(package, kTypeData, static_cast<std::uint16_t>(dataLength), 0, 0, sequence);
    std::uint8_t* body = package + kHeaderSize;
    if (Result r = CryptSessionBody(*session, sequence, Bytes(data, dataLength), body); r != Sorvex_Ok) return r;

    const HmacKey* hmac = nullptr;
    if (Result r = TagHmacFor(*session, DataTagKey(*session).data(), hmac); r != Sorvex_Ok) return r;
    std::uint8_t tag[kTagSize];
    if (Result r = ComputePackageTag(*hmac, Bytes(package, kHeaderSize), Bytes(body, dataLength), tag);
        r != Sorvex_Ok)
        return r;
    // With 5 bytes of data the body starts at offset 11, the tag at 16, and the package is 48
    // bytes long.
    std::memcpy(body + dataLength, tag, kTagSize);
    *packageLength = dataLength + static_cast<std::uint32_t>(kDataOverhead);
    return Sorvex_Ok;
}

Result DecodeDataPackage(Session& session, const PackageHeader& header, Bytes package, std::uint8_t* out,
                         std::uint32_t* outLength) noexcept {
    ByteReader reader(package);
    // The extension lies inside the header, so the tag covers these 11 + E bytes whole.
    auto fixed = reader.take(kHeaderSize + header.ExtLength);
    auto body = reader.take(header.BodyLength);
    auto received = reader.take(kTagSize);
    if (!fixed || !body || !received) return Sorvex_ErrPackageTooShort;
    if (!session.SessionKeySet) return Sorvex_ErrNoSessionKey;

    const HmacKey* hmac = nullptr;
    if (Result r = TagHmacFor(session, DataTagKey(session).data(), hmac); r != Sorvex_Ok) return r;
    std::uint8_t tag[kTagSize];
    if (Result r = ComputePackageTag(*hmac, *fixed, *body, tag); r != Sorvex_Ok) return r;
    // Nothing has been written to out yet, so a mismatch releases no plaintext.
    if (!EqualConstTime(tag, received->data(), kTagSize)) return Sorvex_ErrTagMismatch;

    // Only an authentic package may move the window.
    if (!WindowAllows(session.Window, header.Sequence)) return Sorvex_ErrReplayedPackage;
    // The body is decrypted before the window moves, so that a cipher that
    // fails leaves the window as it was.
    if (Result r = CryptSessionBody(session, header.Sequence, *body, out); r != Sorvex_Ok) return r;
    WindowAccept(session.Window, header.Sequence);
    *outLength = header.BodyLength;
    return Sorvex_Ok;
}

} // namespace sorvex_impl
