// SPDX-License-Identifier: Apache-2.0
#include "profile.h"

namespace sorvex_impl {

void ForgetHandshake(HardenedState& state) noexcept {
    state.Stage = HardenedStage::None;
    state.Version = 0;
    Wipe(state.Ephemeral.data(), state.Ephemeral.size());
    WipeObject(state.PeerEphemeral);
    Wipe(state.ClientNonce.data(), state.ClientNonce.size());
    WipeObject(state.RequestHash);
    WipeObject(state.StrippedHash);
    state.SentinelDue = false;
    Wipe(state.HandshakeMasterKey.data(), kKeySize);
    Wipe(state.HandshakeSessionKey.data(), kKeySize);
    Wipe(state.SendKey.data(), kKeySize);
    Wipe(state.ReceiveKey.data(), kKeySize);
    state.SendAead.reset();
    state.ReceiveAead.reset();
}

} // namespace sorvex_impl
