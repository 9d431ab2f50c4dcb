// SPDX-License-Identifier: Apache-2.0
#include "dispatch.h"

#include "data_package.h"
#include "frame.h"
#include "request_package.h"
#include "request_reception.h"

namespace sorvex_impl {

Result DecodeRequestIntoSession(LibraryContext& ctx, Session& session, Bytes package, std::uint32_t bodyLength,
                                std::uint8_t* out, std::uint32_t* outLength) noexcept {
    // The reception writes the keys into the Session only once the request
    // has passed every check.
    const ReceptionOutput output{out,
                                 outLength,
                                 session.MasterKey.data(),
                                 session.SessionEncKey.data(),
                                 session.PeerPublicKey.data(),
                                 true};
    switch (ctx.UserType.load()) {
    case kRoleClient: return DecodeRequestPackage(ctx, &session, package, bodyLength, output);
    case kRoleServer: return SrvDecodeRequestPackage(ctx, &session, package, bodyLength, output);
    default: return Sorvex_Ok;
    }
}

Result DecodePackage(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                     std::uint32_t packageLength, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    if (session == nullptr || package == nullptr || out == nullptr || outLength == nullptr)
        return Sorvex_ErrInvalidParam;
    const Bytes input(package, packageLength);
    ByteReader reader(input);

    // Record each header field that the input holds, in order.
    const HeaderFields fields = ReadHeaderFields(reader);
    const PackageHeader& header = fields.Header;
    if (fields.Reached >= HeaderStage::Type) {
        if (fields.Marker != kStartMarker) return Sorvex_ErrBadStartMarker;
        session->LastPackageType = header.Type;
    }
    if (fields.Reached < HeaderStage::ExtLength) return Sorvex_ErrPackageTooShort;
    session->LastExtLength = header.ExtLength;
    if (fields.Reached < HeaderStage::BodyLength) return Sorvex_ErrPackageTooShort;
    session->LastBodyLength = header.BodyLength;

    // No sender of this library exceeds these bodies, and out need hold no
    // more: a longer body is refused before anything is verified or written
    // (anyone can re-frame a genuine package to a longer one, its tag
    // intact). Then an input shorter than the package its header describes
    // is refused before anything reads past its end.
    const std::size_t extra = std::size_t{header.ExtLength} + header.BodyLength;
    switch (header.Type) {
    case kTypeRequest:
        if (header.BodyLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;
        if (input.size() < kRequestOverhead + extra) return Sorvex_ErrPackageTooShort;
        return DecodeRequestIntoSession(ctx, *session, input.first(kRequestOverhead + extra), header.BodyLength, out,
                             outLength);
    case kTypeData:
        if (header.BodyLength > kMaxDataLength) return Sorvex_ErrDataTooLong;
        if (input.size() < kDataOverhead + extra) return Sorvex_ErrPackageTooShort;
        return DecodeDataPackage(*session, header, input.first(kDataOverhead + extra), out, outLength);
    default:
        return Sorvex_Ok;
    }
}

} // namespace sorvex_impl
