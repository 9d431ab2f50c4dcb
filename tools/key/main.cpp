// SPDX-License-Identifier: Apache-2.0
// sorvex-key: makes and checks the P-256 key files a host hands to the
// library, through the library's own exports; files move to and from
// openssl pkey as DER or PEM.
#include "key_files.h"
#include "tool_crypto.h"

#include <sorvex.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace sorvex_tools {
namespace {

// These codes are what scripts act on, and kUsageText lists them too, so the two must change
// together. A mismatch found by check has its own code: 3 means the keys were read and compared, 1
// that no answer could be reached.
enum Exit : int { kOk = 0, kFailed = 1, kUsage = 2, kNotAPair = 3 };

const char* const kUsageText = R"(usage: sorvex-key COMMAND [--der | --pem] ARGUMENTS

Makes and checks the P-256 key files a host gives the library
(Sorvex_SetPBKeyAndPRKey, Sorvex_SrvSetPBKeyAndPRKey). Keys are read as DER
or PEM (a SubjectPublicKeyInfo; an ECPrivateKey alone or inside PKCS#8, as
openssl pkey writes them) and written in the library's own form.

Commands:
  generate PRIVATE [PUBLIC]  a new key pair: the private key into PRIVATE
                             (mode 0600), the public key into PUBLIC or on
                             standard output; an existing file is never
                             overwritten
  public [PRIVATE]           the public key of a private key, on standard output
  convert [KEY]              a public or private key in the library's form,
                             on standard output
  fingerprint [KEY]          SHA-256 of the public key's DER, in hex (for a
                             private key: of its public key)
  check PRIVATE PUBLIC       whether the two keys form a pair
A KEY or PRIVATE of - (or none) is read from standard input.

Options:
  --pem                      write PEM (the default)
  --der                      write DER
  -h, --help                 this text
      --version              the library's version

Exit codes:
  0  done (check: the keys form a pair)
  1  a file could not be read or written, or a key is not a P-256 key
  2  usage: unknown command or option, wrong number of arguments
  3  check: the keys do not form a pair

Examples:
  sorvex-key generate server-key.pem server-pub.pem
  sorvex-key public server-key.pem | sorvex-key fingerprint
  openssl pkey -in server-key.pem -pubout | sorvex-key fingerprint
  sorvex-key convert --der openssl-key.pem > server-key.der
)";

// Returns the exit code instead of exiting, so a caller can write return Fail(...) and its locals,
// KeyFile among them, are still destroyed.
int Fail(const std::string& what) {
    std::fprintf(stderr, "sorvex-key: %s\n", what.c_str());
    return kFailed;
}

int UsageError(const std::string& what) {
    std::fprintf(stderr, "sorvex-key: %s\n(sorvex-key --help shows the commands)\n", what.c_str());
    return kUsage;
}

// Appends to out in chunks until the end, an error, or 65536 bytes held, which is 16 full chunks.
// Stopping at that cap, like an empty file, still returns true: judging the content is left to
// ParseKey.
bool ReadAll(const std::string& path, Bytes& out, std::string& error) {
    std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    unsigned char chunk[4096];
    std::size_t n = 0;
    // A key file is a few hundred bytes; anything far larger is not one.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && out.size() < 65536) out.insert(out.end(), chunk, chunk + n);
    Wipe(chunk, sizeof chunk);
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart, and it must be asked before fclose ends the stream.
    const bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    if (!ok) error = path + ": read error";
    return ok;
}

std::optional<KeyFile> ReadKey(const std::string& path, std::string& error) {
    Bytes file;
    if (!ReadAll(path, file, error)) return std::nullopt;
    auto key = ParseKey(file, error);
    // The raw bytes may be a private key, so they are wiped before the result is looked at, on
    // success and failure alike. The KeyFile holds its own vectors and does not depend on them.
    Wipe(file.data(), file.size());
    if (!key) error = (path == "-" ? std::string("standard input") : path) + ": " + error;
    return key;
}

// A new file only: O_EXCL refuses an existing one (and a link planted in its
// place); a private key is readable by its owner only from the start.
bool WriteNew(const std::string& path, const Bytes& data, [[maybe_unused]] bool secret, std::string& error) {
#ifdef _WIN32
    // _O_BINARY keeps the C runtime from turning a 0x0A byte inside a DER key into 0x0D 0x0A.
    const int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, secret ? 0600 : 0644);
#endif
    // This return must stay ahead of the remove below: when the open is refused, the path may name
    // an older key file, which has to survive.
    if (fd < 0) {
        error = path + ": " + (errno == EEXIST ? std::string("exists; not overwritten") : std::strerror(errno));
        return false;
    }
#ifdef _WIN32
    const bool ok = _write(fd, data.data(), static_cast<unsigned>(data.size())) == static_cast<int>(data.size());
    const bool closed = _close(fd) == 0;
#else
    // A short write counts as a failure. fsync and the checked close bring out errors that write
    // itself may not have reported yet.
    const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size()) && fsync(fd) == 0;
    const bool closed = close(fd) == 0;
#endif
    if (!ok || !closed) {
        error = path + ": write error";
        // This call created the file, so deleting it loses no older data. A partial file left
        // behind would make the next run stop with "exists; not overwritten".
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// fwrite may only fill the stdio buffer, so the flush is what reveals a full disk or a closed pipe
// while the exit code can still be chosen.
bool WriteOut(const Bytes& data) { return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() && std::fflush(stdout) == 0; }

std::uint32_t Len(const Bytes& b) { return static_cast<std::uint32_t>(b.size()); }

// Whether private and public belong together, asked of the library itself:
// the master key from (private, E) equals the one from (e, public) for a
// fresh pair (e, E) only when public is the private key's point.
std::optional<bool> IsPair(const KeyFile& priv, const Bytes& pub, std::string& error) {
    // The library is opened and closed within this one call, and past this point each path reaches
    // Sorvex_FiniLib, because failures are carried in rc instead of returning early.
    if (Sorvex_InitLib(0) != Sorvex_Ok) {
        error = "the library could not be initialised";
        return std::nullopt;
    }
    std::uint8_t ePub[SORVEX_KEY_DER_MAX], ePriv[SORVEX_KEY_DER_MAX];
    std::uint32_t ePubLen = 0, ePrivLen = 0;
    std::uint8_t one[SORVEX_KEY_SIZE] = {}, other[SORVEX_KEY_SIZE] = {};
    // From here each step runs only if the one before succeeded, so rc keeps the first failure's
    // code for the message.
    std::uint32_t rc = Sorvex_GeneratePublicAndPrivateKey(ePub, &ePubLen, ePriv, &ePrivLen);
    if (rc == Sorvex_Ok) rc = Sorvex_SetPBKeyAndPRKey(priv.Public.data(), Len(priv.Public), priv.Private.data(), Len(priv.Private));
    if (rc == Sorvex_Ok) rc = Sorvex_GenerateMasterKey(ePub, one);
    // Taken between the two halves: once the master key from the private side exists, a later
    // failure is put down to the public key.
    const bool privateOk = rc == Sorvex_Ok;
    // Replaces the key pair set above with the fresh one, so the second master key comes from
    // ePriv. The first master key must therefore be made before this line.
    if (rc == Sorvex_Ok) rc = Sorvex_SetPBKeyAndPRKey(ePub, ePubLen, ePriv, ePrivLen);
    if (rc == Sorvex_Ok) rc = Sorvex_GenerateMasterKey(pub.data(), other);
    std::uint8_t diff = 0;
    // Gathers the differences of the whole key without stopping at the first: 0x12 against 0x13
    // leaves 0x01 set, and later equal bytes cannot clear it.
    for (std::size_t i = 0; i < sizeof one; ++i) diff = static_cast<std::uint8_t>(diff | (one[i] ^ other[i]));
    Wipe(ePriv, sizeof ePriv);
    Wipe(one, sizeof one);
    Wipe(other, sizeof other);
    (void)Sorvex_FiniLib();
    // Must come before diff is used: after an early failure both buffers can still hold their
    // initial zeros and would compare as equal.
    if (rc != Sorvex_Ok) {
        error = std::string(privateOk ? "the public key" : "the private key") + " is refused by the library (result " +
                std::to_string(rc) + ")";
        return std::nullopt;
    }
    return diff == 0;
}

// The high half of each byte comes first and leading zeros are kept: 0xAF gives "af", 0x05 gives
// "05".
std::string Hex(const Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s;
    for (const std::uint8_t b : d) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

int Generate(const std::vector<std::string>& args, Format format) {
    if (args.empty() || args.size() > 2) return UsageError("generate takes PRIVATE [PUBLIC]");
    if (Sorvex_InitLib(0) != Sorvex_Ok) return Fail("the library could not be initialised");
    Bytes pub(SORVEX_KEY_DER_MAX), priv(SORVEX_KEY_DER_MAX);
    std::uint32_t pubLen = 0, privLen = 0;
    const std::uint32_t rc = Sorvex_GeneratePublicAndPrivateKey(pub.data(), &pubLen, priv.data(), &privLen);
    (void)Sorvex_FiniLib();
    if (rc != Sorvex_Ok) return Fail("key generation failed (result " + std::to_string(rc) + ")");
    pub.resize(pubLen);
    // priv keeps its full size and only its first privLen bytes are encoded, so the wipe that
    // follows covers the whole buffer.
    Bytes privFile = Encode(KeyKind::Private, std::span(priv).first(privLen), format);
    Wipe(priv.data(), priv.size());
    const Bytes pubFile = Encode(KeyKind::Public, pub, format);
    std::string error;
    // The public file first, so that a refused one leaves no orphan private key.
    bool ok = args.size() == 2 ? WriteNew(args[1], pubFile, false, error) : true;
    if (ok && !WriteNew(args[0], privFile, true, error)) {
        // Reached only after WriteNew created the public file in this run, so no older file is
        // deleted. If both arguments name the same path, the private write is refused as existing
        // and the public file is removed again.
        if (args.size() == 2) std::remove(args[1].c_str());
        ok = false;
    }
    Wipe(privFile.data(), privFile.size());
    if (!ok) return Fail(error);
    if (args.size() == 1 && !WriteOut(pubFile)) return Fail("cannot write standard output");
    return kOk;
}

// Options may stand before or after the command, and the last of --der and --pem wins. Arguments
// are taken in order, so an unknown option ahead of --help is reported first.
int Run(int argc, char** argv) {
    std::vector<std::string> args;
    Format format = Format::Pem;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
        if (a == "--version") {
            PrintVersion("sorvex-key");
            return kOk;
        }
        if (a == "--der") {
            format = Format::Der;
        } else if (a == "--pem") {
            // A lone "-" is one character long, so it fails the option test below and is kept as
            // an argument, where ReadAll takes it as standard input.
            format = Format::Pem;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return UsageError("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "generate") return Generate(args, format);

    std::string error;
    if (command == "check") {
        if (args.size() != 2) return UsageError("check takes PRIVATE PUBLIC");
        const auto priv = ReadKey(args[0], error);
        if (!priv) return Fail(error);
        if (priv->Kind != KeyKind::Private) return Fail(args[0] + ": a public key, not a private one");
        const auto pub = ReadKey(args[1], error);
        if (!pub) return Fail(error);
        // Only the public part of the second file is used, so it may itself be a private key file:
        // its KeyFile carries a public key too.
        const auto pair = IsPair(*priv, pub->Public, error);
        if (!pair) return Fail(error);
        std::puts(*pair ? "the keys form a pair" : "the keys do not form a pair");
        return *pair ? kOk : kNotAPair;
    }
    // The command is checked before a key is read, so a mistyped one fails at once instead of
    // waiting on standard input.
    if (command != "public" && command != "convert" && command != "fingerprint")
        return UsageError("unknown command " + command);
    if (args.size() > 1) return UsageError(command + " takes one key file");
    const std::string path = args.empty() ? "-" : args[0];
    const auto key = ReadKey(path, error);
    if (!key) return Fail(error);
    if (key->Kind == KeyKind::Private) {
        // The public key a private key carries is believed only when the
        // library finds that it is the private key's own.
        const auto pair = IsPair(*key, key->Public, error);
        if (!pair) return Fail(error);
        if (!*pair) return Fail(path + ": the public key it carries is not its own");
    } else if (command == "public") {
        return Fail(path + ": already a public key");
    }
    if (command == "fingerprint") {
        Digest d{};
        // The hash is over the DER form, whatever the input was, so the PEM and DER files of one
        // key give the same fingerprint and --der has no effect here.
        if (!Sha256({key->Public}, d)) return Fail("SHA-256 failed");
        std::printf("%s\n", Hex(d).c_str());
        return kOk;
    }
    // Only convert may put a private key on standard output; public takes key->Public even when
    // the input is private.
    const bool asPrivate = command == "convert" && key->Kind == KeyKind::Private;
    Bytes out = Encode(asPrivate ? KeyKind::Private : KeyKind::Public, asPrivate ? key->Private : key->Public, format);
    const bool written = WriteOut(out);
    // For convert these bytes can be a private key, so they are wiped whether or not the write
    // succeeded.
    Wipe(out.data(), out.size());
    return written ? kOk : Fail("cannot write standard output");
}

} // namespace
} // namespace sorvex_tools

int main(int argc, char** argv) { return sorvex_tools::Run(argc, argv); }
