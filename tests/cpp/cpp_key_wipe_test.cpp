// SPDX-License-Identifier: Apache-2.0
// sorvex.hpp's KeyPair wipes the private key an assignment replaces. The
// program replaces the global allocator to look at a block as it is freed,
// so it runs in a program of its own (and without memcheck, whose own
// allocator stands in for these).
#include "sorvex.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {

// The block a test watches, and whether it was all zero when it was freed.
const void* g_watched = nullptr;
std::size_t g_watchedSize = 0;
int g_watchedFrees = 0;
bool g_watchedWiped = false;

void NoteFree(void* p) noexcept {
    if (p == nullptr || p != g_watched) return;
    const auto* bytes = static_cast<const unsigned char*>(p);
    bool zero = true;
    for (std::size_t i = 0; i < g_watchedSize; ++i) zero = zero && bytes[i] == 0;
    g_watchedWiped = zero;
    ++g_watchedFrees;
    g_watched = nullptr;
}

void Watch(const void* p, std::size_t n) {
    g_watched = p;
    g_watchedSize = n;
    g_watchedFrees = 0;
    g_watchedWiped = false;
}

} // namespace

// Every block of this program goes through these, so that a test can look
// at a block as it is freed. All forms are replaced, so that no block is
// made by one allocator and returned to another (the sanitizers check that).
namespace {
void* Allocate(std::size_t n) noexcept { return std::malloc(n != 0 ? n : 1); }
void* AllocateOrThrow(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void Release(void* p) noexcept {
    NoteFree(p);
    std::free(p);
}
} // namespace

void* operator new(std::size_t n) { return AllocateOrThrow(n); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

using sorvex::errc;
using Bytes = std::vector<std::byte>;

Bytes Filled(std::size_t n, unsigned char b) { return Bytes(n, std::byte{b}); }

TEST(CppKeyPair, AssignmentsWipeThePrivateKeyTheyReplace) {
    // The source's key is longer, so that neither assignment can keep the
    // target's storage.
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        sorvex::KeyPair target;
        target.PublicKey = Filled(91, 0x11);
        target.PrivateKey = Filled(100, 0x5A);
        sorvex::KeyPair source;
        source.PublicKey = Filled(91, 0x22);
        source.PrivateKey = Filled(121, 0x6B);
        Watch(target.PrivateKey.data(), target.PrivateKey.size());
        if (move)
            target = std::move(source);
        else
            target = source;
        EXPECT_EQ(g_watchedFrees, 1);
        EXPECT_TRUE(g_watchedWiped) << "the old private key was freed unwiped";
        EXPECT_EQ(target.PrivateKey, Filled(121, 0x6B));
        EXPECT_EQ(target.PublicKey, Filled(91, 0x22));
    }
    // A shorter key copied in leaves no tail of the old one behind.
    sorvex::KeyPair target;
    target.PrivateKey = Filled(121, 0x5A);
    sorvex::KeyPair shorter;
    shorter.PrivateKey = Filled(8, 0x01);
    Watch(target.PrivateKey.data(), target.PrivateKey.size());
    target = shorter;
    EXPECT_EQ(g_watchedFrees, 1);
    EXPECT_TRUE(g_watchedWiped);
    EXPECT_EQ(target.PrivateKey, Filled(8, 0x01));
}

} // namespace
