// SPDX-License-Identifier: Apache-2.0
#include "profile_step.h"

#include "core/context.h"
#include "hardened_frame.h"

namespace sorvex_impl {
namespace {

constexpr ReceptionStep Refused(Result code) noexcept { return {Handling::Refuse, code}; }
constexpr BuildStep RefusedBuild(Result code) noexcept { return {BuildKind::Refuse, code}; }

// Require, or a Session that has run hardened once: nothing falls back to base.
bool Requires(const HardenedState& state) noexcept { return RequiresHardened(state); }

} // namespace

ReceptionStep PlanReception(const HardenedState& state, std::uint32_t role, const PackageHeader& header) noexcept {
    const bool hasRole = role == kRoleClient || role == kRoleServer;
    if (!UsesProfile(state)) {
        if (header.Type == kTypeRequest) return {hasRole ? Handling::Request : Handling::Ignore};
        return {header.Type == kTypeData ? Handling::Data : Handling::Ignore};
    }
    switch (header.Type) {
    case kTypeRequest:
        if (!hasRole) return {Handling::Ignore};
        // Rekeying in place: a server that runs version 2 reads an offer
        // (a fresh one of its own client, else refused), a client that
        // offered on its running Session the version 2 acceptance; nothing
        // else of a handshake.
        if (CanRekey(state) && !state.Rekeying && role == kRoleServer && header.Extension == ExtensionKind::Offer)
            return {Handling::Offer};
        if (CanRekey(state) && state.Rekeying && role == kRoleClient)
            return header.Extension == ExtensionKind::AcceptanceV2 ? ReceptionStep{Handling::AcceptanceV2}
                                                                   : Refused(Sorvex_ErrProfileRequired);
        // A hardened Session has finished its handshake, and a server that
        // verified an offer answers that one: a request now is a recording
        // or a forgery.
        if (RunsHardened(state) || AwaitsUpdate(state)) return Refused(Sorvex_ErrReplayedPackage);
        if (role == kRoleServer && header.Extension == ExtensionKind::Offer) return {Handling::Offer};
        if (role == kRoleClient && state.Stage == HardenedStage::Offered) {
            // A version 1 acceptance (a server of the released version) is
            // the downgrade that require version 2 refuses.
            if (header.Extension == ExtensionKind::Acceptance)
                return RequiresV2(state) ? Refused(Sorvex_ErrProfileRequired) : ReceptionStep{Handling::Acceptance};
            if (header.Extension == ExtensionKind::AcceptanceV2 && state.Version == kHardenedV2)
                return {Handling::AcceptanceV2};
        }
        if (Requires(state)) return Refused(Sorvex_ErrProfileRequired);
        return {Handling::Request};
    case kTypeData:
        if (RunsHardened(state)) return {Handling::SealedData};
        // A sealed package before the handshake completes (reordered, or its
        // acceptance cut out) waits for the data keys: the base reader would
        // open it with the wrong key.
        if (Requires(state) || AwaitsUpdate(state) || IsSealed(header.Extension))
            return Refused(Sorvex_ErrProfileRequired);
        return {Handling::Data};
    default:
        // Other types are packages without the profile's protection.
        if (RunsHardened(state) || Requires(state) || AwaitsUpdate(state)) return Refused(Sorvex_ErrProfileRequired);
        return {Handling::Ignore};
    }
}

ReceptionStep PlanBufferReception(const HardenedState& state) noexcept {
    if (RunsHardened(state) || AwaitsUpdate(state)) return Refused(Sorvex_ErrReplayedPackage);
    if (Requires(state)) return Refused(Sorvex_ErrProfileRequired);
    return {Handling::Request};
}

bool RecordsEveryHeader(const HardenedState& state) noexcept { return !UsesProfile(state); }

BuildStep PlanDataBuild(const HardenedState& state) noexcept {
    if (RunsHardened(state)) return {BuildKind::SealedData};
    // Never base once hardened, nor by a server that owes its acceptance.
    if (Requires(state) || AwaitsUpdate(state)) return RefusedBuild(Sorvex_ErrProfileRequired);
    return {BuildKind::Data};
}

BuildStep PlanRequestBuild(const HardenedState& state, std::uint32_t role) noexcept {
    // Offers are made by clients, always by one that has run hardened; a
    // hardened Session has no base request to make in the server role.
    if (role != kRoleClient) {
        if (role == kRoleServer && state.RanHardened) return RefusedBuild(Sorvex_ErrProfileRequired);
        return {BuildKind::Request};
    }
    if (state.Profile == kProfileBase && !state.RanHardened) return {BuildKind::Request};
    return {state.MaxVersion >= kHardenedV2 ? BuildKind::OfferV2 : BuildKind::Offer};
}

BuildStep PlanUpdateBuild(const HardenedState& state, std::uint32_t role) noexcept {
    if (!UsesProfile(state)) return {BuildKind::Update};
    if (RunsHardened(state)) {
        if (state.Rekeying && role == kRoleServer) return {BuildKind::AcceptanceV2};
        return RefusedBuild(Sorvex_ErrReplayedPackage);
    }
    if (state.Stage == HardenedStage::Accepted && role == kRoleServer)
        return {state.Version == kHardenedV2 ? BuildKind::AcceptanceV2 : BuildKind::Acceptance};
    if (Requires(state)) return RefusedBuild(Sorvex_ErrProfileRequired);
    // A request without an offer reached a server that offers.
    if (state.SentinelDue && role == kRoleServer) return {BuildKind::SentinelUpdate};
    return {BuildKind::Update};
}

} // namespace sorvex_impl
