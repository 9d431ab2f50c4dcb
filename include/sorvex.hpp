// SPDX-License-Identifier: Apache-2.0
/**
 * @file sorvex.hpp
 * @brief A header-only C++ interface over the C exports of sorvex.h.
 *
 * @verbatim
 *
 * It adds ownership and types, nothing else: every function forwards to one
 * Sorvex_ export and reports its result code unchanged. Works as C++17 and
 * C++20 (see sorvex::span below).
 *
 *   sorvex::Library lib(16);                       // Sorvex_InitLib / Sorvex_FiniLib
 *   sorvex::SetOwnKeyPair(pub, priv);              // Sorvex_SetPBKeyAndPRKey
 *   sorvex::Session s;                             // Sorvex_CreateSession, destroyed with s
 *   auto master = sorvex::GenerateMasterKey(serverKey);
 *   auto request = s.BuildRequest(7, master, sorvex::GenerateSessionKey(), hello);
 *   auto package = s.Seal(data);                   // std::vector<std::byte>
 *   auto body = s.Open(received);                  // throws std::system_error(sorvex::errc::...)
 *
 * Errors, as std::filesystem reports them: each operation comes twice, one
 * that throws std::system_error and one that takes a std::error_code& and
 * throws nothing (except std::bad_alloc from the overloads that return a
 * std::vector). A result code c of the library is the error_code
 * {c, sorvex::Category()}; compare with sorvex::errc values:
 *
 *   std::error_code ec;
 *   auto body = s.Open(received, ec);
 *   if (ec == sorvex::errc::replayed_package) { ... }
 *
 * Buffers: std::byte spans in; a std::vector<std::byte> out where the
 * library tells the size, or a caller's std::span<std::byte> for the
 * overloads that allocate nothing (they return the length written). A span
 * that is too small for what the call may write, and a fixed-size argument
 * (public key 91 bytes, key 32 bytes) of another size, are refused with
 * errc::invalid_param before the library is called; nothing else is checked
 * here.
 *
 * The process-wide state (role, own key pair, master key cache, server key
 * table, random generator) lives in the library, not in any object of this
 * header: the free functions act on it, as their C exports do.
 *
 * Mapping to the C exports:
 *   Library                     Sorvex_InitLib, Sorvex_FiniLib
 *   SetUserType                 Sorvex_SetUserType
 *   SetPacketWindowSize         Sorvex_SetPacketWindowSize
 *   GenerateSessionKey          Sorvex_GenerateSessionKey
 *   GenerateKeyPair             Sorvex_GeneratePublicAndPrivateKey
 *   SetOwnKeyPair               Sorvex_SetPBKeyAndPRKey
 *   CheckKeyPair                Sorvex_CheckKeyPair
 *   SetOwnKeyPair, SetServerKeyPair also call Sorvex_CheckKeyPair first
 *   SetServerKeyPair            Sorvex_SrvSetPBKeyAndPRKey
 *   LoadedVersion               Sorvex_GetVersion, Sorvex_GetVersionString
 *   ResultName, ResultMessage   Sorvex_ResultName, Sorvex_ResultMessage
 *   GenerateMasterKey           Sorvex_GenerateMasterKey
 *   ServerGenerateMasterKey     Sorvex_SrvGenerateMasterKey
 *   SaveMasterKey               Sorvex_SaveMTKey
 *   GetMasterKey                Sorvex_GetMTKey
 *   PublicKeyFromRequest        Sorvex_GetPublicKeyFromReq
 *   Session()                   Sorvex_CreateSession (~Session: Sorvex_DestroySession)
 *   Session::PeerPublicKey      Sorvex_GetPeerPublickey
 *   Session::KeyPair            Sorvex_GetKeyPairFromSession
 *   Session::SetKeyPair         Sorvex_SetKeyPairForSession
 *   Session::SetSessionKey      Sorvex_SetSessionEncKey
 *   Session::UseSessionKeyForTags  Sorvex_EnableVerifyUseSessionKey
 *   Session::Seal               Sorvex_EncECDHDataPackage
 *   Session::Open               Sorvex_DecECDHPackage
 *   Session::BuildRequest       Sorvex_EncECDHReqPackage
 *   Session::ServerOpenRequest  Sorvex_SrvDecECDHReqPackage
 *   Session::Update             Sorvex_UpdateECDHReqPackage
 *   Session::SetRole, GetRole   Sorvex_SetSessionRole, Sorvex_GetSessionRole
 *   Session::SetProfile         Sorvex_SetSessionProfile   (when sorvex.h has the hardened profile)
 *   Session::HardenedActive     Sorvex_GetSessionProfile   (likewise)
   @endverbatim
 */
#ifndef SORVEX_HPP
#define SORVEX_HPP

#include "sorvex.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#if __cplusplus >= 202002L && defined(__has_include)
#  if __has_include(<span>)
#    include <span>
#  endif
#endif

namespace sorvex {

/* ---- span -------------------------------------------------------------- */

#if defined(__cpp_lib_span) && __cpp_lib_span >= 202002L
/** C++20: exactly std::span (dynamic extent). */
template <class T>
using span = std::span<T>;
#else
/** C++17: the subset of std::span (dynamic extent) that this interface and
 * its callers need: from a pointer and a length, a C array, a std::array,
 * or a contiguous container with data() and size() (std::vector), and from
 * a span of non-const to a span of const elements; data, size, empty,
 * iteration, indexing, first, subspan. Code written against it compiles
 * unchanged with std::span under C++20. */
template <class T>
class span {
    template <class U>
    static constexpr bool Convertible = std::is_convertible_v<U (*)[], T (*)[]>;
    template <class C>
    using Element = std::remove_pointer_t<decltype(std::declval<C&>().data())>;

public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using size_type = std::size_t;
    using pointer = T*;
    using reference = T&;
    using iterator = T*;

    constexpr span() noexcept = default;
    constexpr span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
    template <std::size_t N>
    constexpr span(T (&a)[N]) noexcept : data_(a), size_(N) {}
    template <class U, std::size_t N, std::enable_if_t<Convertible<U>, int> = 0>
    constexpr span(std::array<U, N>& a) noexcept : data_(a.data()), size_(N) {}
    template <class U, std::size_t N, std::enable_if_t<Convertible<const U>, int> = 0>
    constexpr span(const std::array<U, N>& a) noexcept : data_(a.data()), size_(N) {}
    template <class C, std::enable_if_t<!std::is_array_v<C> && Convertible<Element<C>> &&
                                            std::is_convertible_v<decltype(std::declval<C&>().size()), std::size_t>,
                                        int> = 0>
    constexpr span(C& c) noexcept(noexcept(c.data())) : data_(c.data()), size_(c.size()) {}
    template <class C, std::enable_if_t<!std::is_array_v<C> && Convertible<Element<const C>> &&
                                            std::is_convertible_v<decltype(std::declval<const C&>().size()), std::size_t>,
                                        int> = 0>
    constexpr span(const C& c) noexcept(noexcept(c.data())) : data_(c.data()), size_(c.size()) {}
    template <class U, std::enable_if_t<!std::is_same_v<U, T> && Convertible<U>, int> = 0>
    constexpr span(const span<U>& s) noexcept : data_(s.data()), size_(s.size()) {}

    constexpr T* data() const noexcept { return data_; }
    constexpr std::size_t size() const noexcept { return size_; }
    constexpr std::size_t size_bytes() const noexcept { return size_ * sizeof(T); }
    [[nodiscard]] constexpr bool empty() const noexcept { return size_ == 0; }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }
    constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
    constexpr span first(std::size_t n) const noexcept { return {data_, n}; }
    constexpr span subspan(std::size_t offset, std::size_t n = std::size_t(-1)) const noexcept {
        return {data_ + offset, n == std::size_t(-1) ? size_ - offset : n};
    }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};
#endif

using ConstBytes = span<const std::byte>;
using MutableBytes = span<std::byte>;

/* ---- sizes --------------------------------------------------------------- */

inline constexpr std::size_t kPublicKeySize = SORVEX_PUBLIC_KEY_SIZE;           // 91
inline constexpr std::size_t kKeyDerMax = SORVEX_KEY_DER_MAX;                   // 128
inline constexpr std::size_t kKeySize = SORVEX_KEY_SIZE;                        // 32
inline constexpr std::size_t kDataMax = SORVEX_DATA_MAX;                        // 1200
inline constexpr std::size_t kRequestPayloadMax = SORVEX_REQUEST_PAYLOAD_MAX;   // 1152
inline constexpr std::size_t kDataOverhead = SORVEX_DATA_OVERHEAD;              // 43
inline constexpr std::size_t kRequestOverhead = SORVEX_REQUEST_OVERHEAD;        // 166
inline constexpr std::size_t kReceivedBodyMax = SORVEX_RECEIVED_BODY_MAX;       // room for a body opened

/* What a package built on a Session may add to its data or payload. With the
 * hardened profile in the C interface (SORVEX_PROFILE_BASE defined), a
 * Session may build the larger form (extension bytes), and the buffers of
 * this interface are sized for it. */
#if defined(SORVEX_HARDENED_DATA_OVERHEAD) && defined(SORVEX_HARDENED_REQUEST_OVERHEAD)
inline constexpr std::size_t kSealOverheadMax = SORVEX_HARDENED_DATA_OVERHEAD;       // 107
inline constexpr std::size_t kRequestOverheadMax = SORVEX_HARDENED_REQUEST_OVERHEAD; // 230
#else
inline constexpr std::size_t kSealOverheadMax = kDataOverhead;
inline constexpr std::size_t kRequestOverheadMax = kRequestOverhead;
#endif

/** A public key (DER SubjectPublicKeyInfo) and a 32-byte master or session
 * key. They are the host's copies: wipe them when they hold secrets. */
using PublicKey = std::array<std::byte, kPublicKeySize>;
using Key = std::array<std::byte, kKeySize>;

/* ---- errors -------------------------------------------------------------- */

/** The library's result codes (sorvex.h); the values never change. */
enum class errc : int {
    null_session = Sorvex_ErrNullSession,
    bad_start_marker = Sorvex_ErrBadStartMarker,
    package_too_short = Sorvex_ErrPackageTooShort,
    tag_mismatch = Sorvex_ErrTagMismatch,
    tag_compute = Sorvex_ErrTagCompute,
    bad_format_marker = Sorvex_ErrBadFormatMarker,
    aes = Sorvex_ErrAes,
    data_too_long = Sorvex_ErrDataTooLong,
    mt_key_not_found = Sorvex_ErrMTKeyNotFound,
    drbg_seed = Sorvex_ErrDrbgSeed,
    pk_setup = Sorvex_ErrPkSetup,
    key_gen = Sorvex_ErrKeyGen,
    write_pb_key = Sorvex_ErrWritePBKey,
    write_pr_key = Sorvex_ErrWritePRKey,
    random = Sorvex_ErrRandom,
    key_parse = Sorvex_ErrKeyParse,
    ecdh = Sorvex_ErrEcdh,
    no_server_key = Sorvex_ErrNoServerKey,
    not_inited = Sorvex_ErrNotInited,
    invalid_param = Sorvex_ErrInvalidParam,
    out_of_memory = Sorvex_ErrOutOfMemory,
    replayed_package = Sorvex_ErrReplayedPackage,
    sequence_exhausted = Sorvex_ErrSequenceExhausted,
#if defined(SORVEX_PROFILE_BASE)
    profile_required = Sorvex_ErrProfileRequired,
#endif
    no_session_key = Sorvex_ErrNoSessionKey,
    wrong_role = Sorvex_ErrWrongRole,
};

/** The name of a result code as sorvex.h spells it ("Sorvex_ErrTagMismatch"),
 * "Sorvex_ErrUnknown" for a value the library never returns; from the
 * loaded library (Sorvex_ResultName). Never null. */
inline const char* ResultName(std::uint32_t code) noexcept { return Sorvex_ResultName(code); }

/** What a result code means, in a sentence; "unknown result code" for a
 * value the library never returns (Sorvex_ResultMessage). Never null. */
inline const char* ResultMessage(std::uint32_t code) noexcept { return Sorvex_ResultMessage(code); }

namespace detail {
class ResultCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "sorvex"; }
    std::string message(int code) const override {
        return code < 0 ? Sorvex_ResultMessage(~0u) : Sorvex_ResultMessage(static_cast<std::uint32_t>(code));
    }
};
} // namespace detail

/** The category of the library's result codes (name "sorvex"). One instance
 * per program, as for any inline function's static. */
inline const std::error_category& Category() noexcept {
    static const detail::ResultCategory category;
    return category;
}

inline std::error_code make_error_code(errc e) noexcept { return {static_cast<int>(e), Category()}; }

/** A result code of a C export as an error_code: 0 is no error. */
inline std::error_code ToErrorCode(std::uint32_t code) noexcept {
    if (code == Sorvex_Ok) return {};
    return {static_cast<int>(code), Category()};
}

} // namespace sorvex

/** @cond SORVEX_INTERNAL */
template <>
struct std::is_error_code_enum<sorvex::errc> : std::true_type {};
/** @endcond */

namespace sorvex {

namespace detail {

inline const std::uint8_t* In(ConstBytes b) noexcept { return reinterpret_cast<const std::uint8_t*>(b.data()); }
inline std::uint8_t* Out(MutableBytes b) noexcept { return reinterpret_cast<std::uint8_t*>(b.data()); }
template <std::size_t N>
inline std::uint8_t* Out(std::array<std::byte, N>& a) noexcept {
    return reinterpret_cast<std::uint8_t*>(a.data());
}

// A span length for a 32-bit length argument. Never truncated: a longer
// input is reported as the largest value, which the library refuses or
// reads only as far as the package it describes.
inline std::uint32_t Length32(std::size_t n) noexcept {
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

// Stores the result code in ec; true on success. A success clears ec only
// when it holds an error: the common path then makes no call at all.
inline bool Report(std::uint32_t code, std::error_code& ec) noexcept {
    if (code == Sorvex_Ok) {
        if (ec) ec.clear();
        return true;
    }
    ec.assign(static_cast<int>(code), Category());
    return false;
}

inline bool Refuse(std::error_code& ec) noexcept {
    ec = make_error_code(errc::invalid_param);
    return false;
}

// Zeroes n bytes through volatile stores, which the compiler keeps.
inline void Wipe(std::byte* p, std::size_t n) noexcept {
    volatile std::byte* v = p;
    for (std::size_t i = 0; i < n; ++i) v[i] = std::byte{0};
}

[[noreturn]] inline void Throw(const std::error_code& ec, const char* what) { throw std::system_error(ec, what); }

inline void ThrowIf(const std::error_code& ec, const char* what) {
    if (ec) Throw(ec, what);
}

} // namespace detail

/* ---- the library ----------------------------------------------------------- */

/** Sorvex_InitLib at construction, Sorvex_FiniLib at destruction. Create one
 * for the life of the program (in main). The library has no count of its
 * initialisations: a second guard changes nothing when it is made, and ends
 * the library when it goes, as a second Sorvex_FiniLib would. Move-only. */
class Library {
public:
    /** cacheCapacity: size of the master key cache, 0 to 255 (0: no cache). */
    explicit Library(std::uint8_t cacheCapacity = 16) {
        std::error_code ec;
        Init(cacheCapacity, ec);
        detail::ThrowIf(ec, "Sorvex_InitLib");
    }
    Library(std::uint8_t cacheCapacity, std::error_code& ec) noexcept { Init(cacheCapacity, ec); }
    ~Library() {
        if (owns_) (void)Sorvex_FiniLib();
    }
    Library(Library&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
    Library& operator=(Library&&) = delete;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    /** False after a failed initialisation, or once moved from. */
    explicit operator bool() const noexcept { return owns_; }

private:
    void Init(std::uint8_t cacheCapacity, std::error_code& ec) noexcept {
        owns_ = detail::Report(Sorvex_InitLib(cacheCapacity), ec);
    }
    bool owns_ = false;
};

/** The version of the loaded library (Sorvex_GetVersion,
 * Sorvex_GetVersionString), which may be newer than this header's
 * SORVEX_VERSION_NUMBER. */
struct Version {
    std::uint32_t Number;  // MAJOR * 10000 + MINOR * 100 + PATCH
    const char* Text;      // "MAJOR.MINOR.PATCH", perhaps with a note: " (...)"
    std::uint32_t Major() const noexcept { return Number / 10000; }
    std::uint32_t Minor() const noexcept { return Number / 100 % 100; }
    std::uint32_t Patch() const noexcept { return Number % 100; }
};
inline Version LoadedVersion() noexcept { return {Sorvex_GetVersion(), Sorvex_GetVersionString()}; }

/** The process-wide role. Other values may be cast in; the request
 * operations then do nothing. */
enum class UserType : std::uint32_t { Client = 0, Server = 1 };

inline void SetUserType(UserType type) noexcept { Sorvex_SetUserType(static_cast<std::uint32_t>(type)); }

/** Replay window of Sessions created afterwards: 2 * n bits. */
inline void SetPacketWindowSize(std::uint32_t n) noexcept { Sorvex_SetPacketWindowSize(n); }

inline Key GenerateSessionKey(std::error_code& ec) noexcept {
    Key key{};
    detail::Report(Sorvex_GenerateSessionKey(detail::Out(key)), ec);
    return key;
}
inline Key GenerateSessionKey() {
    std::error_code ec;
    Key key = GenerateSessionKey(ec);
    detail::ThrowIf(ec, "Sorvex_GenerateSessionKey");
    return key;
}

/* ---- key pairs --------------------------------------------------------------- */

/** A generated key pair as DER: a 91-byte public key and a private key of at
 * most 122 bytes. The private key is wiped when the pair goes. */
struct KeyPair {
    std::vector<std::byte> PublicKey;
    std::vector<std::byte> PrivateKey;

    KeyPair() = default;
    KeyPair(const KeyPair&) = default;
    KeyPair(KeyPair&&) noexcept = default;
    /** An assignment wipes the private key it replaces before its storage
     * goes (a vector's own assignment would free it, or keep its tail). */
    KeyPair& operator=(const KeyPair& other) {
        if (this != &other) *this = KeyPair(other);
        return *this;
    }
    KeyPair& operator=(KeyPair&& other) noexcept {
        if (this != &other) {
            detail::Wipe(PrivateKey.data(), PrivateKey.size());
            PublicKey = std::move(other.PublicKey);
            PrivateKey = std::move(other.PrivateKey);
        }
        return *this;
    }
    ~KeyPair() { detail::Wipe(PrivateKey.data(), PrivateKey.size()); }
};

inline KeyPair GenerateKeyPair(std::error_code& ec) {
    KeyPair pair;
    pair.PublicKey.resize(kKeyDerMax);
    pair.PrivateKey.resize(kKeyDerMax);
    std::uint32_t publicLength = 0, privateLength = 0;
    const std::uint32_t rc = Sorvex_GeneratePublicAndPrivateKey(detail::Out(pair.PublicKey), &publicLength,
                                                                detail::Out(pair.PrivateKey), &privateLength);
    if (!detail::Report(rc, ec)) return KeyPair{};
    pair.PublicKey.resize(std::min<std::size_t>(publicLength, kKeyDerMax));
    // The destructor wipes the key's own bytes; whatever the export left
    // past them is wiped before the vector forgets it.
    const std::size_t kept = std::min<std::size_t>(privateLength, kKeyDerMax);
    detail::Wipe(pair.PrivateKey.data() + kept, kKeyDerMax - kept);
    pair.PrivateKey.resize(kept);
    return pair;
}
inline KeyPair GenerateKeyPair() {
    std::error_code ec;
    KeyPair pair = GenerateKeyPair(ec);
    detail::ThrowIf(ec, "Sorvex_GeneratePublicAndPrivateKey");
    return pair;
}

/** Checks that the two DERs are one P-256 key pair (Sorvex_CheckKeyPair);
 * installs nothing. */
inline void CheckKeyPair(ConstBytes publicKey, ConstBytes privateKey, std::error_code& ec) noexcept {
    detail::Report(Sorvex_CheckKeyPair(detail::In(publicKey), detail::Length32(publicKey.size()),
                                       detail::In(privateKey), detail::Length32(privateKey.size())),
                   ec);
}
inline void CheckKeyPair(ConstBytes publicKey, ConstBytes privateKey) {
    std::error_code ec;
    CheckKeyPair(publicKey, privateKey, ec);
    detail::ThrowIf(ec, "Sorvex_CheckKeyPair");
}

/** The client's own key pair (DER, each 1 to 128 bytes), checked with
 * CheckKeyPair first: a pair that is none is refused with its code and
 * nothing is installed. */
inline void SetOwnKeyPair(ConstBytes publicKey, ConstBytes privateKey, std::error_code& ec) noexcept {
    CheckKeyPair(publicKey, privateKey, ec);
    if (ec) return;
    detail::Report(Sorvex_SetPBKeyAndPRKey(detail::In(publicKey), static_cast<std::uint32_t>(publicKey.size()),
                                           detail::In(privateKey), static_cast<std::uint32_t>(privateKey.size())),
                   ec);
}
inline void SetOwnKeyPair(ConstBytes publicKey, ConstBytes privateKey) {
    std::error_code ec;
    SetOwnKeyPair(publicKey, privateKey, ec);
    detail::ThrowIf(ec, "Sorvex_SetPBKeyAndPRKey");
}

/** Installs or replaces the server key pair under keyId, checked with
 * CheckKeyPair first (the export itself takes any bytes and reports
 * nothing): a pair that is none is refused with its code and the table is
 * left as it was. */
inline void SetServerKeyPair(std::uint32_t keyId, ConstBytes publicKey, ConstBytes privateKey,
                             std::error_code& ec) noexcept {
    CheckKeyPair(publicKey, privateKey, ec);
    if (ec) return;
    Sorvex_SrvSetPBKeyAndPRKey(keyId, detail::In(publicKey), detail::Length32(publicKey.size()),
                               detail::In(privateKey), detail::Length32(privateKey.size()));
}
inline void SetServerKeyPair(std::uint32_t keyId, ConstBytes publicKey, ConstBytes privateKey) {
    std::error_code ec;
    SetServerKeyPair(keyId, publicKey, privateKey, ec);
    detail::ThrowIf(ec, "Sorvex_CheckKeyPair");
}

/* ---- master keys -------------------------------------------------------------- */

inline Key GenerateMasterKey(ConstBytes peerPublicKey, std::error_code& ec) noexcept {
    Key key{};
    if (peerPublicKey.size() != kPublicKeySize) {
        detail::Refuse(ec);
        return key;
    }
    detail::Report(Sorvex_GenerateMasterKey(detail::In(peerPublicKey), detail::Out(key)), ec);
    return key;
}
inline Key GenerateMasterKey(ConstBytes peerPublicKey) {
    std::error_code ec;
    Key key = GenerateMasterKey(peerPublicKey, ec);
    detail::ThrowIf(ec, "Sorvex_GenerateMasterKey");
    return key;
}

inline Key ServerGenerateMasterKey(std::uint32_t keyId, ConstBytes peerPublicKey, std::error_code& ec) noexcept {
    Key key{};
    if (peerPublicKey.size() != kPublicKeySize) {
        detail::Refuse(ec);
        return key;
    }
    detail::Report(Sorvex_SrvGenerateMasterKey(keyId, detail::In(peerPublicKey), detail::Out(key)), ec);
    return key;
}
inline Key ServerGenerateMasterKey(std::uint32_t keyId, ConstBytes peerPublicKey) {
    std::error_code ec;
    Key key = ServerGenerateMasterKey(keyId, peerPublicKey, ec);
    detail::ThrowIf(ec, "Sorvex_SrvGenerateMasterKey");
    return key;
}

/** The master key cache: save under a peer's public key, find the oldest. */
inline void SaveMasterKey(ConstBytes peerPublicKey, ConstBytes masterKey, std::error_code& ec) noexcept {
    if (peerPublicKey.size() != kPublicKeySize || masterKey.size() != kKeySize) {
        detail::Refuse(ec);
        return;
    }
    detail::Report(Sorvex_SaveMTKey(detail::In(peerPublicKey), detail::In(masterKey)), ec);
}
inline void SaveMasterKey(ConstBytes peerPublicKey, ConstBytes masterKey) {
    std::error_code ec;
    SaveMasterKey(peerPublicKey, masterKey, ec);
    detail::ThrowIf(ec, "Sorvex_SaveMTKey");
}

inline Key GetMasterKey(ConstBytes peerPublicKey, std::error_code& ec) noexcept {
    Key key{};
    if (peerPublicKey.size() != kPublicKeySize) {
        detail::Refuse(ec);
        return key;
    }
    detail::Report(Sorvex_GetMTKey(detail::In(peerPublicKey), detail::Out(key)), ec);
    return key;
}
inline Key GetMasterKey(ConstBytes peerPublicKey) {
    std::error_code ec;
    Key key = GetMasterKey(peerPublicKey, ec);
    detail::ThrowIf(ec, "Sorvex_GetMTKey");
    return key;
}

/* ---- request packages without a Session ------------------------------------------ */

/** What a received request claims about its sender (its tag is not checked). */
struct RequestSender {
    std::uint8_t KeyId = 0;
    sorvex::PublicKey PublicKey{};
};

inline RequestSender PublicKeyFromRequest(ConstBytes package, std::error_code& ec) noexcept {
    RequestSender sender;
    auto* publicKey = reinterpret_cast<std::uint8_t*>(sender.PublicKey.data());
    detail::Report(Sorvex_GetPublicKeyFromReq(detail::In(package), detail::Length32(package.size()), &sender.KeyId,
                                              publicKey),
                   ec);
    return sender;
}
inline RequestSender PublicKeyFromRequest(ConstBytes package) {
    std::error_code ec;
    RequestSender sender = PublicKeyFromRequest(package, ec);
    detail::ThrowIf(ec, "Sorvex_GetPublicKeyFromReq");
    return sender;
}

/* ---- Sessions ------------------------------------------------------------------- */

/** The key pair a Session holds: key id, peer public key, master key. */
struct SessionKeyPair {
    std::uint8_t KeyId = 0;
    sorvex::PublicKey PeerPublicKey{};
    Key MasterKey{};
};

/** The keys Session::ServerOpenRequest exchanges with its caller in place of
 * the Session: PeerPublicKey and SessionKey are read as well as written (see
 * Sorvex_SrvDecECDHReqPackage). */
struct RequestKeys {
    Key MasterKey{};
    Key SessionKey{};
    sorvex::PublicKey PeerPublicKey{};
};

/** One connection's state, owning its handle: created by the constructor,
 * destroyed (wiped and released) by the destructor. Move-only; a moved-from
 * Session holds no handle, and the exports report that (27, or 2 where the
 * export says so). Used by one thread at a time. */
class Session {
public:
    Session() {
        handle_ = Sorvex_CreateSession();
        if (handle_ == nullptr) detail::Throw(make_error_code(errc::out_of_memory), "Sorvex_CreateSession");
    }
    /** Without exceptions: ec is errc::out_of_memory and the Session empty
     * when none could be created. */
    explicit Session(std::error_code& ec) noexcept : handle_(Sorvex_CreateSession()) {
        ec = handle_ != nullptr ? std::error_code{} : make_error_code(errc::out_of_memory);
    }
    /** Takes over a handle from Sorvex_CreateSession (or null). */
    explicit Session(Sorvex_Session adopted) noexcept : handle_(adopted) {}

    ~Session() { Reset(); }
    Session(Session&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Session& operator=(Session&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Sorvex_Session Get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    /** Gives the handle up without destroying it. */
    Sorvex_Session Release() noexcept { return std::exchange(handle_, nullptr); }
    void Reset() noexcept {
        if (handle_ != nullptr) (void)Sorvex_DestroySession(std::exchange(handle_, nullptr));
    }

    /* -- keys -- */

    sorvex::PublicKey PeerPublicKey(std::error_code& ec) const noexcept {
        sorvex::PublicKey key{};
        std::uint32_t length = 0;
        detail::Report(Sorvex_GetPeerPublickey(handle_, detail::Out(key), &length), ec);
        return key;
    }
    sorvex::PublicKey PeerPublicKey() const {
        std::error_code ec;
        sorvex::PublicKey key = PeerPublicKey(ec);
        detail::ThrowIf(ec, "Sorvex_GetPeerPublickey");
        return key;
    }

    /** All zero when the Session holds no key pair (the export then writes
     * nothing). */
    SessionKeyPair KeyPair(std::error_code& ec) const noexcept {
        SessionKeyPair pair;
        detail::Report(Sorvex_GetKeyPairFromSession(handle_, &pair.KeyId, detail::Out(pair.PeerPublicKey),
                                                    detail::Out(pair.MasterKey)),
                       ec);
        return pair;
    }
    SessionKeyPair KeyPair() const {
        std::error_code ec;
        SessionKeyPair pair = KeyPair(ec);
        detail::ThrowIf(ec, "Sorvex_GetKeyPairFromSession");
        return pair;
    }

    void SetKeyPair(std::uint8_t keyId, ConstBytes peerPublicKey, ConstBytes masterKey, std::error_code& ec) noexcept {
        if (peerPublicKey.size() != kPublicKeySize || masterKey.size() != kKeySize) {
            detail::Refuse(ec);
            return;
        }
        detail::Report(
            Sorvex_SetKeyPairForSession(handle_, keyId, detail::In(peerPublicKey), detail::In(masterKey)), ec);
    }
    void SetKeyPair(std::uint8_t keyId, ConstBytes peerPublicKey, ConstBytes masterKey) {
        std::error_code ec;
        SetKeyPair(keyId, peerPublicKey, masterKey, ec);
        detail::ThrowIf(ec, "Sorvex_SetKeyPairForSession");
    }

    void SetSessionKey(ConstBytes sessionKey, std::error_code& ec) noexcept {
        if (sessionKey.size() != kKeySize) {
            detail::Refuse(ec);
            return;
        }
        detail::Report(Sorvex_SetSessionEncKey(handle_, detail::In(sessionKey)), ec);
    }
    void SetSessionKey(ConstBytes sessionKey) {
        std::error_code ec;
        SetSessionKey(sessionKey, ec);
        detail::ThrowIf(ec, "Sorvex_SetSessionEncKey");
    }

    void UseSessionKeyForTags(std::error_code& ec) noexcept {
        detail::Report(Sorvex_EnableVerifyUseSessionKey(handle_), ec);
    }
    void UseSessionKeyForTags() {
        std::error_code ec;
        UseSessionKeyForTags(ec);
        detail::ThrowIf(ec, "Sorvex_EnableVerifyUseSessionKey");
    }

    /* -- data packages -- */

    /** Seals 1 to 1200 bytes into out, which must hold data.size() +
     * kSealOverheadMax bytes (43; 107 with the hardened profile); returns the
     * package length (0 on error). */
    std::size_t Seal(ConstBytes data, MutableBytes out, std::error_code& ec) noexcept {
        if (data.size() <= kDataMax && out.size() < data.size() + kSealOverheadMax) {
            detail::Refuse(ec);
            return 0;
        }
        std::uint32_t length = 0;
        if (!detail::Report(Sorvex_EncECDHDataPackage(handle_, detail::In(data), detail::Length32(data.size()),
                                                      detail::Out(out), &length),
                            ec))
            return 0;
        return length;
    }
    std::size_t Seal(ConstBytes data, MutableBytes out) {
        std::error_code ec;
        const std::size_t n = Seal(data, out, ec);
        detail::ThrowIf(ec, "Sorvex_EncECDHDataPackage");
        return n;
    }
    std::vector<std::byte> Seal(ConstBytes data, std::error_code& ec) {
        std::vector<std::byte> package(std::min(data.size(), kDataMax) + kSealOverheadMax);
        package.resize(Seal(data, package, ec));
        return package;
    }
    std::vector<std::byte> Seal(ConstBytes data) {
        std::error_code ec;
        std::vector<std::byte> package = Seal(data, ec);
        detail::ThrowIf(ec, "Sorvex_EncECDHDataPackage");
        return package;
    }

    /** Opens any received package (data package, or a request in either
     * role) into out, which must hold min(package.size(), kReceivedBodyMax)
     * bytes (the body is never longer than the package, nor than what the
     * export may write); returns the body length. A package of an unknown
     * type gives 0 and no error, as in the export. */
    std::size_t Open(ConstBytes package, MutableBytes out, std::error_code& ec) noexcept {
        if (out.size() < std::min(package.size(), kReceivedBodyMax)) {
            detail::Refuse(ec);
            return 0;
        }
        std::uint32_t length = 0;
        if (!detail::Report(Sorvex_DecECDHPackage(handle_, detail::In(package), detail::Length32(package.size()),
                                                  detail::Out(out), &length),
                            ec))
            return 0;
        return length;
    }
    std::size_t Open(ConstBytes package, MutableBytes out) {
        std::error_code ec;
        const std::size_t n = Open(package, out, ec);
        detail::ThrowIf(ec, "Sorvex_DecECDHPackage");
        return n;
    }
    std::vector<std::byte> Open(ConstBytes package, std::error_code& ec) {
        std::vector<std::byte> body(std::min(package.size(), kReceivedBodyMax));
        body.resize(Open(package, body, ec));
        return body;
    }
    std::vector<std::byte> Open(ConstBytes package) {
        std::error_code ec;
        std::vector<std::byte> body = Open(package, ec);
        detail::ThrowIf(ec, "Sorvex_DecECDHPackage");
        return body;
    }

    /* -- request packages -- */

    /** Builds a request carrying sessionKey under masterKey for keyId, with
     * a payload of at most 1152 bytes, into out (payload.size() +
     * kRequestOverheadMax bytes: 166; 230 with the hardened profile); returns
     * its length, 0 when the role builds nothing. */
    std::size_t BuildRequest(std::uint8_t keyId, ConstBytes masterKey, ConstBytes sessionKey, ConstBytes payload,
                             MutableBytes out, std::error_code& ec) noexcept {
        if (masterKey.size() != kKeySize || sessionKey.size() != kKeySize ||
            (payload.size() <= kRequestPayloadMax && out.size() < payload.size() + kRequestOverheadMax))
            {
            detail::Refuse(ec);
            return 0;
        }
        // Longer payloads are refused by the library (14) after its key id
        // check; the clamp keeps that order.
        const auto payloadLength = static_cast<std::uint16_t>(std::min<std::size_t>(payload.size(), 0xFFFF));
        std::uint32_t length = 0;
        if (!detail::Report(Sorvex_EncECDHReqPackage(handle_, keyId, detail::In(masterKey), detail::In(sessionKey),
                                                     detail::In(payload), payloadLength, detail::Out(out), &length),
                            ec))
            return 0;
        return length;
    }
    std::size_t BuildRequest(std::uint8_t keyId, ConstBytes masterKey, ConstBytes sessionKey, ConstBytes payload,
                             MutableBytes out) {
        std::error_code ec;
        const std::size_t n = BuildRequest(keyId, masterKey, sessionKey, payload, out, ec);
        detail::ThrowIf(ec, "Sorvex_EncECDHReqPackage");
        return n;
    }
    std::vector<std::byte> BuildRequest(std::uint8_t keyId, ConstBytes masterKey, ConstBytes sessionKey,
                                        ConstBytes payload, std::error_code& ec) {
        std::vector<std::byte> package(std::min(payload.size(), kRequestPayloadMax) + kRequestOverheadMax);
        package.resize(BuildRequest(keyId, masterKey, sessionKey, payload, package, ec));
        return package;
    }
    std::vector<std::byte> BuildRequest(std::uint8_t keyId, ConstBytes masterKey, ConstBytes sessionKey,
                                        ConstBytes payload = {}) {
        std::error_code ec;
        std::vector<std::byte> package = BuildRequest(keyId, masterKey, sessionKey, payload, ec);
        detail::ThrowIf(ec, "Sorvex_EncECDHReqPackage");
        return package;
    }

    /** Server reception of a request into keys instead of the Session (see
     * Sorvex_SrvDecECDHReqPackage). bodyLength is the request's body length
     * L; package must hold the whole request (166 + E + L bytes, E the byte
     * at offset 2) and out L bytes. Returns L. */
    std::size_t ServerOpenRequest(ConstBytes package, std::uint32_t bodyLength, RequestKeys& keys, MutableBytes out,
                                  std::error_code& ec) noexcept {
        if (package.size() < 3 ||
            package.size() < kRequestOverhead + std::to_integer<std::size_t>(package[2]) + bodyLength ||
            out.size() < bodyLength)
            {
            detail::Refuse(ec);
            return 0;
        }
        // A request without a body needs no room: the export still wants a
        // buffer, which it leaves alone.
        std::byte none{};
        const MutableBytes body = out.empty() ? MutableBytes(&none, 1) : out;
        std::uint32_t length = 0;
        if (!detail::Report(Sorvex_SrvDecECDHReqPackage(handle_, detail::In(package), bodyLength, detail::Out(body),
                                                        &length, detail::Out(keys.MasterKey),
                                                        detail::Out(keys.SessionKey), detail::Out(keys.PeerPublicKey)),
                            ec))
            return 0;
        return length;
    }
    std::size_t ServerOpenRequest(ConstBytes package, std::uint32_t bodyLength, RequestKeys& keys, MutableBytes out) {
        std::error_code ec;
        const std::size_t n = ServerOpenRequest(package, bodyLength, keys, out, ec);
        detail::ThrowIf(ec, "Sorvex_SrvDecECDHReqPackage");
        return n;
    }

    /** Answers the request just received on this Session with a body-less
     * request for keyId and the peer's public key: 166 bytes (up to 230
     * with the hardened profile), or none when there is nothing to answer
     * (the last package opened was no request). */
    std::vector<std::byte> Update(std::uint8_t keyId, ConstBytes peerPublicKey, std::error_code& ec) {
        std::vector<std::byte> package(kRequestOverheadMax);
        if (peerPublicKey.size() != kPublicKeySize) {
            detail::Refuse(ec);
            return {};
        }
        std::uint32_t length = 0;
        if (!detail::Report(Sorvex_UpdateECDHReqPackage(handle_, keyId, detail::In(peerPublicKey),
                                                        detail::Out(package), &length),
                            ec))
            length = 0;
        package.resize(length);
        return package;
    }
    std::vector<std::byte> Update(std::uint8_t keyId, ConstBytes peerPublicKey) {
        std::error_code ec;
        std::vector<std::byte> package = Update(keyId, peerPublicKey, ec);
        detail::ThrowIf(ec, "Sorvex_UpdateECDHReqPackage");
        return package;
    }

    /* -- the role (Sorvex_SetSessionRole, Sorvex_GetSessionRole) -- */

    /** Client or Server: the Session acts in that role for every reception,
     * request build and update, whatever SetUserType says. Process, the
     * default: it follows SetUserType. */
    enum class Role : std::uint32_t {
        Client = SORVEX_ROLE_CLIENT,
        Server = SORVEX_ROLE_SERVER,
        Process = SORVEX_ROLE_PROCESS,
    };

    void SetRole(Role role, std::error_code& ec) noexcept {
        detail::Report(Sorvex_SetSessionRole(handle_, static_cast<std::uint32_t>(role)), ec);
    }
    void SetRole(Role role) {
        std::error_code ec;
        SetRole(role, ec);
        detail::ThrowIf(ec, "Sorvex_SetSessionRole");
    }

    Role GetRole(std::error_code& ec) const noexcept {
        std::uint32_t role = SORVEX_ROLE_PROCESS;
        detail::Report(Sorvex_GetSessionRole(handle_, &role), ec);
        return static_cast<Role>(role);
    }
    Role GetRole() const {
        std::error_code ec;
        const Role role = GetRole(ec);
        detail::ThrowIf(ec, "Sorvex_GetSessionRole");
        return role;
    }

#if defined(SORVEX_PROFILE_BASE)
    /* -- the hardened profile (Sorvex_SetSessionProfile, Sorvex_GetSessionProfile) -- */

    enum class Profile : std::uint32_t {
        Base = SORVEX_PROFILE_BASE,
        Offer = SORVEX_PROFILE_OFFER,
        Require = SORVEX_PROFILE_REQUIRE,
#if defined(SORVEX_PROFILE_REQUIRE_V2)
        RequireV2 = SORVEX_PROFILE_REQUIRE_V2,
#endif
    };

    /** The profile of this Session from its next handshake on. */
    void SetProfile(Profile profile, std::error_code& ec) noexcept {
        detail::Report(Sorvex_SetSessionProfile(handle_, static_cast<std::uint32_t>(profile)), ec);
    }
    void SetProfile(Profile profile) {
        std::error_code ec;
        SetProfile(profile, ec);
        detail::ThrowIf(ec, "Sorvex_SetSessionProfile");
    }

    /** True once the Session runs hardened (after its handshake). */
    bool HardenedActive(std::error_code& ec) const noexcept {
        std::uint32_t active = 0;
        detail::Report(Sorvex_GetSessionProfile(handle_, &active), ec);
        return active != 0;
    }
    bool HardenedActive() const {
        std::error_code ec;
        const bool active = HardenedActive(ec);
        detail::ThrowIf(ec, "Sorvex_GetSessionProfile");
        return active;
    }
#endif

private:
    Sorvex_Session handle_ = nullptr;
};

} // namespace sorvex

#endif /* SORVEX_HPP */
