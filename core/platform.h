// SPDX-License-Identifier: Apache-2.0
// What differs between platforms lives behind this header and its two
// sources; nothing else in the library knows which platform it runs on.
//
// - The LibraryContext and the KeyStore (keys/key_store.h) are
//   function-local statics, made on first use. Only the KeyStore holds
//   anything to free; both toolchains destroy it once, at unload or process
//   end, and always before the crypto library's own clean-up at exit. A
//   loader entry point that ends the crypto library itself calls
//   ReleaseKeysAndGenerator() first.
// - The one mutex is std::mutex (posix threads on both toolchains).
// - Byte order is handled by the reader and writers in bytes.h.
// - The operating system's random source is read by mbed TLS's default
//   entropy collector.
// - On Windows the loader entry point (platform_windows.cpp) switches off
//   the per-thread notifications and does nothing else.
// - A forked child inherits the generator's state; the generator tells a
//   child by its process id (Windows has no fork, so there it never
//   changes).
#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace sorvex_impl {

[[nodiscard]] inline std::uint64_t CurrentProcessId() noexcept {
#if defined(_WIN32)
    return 0;
#else
    return static_cast<std::uint64_t>(::getpid());
#endif
}

} // namespace sorvex_impl
