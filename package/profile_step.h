// SPDX-License-Identifier: Apache-2.0
// The profile as a step of the one pipeline: for each package kind, what
// the Session's profile and handshake stage make of it. Every reception
// and every build asks here once, after its argument and length checks,
// and then runs the same stages (locate, master key, verify, commit) for
// every answer. docs/package-pipeline.md has the table.
#pragma once

#include "core/result.h"
#include "frame.h"
#include "session/profile.h"

#include <cstdint>

namespace sorvex_impl {

// How a received package is handled.
enum class Handling : std::uint8_t {
    Ignore,     // nothing to do in this role or for this type: Ok, nothing written
    Refuse,     // refused with the step's code before any key is looked at
    Data,       // a base data package
    SealedData, // a data package of a Session that runs hardened
    Request,    // a base request, read in the library's role
    Offer,      // server: a request with an offer
    Acceptance, // client: the version 1 update that answers its own offer
    AcceptanceV2, // client: the version 2 update that answers its own version 2 offer
};

struct ReceptionStep {
    Handling How = Handling::Ignore;
    Result Refusal = Sorvex_Ok;
};

// Sorvex_DecECDHPackage, once the header is read.
[[nodiscard]] ReceptionStep PlanReception(const HardenedState& state, std::uint32_t role,
                                          const PackageHeader& header) noexcept;

// Sorvex_SrvDecECDHReqPackage: its keys stay outside the Session, so it
// cannot run the hardened handshake.
[[nodiscard]] ReceptionStep PlanBufferReception(const HardenedState& state) noexcept;

// Whether the header fields are recorded in the Session as they are read,
// whatever then happens (base), or only for a package that is accepted
// (a Session with a profile: a refused package changes nothing).
[[nodiscard]] bool RecordsEveryHeader(const HardenedState& state) noexcept;

// What a build writes and what it leaves in the profile state.
enum class BuildKind : std::uint8_t {
    Refuse,     // refused with the step's code
    Data,       // a base data package
    SealedData, // a sealed data package
    Request,    // a base request: it begins a new handshake (any hardened one is forgotten)
    Offer,      // a request with a version 1 offer: the Session keeps what the acceptance is checked with
    OfferV2,    // a version 2 offer (a version 1 one with T, the mark and x(E)): e kept as well
    Update,     // a base update: the profile state stays
    SentinelUpdate, // a base update carrying the sentinel key (a request without an offer, under offer)
    Acceptance, // the update with a version 1 acceptance: the Session runs hardened
    AcceptanceV2, // the update with a version 2 acceptance: the Session runs version 2
};

struct BuildStep {
    BuildKind Kind = BuildKind::Refuse;
    Result Refusal = Sorvex_Ok;
};

[[nodiscard]] BuildStep PlanDataBuild(const HardenedState& state) noexcept;
[[nodiscard]] BuildStep PlanRequestBuild(const HardenedState& state, std::uint32_t role) noexcept;
[[nodiscard]] BuildStep PlanUpdateBuild(const HardenedState& state, std::uint32_t role) noexcept;

} // namespace sorvex_impl
