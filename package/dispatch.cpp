// SPDX-License-Identifier: Apache-2.0
#include "dispatch.h"

#include "data_package.h"
#include "frame.h"
#include "request_package.h"
#include "request_reception.h"

#include <cstring>

namespace sorvex {
namespace {

Result DecodeRequest(LibraryContext& ctx, Session& session, Bytes package, std::uint32_t bodyLength,
                     std::uint8_t* out, std::uint32_t* outLength) noexcept {
    const ReceptionOutput output{out, outLength, session.MasterKey.data(), session.SessionEncKey.data(),
                                 session.PeerPublicKey.data()};
    // A request that brings another session key starts a fresh replay window.
    SecretKey before;
    std::memcpy(before.data(), session.SessionEncKey.data(), kKeySize);
    Result r = Sorvex_Ok;
    switch (ctx.UserType.load()) {
    case kRoleClient: r = DecodeRequestPackage(ctx, &session, package, bodyLength, output); break;
    case kRoleServer: r = SrvDecodeRequestPackage(ctx, &session, package, bodyLength, output); break;
    default: return Sorvex_Ok;
    }
    if (!EqualConstTime(before.Bytes, session.SessionEncKey.Bytes)) WindowReset(session.Window);
    return r;
}

} // namespace

Result DecodePackage(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                     std::uint32_t packageLength, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    if (session == nullptr || package == nullptr || out == nullptr || outLength == nullptr)
        return Sorvex_ErrInvalidParam;
    const Bytes input(package, packageLength);
    ByteReader reader(input);

    // Record each header field that the input holds, in order.
    auto marker = reader.u8();
    auto type = reader.u8();
    if (marker && type) {
        if (*marker != kStartMarker) return Sorvex_ErrBadStartMarker;
        session->LastPackageType = *type;
    }
    auto ext = reader.u8();
    if (!ext) return Sorvex_ErrPackageTooShort;
    session->LastExtLength = *ext;
    if (!reader.skip(*ext)) return Sorvex_ErrPackageTooShort;
    auto bodyLength = reader.u16be();
    if (!bodyLength) return Sorvex_ErrPackageTooShort;
    session->LastBodyLength = *bodyLength;

    // Refuse an input shorter than the package its header describes before
    // anything reads past its end.
    const std::size_t extra = std::size_t{*ext} + *bodyLength;
    switch (*type) {
    case kTypeRequest:
        if (input.size() < kRequestOverhead + extra) return Sorvex_ErrPackageTooShort;
        return DecodeRequest(ctx, *session, input.first(kRequestOverhead + extra), *bodyLength, out, outLength);
    case kTypeData:
        if (input.size() < kDataOverhead + extra) return Sorvex_ErrPackageTooShort;
        return DecodeDataPackage(*session, input.first(kDataOverhead + extra), out, outLength);
    default:
        return Sorvex_Ok;
    }
}

} // namespace sorvex
