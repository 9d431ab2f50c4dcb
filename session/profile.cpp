// SPDX-License-Identifier: Apache-2.0
#include "profile.h"

namespace sorvex_impl {

// Takes a Session's hardened state back to before any handshake, wiping its keys and nonces, while
// Phase, MaxVersion and RanV2 keep their values.
void ForgetHandshake(HardenedState& state) noexcept {
    state.Stage = HardenedStage::None;
    state.Version = 0;
    Wipe(state.Ephemeral.data(), state.Ephemeral.size());
    WipeObject(state.PeerEphemeral);
    WipeObject(state.EphemeralPoint);
    Wipe(state.ClientNonce.data(), state.ClientNonce.size());
    WipeObject(state.RequestHash);
    WipeObject(state.StrippedHash);
    state.SentinelDue = false;
    Wipe(state.HandshakeMasterKey.data(), kKeySize);
    Wipe(state.HandshakeSessionKey.data(), kKeySize);
    Wipe(state.SendKey.data(), kKeySize);
    Wipe(state.ReceiveKey.data(), kKeySize);
    // The handles were keyed from the bytes just wiped, so they must go too; with Stage already
    // None, RunsHardened keeps callers off the emptied handles.
    state.SendAead.reset();
    state.ReceiveAead.reset();
    state.Rekeying = false;
    DropPreviousKeys(state);
}

void DropPreviousKeys(HardenedState& state) noexcept {
    state.PreviousKept = false;
    Wipe(state.PreviousReceiveKey.data(), kKeySize);
    state.PreviousReceiveAead.reset();
    // Clears the bits but keeps the ring allocated for the next rekeying.
    if (state.PreviousWindow.Ring != nullptr) WindowReset(state.PreviousWindow);
}

} // namespace sorvex_impl
