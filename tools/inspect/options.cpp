// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include <algorithm>
#include <cstdio>

namespace sorvex::inspect {
namespace {

// text as the hex of exactly size bytes; the error names the option.
std::optional<Bytes> ParseHexOfSize(const std::string& name, const std::string& text, std::size_t size,
                                    std::string& error) {
    // Kept apart from error so that the option's name can be put in front of the reason.
    std::string why;
    auto bytes = DecodeHex(text, why);
    if (!bytes) {
        error = name + ": " + why;
        return std::nullopt;
    }
    // Counts decoded bytes, so separators and a 0x prefix do not matter. 62 digits for a master
    // key give "--master-key needs 32 bytes (64 hex digits), got 31".
    if (bytes->size() != size) {
        error = name + " needs " + std::to_string(size) + " bytes (" + std::to_string(2 * size) + " hex digits), got " +
                std::to_string(bytes->size());
        return std::nullopt;
    }
    return bytes;
}

// out is set only once the text has decoded to 32 bytes, so a bad key leaves it as it was. The
// size check also keeps the copy within the array.
bool ParseKey(const std::string& name, const std::string& text, std::optional<Key32>& out, std::string& error) {
    const auto bytes = ParseHexOfSize(name, text, 32, error);
    if (!bytes) return false;
    Key32 key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    out = key;
    return true;
}

// Like ParseKey, but for 16 bytes, and the result stays a vector that is moved into out.
bool ParseNonce(const std::string& name, const std::string& text, std::optional<Bytes>& out, std::string& error) {
    auto bytes = ParseHexOfSize(name, text, 16, error);
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

// Tests by opening for reading, so a file that exists but may not be read counts as absent.
// ParseOptions uses the answer only to choose a more helpful message.
bool FileExists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

} // namespace

// The text is a raw string literal, printed exactly as it stands, line breaks included. Nothing
// ties it to the code: an option added to ParseOptions or a code added to ExitCode has to be
// entered here by hand.
std::string Usage() {
    return R"(usage: sorvex-inspect [options] [PACKAGE_HEX | -]

Shows what a Sorvex package holds: the header fields, the package type, the
lengths, the key id, the sender's public key (DER, and the point's X and Y)
and whether the input holds the whole package. With keys it also checks the
tag and shows the decrypted body, using the library's own receptions.

The package comes from the command line as hex, from --file (hex text or
raw bytes, told apart by the content), or from standard input (the same;
also when PACKAGE is -). Hex may contain spaces, colons or dashes between
bytes and may start with 0x.

Keys (checking and decrypting):
  -m, --master-key HEX     the 32-byte master key of the connection
  -s, --session-key HEX    the 32-byte session key (data packages need it;
                           a request carries its own)
  -k, --private-key FILE   instead of --master-key, for a request: the
                           receiving side's private key DER (raw or hex);
                           the master key is derived from it and the
                           request's public key
  -r, --role ROLE          whose private key that is: server (the key pair
                           under the request's key id, for a client's
                           request) or client (the client's own key pair,
                           for the server's update)
      --session-key-tags   the receiving Session checks tags with the
                           session key (Sorvex_EnableVerifyUseSessionKey)

The hardened profile (its extension is shown whenever a package carries it):
      --client-nonce HEX   the 16-byte nonce of the client's offer
      --server-nonce HEX   the 16-byte nonce of the server's acceptance
      --from ROLE          who sent a sealed data package: client or server
      --request FILE       the request an update answers (a version 1
                           acceptance MAC covers it; a version 2 acceptance
                           and a base update may carry its sentinel key)
  An offer's MAC and its version 2 mark (T, the client's clock, in the
  nonce) are checked with --master-key; a version 1 sealed data package with
  --master-key, --session-key, both nonces and --from. A base update checked
  with --master-key and --request says whether it carries the request's
  sentinel key, which shows a stripped offer. A version 2 acceptance MAC and
  version 2 data packages (kinds 04, 05) are keyed from ephemeral keys that
  both ends wipe: they are shown, never checked (exit code 6 with keys).

Output:
  -f, --file PATH          read the package from PATH (- for standard input)
      --json               print one JSON object instead of text
  -h, --help               this text
      --version            the library's version

Exit codes:
  0  the package is well-formed and complete (and, with keys, its tag
     verifies and its body was decrypted)
  1  usage: bad option, unreadable file, key of the wrong size or form, or
     keys that do not fit the package type
  2  malformed: not hex, no '$' start marker, unknown package type, bad
     request format marker, or incomplete (the input is shorter than the
     package its header announces)
  3  the tag does not verify with the keys given
  4  a key does not parse or is not a valid P-256 key (the private key
     given, or the public key in the request)
  5  the library reported another failure
  6  unverified: keys were given, but not all that the package's protection
     needs (a hardened acceptance without --request, sealed data without
     both nonces and --from; a version 2 acceptance or data package always);
     the package is not reported as ok
  7  stripped offer: the update carries the sentinel key of the offer given
     with --request, so a server that offers read that request without its
     offer; an offering client refuses it (library result 31)

Examples:
  sorvex-inspect 2402000005000000000002...
  sorvex-inspect --file request.bin --private-key server-key.der --role server
  sorvex-inspect --json -m MASTER_HEX -s SESSION_HEX < data.hex
)";
}

// Walks the arguments once, storing each in options, and checks combinations only after the loop,
// so the order of options does not matter. It stops at the first error and returns false with
// error set; options may then be partly filled. Keys and nonces are decoded here, while package,
// request and private key files are only recorded by path for Run to read.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inlineValue = false;
        // Only arguments that start with two dashes are split, and at the first equals sign:
        // "--file=a=b" gives the option --file and the value "a=b". A short form such as "-f=x"
        // stays whole and ends up as an unknown option.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        // Captures i by reference and moves it past the value, so the loop does not read the value
        // as an argument of its own. A value may start with a dash, which is what lets "--file -"
        // mean standard input. An empty inline value, as in "--file=", still counts as given.
        auto takeValue = [&]() -> bool {
            if (inlineValue) return true;
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        // Refuses "--json=1" rather than ignoring the part after the equals sign.
        auto noValue = [&]() -> bool {
            if (inlineValue) error = arg + " takes no value";
            return !inlineValue;
        };

        if (arg == "-h" || arg == "--help") {
            if (!noValue()) return false;
            options.Help = true;
        } else if (arg == "--version") {
            if (!noValue()) return false;
            options.Version = true;
        } else if (arg == "--json") {
            if (!noValue()) return false;
            options.Json = true;
        } else if (arg == "--session-key-tags") {
            if (!noValue()) return false;
            options.SessionKeyTags = true;
        } else if (arg == "-f" || arg == "--file") {
            if (!takeValue()) return false;
            // Both fields are tested because the package may come in either form; a second source
            // is refused instead of replacing the first.
            if (options.PackagePath || options.PackageHex) {
                error = "give one package: hex, --file or standard input";
                return false;
            }
            options.PackagePath = value;
        } else if (arg == "-m" || arg == "--master-key") {
            // The value must be taken before it is parsed, and the short-circuit keeps ParseKey
            // from running without one. The long name is passed even for -m, so errors name
            // --master-key. Repeating the option replaces the earlier key.
            if (!takeValue() || !ParseKey("--master-key", value, options.MasterKey, error)) return false;
        } else if (arg == "-s" || arg == "--session-key") {
            if (!takeValue() || !ParseKey("--session-key", value, options.SessionKey, error)) return false;
        } else if (arg == "--client-nonce") {
            if (!takeValue() || !ParseNonce("--client-nonce", value, options.ClientNonce, error)) return false;
        } else if (arg == "--server-nonce") {
            if (!takeValue() || !ParseNonce("--server-nonce", value, options.ServerNonce, error)) return false;
        } else if (arg == "--from") {
            if (!takeValue()) return false;
            // The match is exact and in lower case. Once it has passed, anything that is not
            // "client" can only be "server", which the conditional below relies on.
            if (value != "client" && value != "server") {
                error = "--from is client or server, not '" + value + "'";
                return false;
            }
            options.Sender = value == "client" ? Role::Client : Role::Server;
        } else if (arg == "--request") {
            if (!takeValue()) return false;
            options.RequestPath = value;
        } else if (arg == "-k" || arg == "--private-key") {
            if (!takeValue()) return false;
            // The role may still follow on the command line, so the pairing with --role is checked
            // after the loop.
            options.PrivateKeyPath = value;
        } else if (arg == "-r" || arg == "--role") {
            if (!takeValue()) return false;
            if (value == "client") {
                options.ReceiverRole = Role::Client;
            } else if (value == "server") {
                options.ReceiverRole = Role::Server;
            } else {
                error = "--role is client or server, not '" + value + "'";
                return false;
            }
        } else if (arg == "-") {
            // Has to come before the test for a leading dash, which would report a lone dash as an
            // unknown option.
            if (options.PackagePath || options.PackageHex) {
                error = "give one package: hex, --file or standard input";
                return false;
            }
            options.PackagePath = "-";
        } else if (!arg.empty() && arg[0] == '-') {
            // Reached by any remaining argument with a leading dash, including a bare "--", which
            // has no special meaning here.
            error = "unknown option " + arg;
            return false;
        } else {
            if (options.PackagePath || options.PackageHex) {
                error = "give one package: hex, --file or standard input";
                return false;
            }
            std::string why;
            // The decoded bytes are dropped; this call only finds out whether the argument is
            // probably a file name given without --file. Text that is neither hex nor a readable
            // file is still stored, and Run decodes it again and reports it as malformed, exit
            // code 2, instead of a usage error. A file whose name is itself valid hex, such as
            // "beef", is taken as hex.
            if (!DecodeHex(arg, why) && FileExists(arg)) {
                error = "'" + arg + "' is not hex; to read that file, use --file " + arg;
                return false;
            }
            options.PackageHex = arg;
        }
    }
    // Help and version need no keys, so "--help --role client" succeeds without a private key.
    // Errors found inside the loop still come first.
    if (options.Help || options.Version) return true;
    // The same private key file can belong to either side, so the role is asked for and not
    // guessed.
    if (options.PrivateKeyPath && !options.ReceiverRole) {
        error = "--private-key needs --role client or --role server";
        return false;
    }
    // Without a private key the role would have no effect, so it is refused rather than silently
    // ignored.
    if (options.ReceiverRole && !options.PrivateKeyPath) {
        error = "--role goes with --private-key";
        return false;
    }
    // The private key serves to derive the master key, so giving both would leave two sources for
    // one value. A session key may accompany either.
    if (options.PrivateKeyPath && options.MasterKey) {
        error = "give either --master-key or --private-key, not both";
        return false;
    }
    return true;
}

} // namespace sorvex::inspect
