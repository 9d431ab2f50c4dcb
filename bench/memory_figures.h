// SPDX-License-Identifier: Apache-2.0
// Heap use measured with the allocation counter: what one Session holds,
// and what the data path and the derivation allocate per call.
#pragma once

#include <cstdint>

namespace bench {

struct HeapUse {
    double Allocations = 0;
    double Bytes = 0;
};

struct MemoryFigures {
    HeapUse SessionDefaultWindow;  // Sorvex_CreateSession with the default window
    HeapUse SessionLargestWindow;  // with the largest window a Session takes
    std::uint32_t LargestWindowBits = 65536;
    HeapUse SealLibrary, SealPlain;  // per package
    HeapUse OpenLibrary, OpenPlain;
    HeapUse ServerReception, EcdhPlain; // per uncached reception / bare derivation
};

// Also checks that the plain baseline produces the library's bytes, so that
// both do the same work. Throws when anything fails.
[[nodiscard]] MemoryFigures MeasureMemory();

} // namespace bench
