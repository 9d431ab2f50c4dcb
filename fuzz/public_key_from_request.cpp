// SPDX-License-Identifier: Apache-2.0
// Sorvex_GetPublicKeyFromReq on untrusted bytes (the whole input). It reads
// the fixed part only: the result and outputs follow from the input alone.
#include "fuzz_support.h"

#include <array>
#include <cstring>

using namespace sorvex_impl;
using namespace sorvex_impl::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUpLibrary();
    // A copy on the heap of exactly the input's size, also for size 0.
    std::unique_ptr<std::uint8_t[]> package(new std::uint8_t[size]);
    if (size != 0) std::memcpy(package.get(), data, size);

    std::uint8_t keyId = 0xA7;
    std::array<std::uint8_t, SORVEX_PUBLIC_KEY_SIZE> publicKey;
    publicKey.fill(0xA7);
    const std::uint32_t r =
        Sorvex_GetPublicKeyFromReq(package.get(), static_cast<std::uint32_t>(size), &keyId, publicKey.data());

    const std::size_t ext = size >= 3 ? data[2] : 0;
    if (size < 134 + ext) {
        FUZZ_CHECK(r == Sorvex_ErrPackageTooShort);
    } else if (data[5 + ext] != 1) {
        FUZZ_CHECK(r == Sorvex_ErrBadFormatMarker);
    } else {
        FUZZ_CHECK(r == Sorvex_Ok);
        FUZZ_CHECK(keyId == data[6 + ext]);
        FUZZ_CHECK(std::memcmp(publicKey.data(), data + 43 + ext, SORVEX_PUBLIC_KEY_SIZE) == 0);
        return 0;
    }
    FUZZ_CHECK(keyId == 0xA7);
    for (std::uint8_t b : publicKey) FUZZ_CHECK(b == 0xA7);
    return 0;
}
