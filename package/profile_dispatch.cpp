// SPDX-License-Identifier: Apache-2.0
#include "profile_dispatch.h"

#include "data_package.h"
#include "dispatch.h"
#include "frame.h"
#include "hardened_frame.h"
#include "hardened_handshake.h"
#include "request_package.h"
#include "sealed_data.h"

#include <cstring>

namespace sorvex_impl {
namespace {

// The base reception of a request into the Session (which restarts the
// replay window when the session key changes, as in base).
Result BaseRequest(LibraryContext& ctx, Session& session, Bytes package, std::uint32_t bodyLength,
                   std::uint8_t* out, std::uint32_t* outLength) noexcept {
    const Result r = DecodeRequestIntoSession(ctx, session, package, bodyLength, out, outLength);
    // A base handshake replaces whatever hardened one came before.
    if (r == Sorvex_Ok) ForgetHandshake(session.Hardened);
    return r;
}

Result Request(LibraryContext& ctx, Session& session, Bytes package, std::uint32_t bodyLength, std::uint8_t* out,
               std::uint32_t* outLength) noexcept {
    const std::uint32_t role = SessionRole(ctx, session);
    if (role != kRoleClient && role != kRoleServer) return Sorvex_Ok;
    const HardenedState& state = session.Hardened;
    // A hardened Session has finished its handshake: a request now is a
    // recording or a forgery.
    if (RunsHardened(state)) return Sorvex_ErrReplayedPackage;
    if (role == kRoleServer && FindHandshakeExtension(package, kKindOffer))
        return ReceiveOffer(ctx, session, package, out, outLength);
    if (role == kRoleClient && state.Stage == HardenedStage::Offered &&
        FindHandshakeExtension(package, kKindAcceptance))
        return ReceiveAcceptance(session, package, out, outLength);
    if (state.Profile == kProfileRequire) return Sorvex_ErrProfileRequired;
    return BaseRequest(ctx, session, package, bodyLength, out, outLength);
}

Result Data(Session& session, const PackageHeader& header, Bytes package, std::uint8_t* out,
            std::uint32_t* outLength) noexcept {
    if (RunsHardened(session.Hardened)) return DecodeSealedDataPackage(session, package, out, outLength);
    if (session.Hardened.Profile == kProfileRequire) return Sorvex_ErrProfileRequired;
    return DecodeDataPackage(session, header, package, out, outLength);
}

} // namespace

Result DecodePackageWithProfile(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                std::uint32_t packageLength, std::uint8_t* out, std::uint32_t* outLength) noexcept {
    if (session == nullptr || package == nullptr || out == nullptr || outLength == nullptr ||
        !UsesProfile(session->Hardened))
        return DecodePackage(ctx, session, package, packageLength, out, outLength);

    const Bytes input(package, packageLength);
    if (input.size() >= 2 && input[0] != kStartMarker) return Sorvex_ErrBadStartMarker;
    ByteReader reader(input);
    auto header = ReadHeader(reader);
    if (!header) return Sorvex_ErrPackageTooShort;
    const std::size_t extra = std::size_t{header->ExtLength} + header->BodyLength;
    std::size_t whole = 0;
    // No sender exceeds these bodies, and out need hold no more.
    switch (header->Type) {
    case kTypeRequest:
        if (header->BodyLength > kMaxRequestPayload) return Sorvex_ErrDataTooLong;
        whole = kRequestOverhead + extra;
        break;
    case kTypeData:
        if (header->BodyLength > kMaxDataLength) return Sorvex_ErrDataTooLong;
        whole = kDataOverhead + extra;
        break;
    default:
        // Only a Session that may still run base takes other types as base
        // does (nothing to do); for one that runs or requires hardened they
        // are packages without its protection.
        if (RunsHardened(session->Hardened) || session->Hardened.Profile == kProfileRequire)
            return Sorvex_ErrProfileRequired;
        return Sorvex_Ok;
    }
    if (input.size() < whole) return Sorvex_ErrPackageTooShort;

    const Bytes exact = input.first(whole);
    const Result r = header->Type == kTypeRequest
                         ? Request(ctx, *session, exact, header->BodyLength, out, outLength)
                         : Data(*session, *header, exact, out, outLength);
    if (r == Sorvex_Ok) {
        session->LastPackageType = header->Type;
        session->LastExtLength = header->ExtLength;
        session->LastBodyLength = header->BodyLength;
    }
    return r;
}

Result SrvDecodeRequestWithProfile(LibraryContext& ctx, Session* session, const std::uint8_t* package,
                                   std::uint32_t bodyLength, const ReceptionOutput& output) noexcept {
    if (session != nullptr && UsesProfile(session->Hardened) && package != nullptr && output.Out != nullptr &&
        output.OutLength != nullptr && output.MasterKey != nullptr && output.PeerPublicKey != nullptr) {
        if (RunsHardened(session->Hardened)) return Sorvex_ErrReplayedPackage;
        if (session->Hardened.Profile == kProfileRequire) return Sorvex_ErrProfileRequired;
    }
    return SrvDecodeRequestToBuffers(ctx, session, package, bodyLength, output);
}

} // namespace sorvex_impl
