// SPDX-License-Identifier: Apache-2.0
#include "library_init.h"

#include "crypto/random.h"

namespace sorvex_impl {
namespace {

// MarksOf narrows the context to InitDone and MasterKeyCacheCapacity for the generator calls, and
// a failed stop returns before either key container is emptied.
GeneratorMarks MarksOf(LibraryContext& ctx) noexcept {
    return GeneratorMarks{ctx.InitDone, ctx.MasterKeyCacheCapacity};
}

} // namespace

Result InitLib(LibraryContext& ctx, std::uint8_t capacity) noexcept {
    return StartGenerator(MarksOf(ctx), capacity);
}

Result FiniLib(LibraryContext& ctx) noexcept {
    if (Result r = StopGenerator(MarksOf(ctx)); r != Sorvex_Ok) return r;
    EmptyMasterKeyCache(ctx);
    EmptyServerKeyTable(ctx);
    return Sorvex_Ok;
}

Result GenerateSessionKey(std::uint8_t* out) noexcept {
    // Checked first, since the view below spans kKeySize bytes starting at out.
    if (out == nullptr) return Sorvex_ErrInvalidParam;
    return DrawRandom(MutableBytes(out, kKeySize));
}

} // namespace sorvex_impl
