// SPDX-License-Identifier: Apache-2.0
// Sorvex_DecECDHPackage in the server role; the input layout is described at
// FuzzReceivedPackage.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sorvex_impl::fuzz::FuzzReceivedPackage(1, data, size);
    return 0;
}
