// SPDX-License-Identifier: Apache-2.0
#include "hmac.h"

namespace sorvex {

bool HmacSetKey(HmacKey& hmac, Bytes key) noexcept {
    return crypto::HmacSetKey(hmac.State, key) == Sorvex_Ok;
}

bool HmacCompute(const HmacKey& hmac, Bytes message, std::uint8_t* tag) noexcept {
    return hmac.State && crypto::HmacCompute(*hmac.State, message, tag) == Sorvex_Ok;
}

} // namespace sorvex
