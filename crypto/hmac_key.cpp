// SPDX-License-Identifier: Apache-2.0
#include "hmac_key.h"

#include "core/fault.h"

namespace sorvex_impl {

// Each call consults the Hmac fault point first, so an injected failure returns before the key
// state or the tag buffer is touched; otherwise the work passes to the crypto layer. A compute
// call needs a key set beforehand.
Result HmacSetKey(HmacKey& hmac, Bytes key) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Hmac, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    return crypto::HmacSetKey(hmac.State, key);
}

Result HmacCompute(const HmacKey& hmac, Bytes message, std::uint8_t* tag) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Hmac, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    // An unkeyed HmacKey has no state to dereference, so the call fails and tag stays unwritten.
    if (!hmac.State) return Sorvex_ErrTagCompute;
    return crypto::HmacCompute(*hmac.State, message, tag);
}

Result HmacComputeParts(const HmacKey& hmac, std::initializer_list<Bytes> parts, std::uint8_t* tag) noexcept {
    if (Result r = InjectedFailure(FaultPoint::Hmac, Sorvex_ErrTagCompute); r != Sorvex_Ok) return r;
    if (!hmac.State) return Sorvex_ErrTagCompute;
    return crypto::HmacComputeParts(*hmac.State, parts, tag);
}

} // namespace sorvex_impl
