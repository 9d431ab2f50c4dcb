// SPDX-License-Identifier: Apache-2.0
#include "dispatch.h"

#include "data_package.h"
#include "frame.h"
#include "request_package.h"
#include "request_reception.h"

#include "keys/server_key_table.h"

#include <array>

namespace sorvex_impl {
namespace {

// A request whose tag failed, looked at for signs that it was meant for the
// other role: in the client role, one with a body (answers carry none); in
// the server role, one sent under the public key installed for its own key
// id (a server's answer). A body-less request in the client role may be a
// forged answer, and a peer may share this process's own key pair: those
// stay tag mismatches.
bool MeantForOtherRole(LibraryContext& ctx, std::uint32_t role, Bytes package, std::uint32_t bodyLength) noexcept {
    ByteReader reader(package);
    const auto part = ReadRequestFixedPart(reader);
    if (!part) return false;
    if (role == kRoleClient) return bodyLength != 0;
    std::array<std::uint8_t, kKeyBufferSize> key{};
    return CopyServerPublicKey(ctx, part->Header.Byte6, key) &&
           EqualConstTime(key.data(), part->SenderPublicKey.data(), kPublicKeySize);
}

} // namespace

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
    const std::uint32_t role = SessionRole(ctx, session);
    Result r = Sorvex_Ok;
    switch (role) {
    case kRoleClient: r = DecodeRequestPackage(ctx, &session, package, bodyLength, output); break;
    case kRoleServer: r = SrvDecodeRequestPackage(ctx, &session, package, bodyLength, output); break;
    default: return Sorvex_Ok;
    }
    if (r == Sorvex_ErrTagMismatch && MeantForOtherRole(ctx, role, package, bodyLength)) return Sorvex_ErrWrongRole;
    return r;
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
