// SPDX-License-Identifier: Apache-2.0
#include "options.h"

#include "sorvex.h"

#include <charconv>
#include <cstring>

namespace sorvex::demo {
namespace {

// Turns the demo's command line into a DemoOptions and holds the help text that describes it.
// ParseOptions walks argv once from left to right, passes numeric values through ParseNumber with
// a fixed range, and stops at the first help, version or bad argument it meets. Fields are written
// as each option is accepted, so after an Error outcome options may already hold the settings that
// came before the bad one. A repeated option overwrites the earlier value. The limits below are
// shared by the checks, the error messages and the usage text.
constexpr std::uint32_t kMaxMessages = 10000;

// Accepts text only when the whole of it is a plain decimal number from low to high, both
// included. from_chars skips no spaces and takes no plus sign, nor a minus for an unsigned type,
// so " 5", "+5" and "-5" fail, as does empty text.
bool ParseNumber(const std::string& text, std::uint32_t low, std::uint32_t high, std::uint32_t& value) {
    std::uint32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // Three separate refusals: ec catches no digits and numbers too big for 32 bits, ptr != end
    // catches trailing characters ("12abc" stops at the a), and the last two catch a number
    // outside the range. value is written only after all of them pass, so a caller's default
    // survives a failure.
    if (ec != std::errc{} || ptr != end || v < low || v > high) return false;
    value = v;
    return true;
}

} // namespace

// Builds the text around the same constants that ParseOptions checks, so the printed limits follow
// a change by themselves. The defaults 3 and 64 are typed in and have to be kept equal to those in
// DemoOptions by hand.
std::string Usage() {
    return "usage: sorvex-demo [--messages N] [--size BYTES] [--master-key-tags]\n"
           "                   [--hardened] [--save-packages DIR] [--key-log FILE]\n"
           "                   [--help] [--version]\n"
           "\n"
           "Starts a server process and a client process connected over a loopback TCP\n"
           "socket. They agree on keys (ECDH P-256 handshake with a request package and\n"
           "the server's update), then exchange data packages in both directions, check\n"
           "every payload, and show that a replayed and a tampered package are refused.\n"
           "Prints each step with package sizes, a hex preview and its duration.\n"
           "Exits 0 when everything worked, 1 when a step failed, 2 on bad options.\n"
           "\n"
           "  --messages N       data packages each way, 1 to " +
           std::to_string(kMaxMessages) +
           " (default 3)\n"
           "  --size BYTES       bytes of data per package, 1 to " +
           std::to_string(SORVEX_DATA_MAX) +
           " (default 64)\n"
           "  --master-key-tags  keep data package tags keyed with the master key\n"
           "                     (default: both sides switch to the session key)\n"
           "  --hardened         both Sessions require the hardened profile: the offer\n"
           "                     and acceptance authenticate the handshake, data\n"
           "                     packages are sealed with ChaCha20-Poly1305 per\n"
           "                     direction, and the client also sends a package with\n"
           "                     a changed data byte, the server's own package back,\n"
           "                     and its recorded request again: all are refused\n"
           "  --save-packages DIR\n"
           "                     a debugging aid: each side writes every package it\n"
           "                     sends into DIR as raw bytes, numbered in the order\n"
           "                     sent (01-client-request.pkg, 02-server-update.pkg,\n"
           "                     03-client-data-1.pkg, 04-server-data-1.pkg, ...), and\n"
           "                     once the handshake is complete the client writes the\n"
           "                     keys it agreed on, as hex, to master-key.hex and\n"
           "                     session-key.hex (readable by the owner only). The\n"
           "                     transcript shows keys by fingerprint only; these two\n"
           "                     files hold the keys themselves. The tampered package\n"
           "                     goes to NN-client-tamper.forged: it must fail the tag\n"
           "                     check. The replayed one is a copy of the client's last\n"
           "                     data package and is not saved again. DIR is created\n"
           "                     when missing and must be empty. To read a package:\n"
           "                       sorvex-inspect --file DIR/03-client-data-1.pkg \\\n"
           "                         -m $(cat DIR/master-key.hex) \\\n"
           "                         -s $(cat DIR/session-key.hex) --session-key-tags\n"
           "  --key-log FILE     once the handshake is complete the client appends one\n"
           "                     line to FILE (created with mode 0600): SORVEX_SESSION,\n"
           "                     the encrypted session key as the request carries it,\n"
           "                     the session key, the master key (64 hex digits each)\n"
           "                     and session-key-tags or master-key-tags. With it the\n"
           "                     Wireshark dissector opens and checks the data\n"
           "                     packages of a capture (its preference sorvex.key_log)\n"
           "  --help             this text\n"
           "  --version          the library's version\n";
}

ParseOutcome ParseOptions(int argc, char** argv, DemoOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Splits "--name=value" at the first '=', so "--key-log=a=b" gives the value "a=b". rfind
        // with position 0 is a prefix test: an argument that does not begin with "--" is left
        // whole.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // Supplies the value in either spelling: the part after '=' if there was one, otherwise
        // the next argument, which is then consumed by advancing i. The next argument is taken
        // whatever it looks like, so "--size --hardened" fails in ParseNumber.
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") return ParseOutcome::Help;
        // The switches take no value. With one attached, as in "--version=1", no branch matches
        // and the argument is reported as unknown.
        if (arg == "--version" && !hasValue) return ParseOutcome::Version;
        if (arg == "--master-key-tags" && !hasValue) {
            options.SessionKeyTags = false;
        } else if (arg == "--hardened" && !hasValue) {
            options.Hardened = true;
        } else if (arg == "--messages") {
            if (!takeValue() || !ParseNumber(value, 1, kMaxMessages, options.Messages)) {
                error = "--messages needs a number from 1 to " + std::to_string(kMaxMessages);
                return ParseOutcome::Error;
            }
        } else if (arg == "--size") {
            if (!takeValue() || !ParseNumber(value, 1, SORVEX_DATA_MAX, options.Size)) {
                error = "--size needs a number of bytes from 1 to " + std::to_string(SORVEX_DATA_MAX) +
                        " (the largest data package payload)";
                return ParseOutcome::Error;
            }
        } else if (arg == "--save-packages") {
            // "--save-packages=" arrives here with hasValue set and an empty value. It must be
            // refused, because an empty SaveFolder means that saving is off.
            if (!takeValue() || value.empty()) {
                error = "--save-packages needs a directory";
                return ParseOutcome::Error;
            }
            options.SaveFolder = value;
        } else if (arg == "--key-log") {
            if (!takeValue() || value.empty()) {
                error = "--key-log needs a file";
                return ParseOutcome::Error;
            }
            options.KeyLog = value;
        } else {
            // Quotes argv[i] and not arg, which may have lost its "=value" part above. No value
            // has been taken on this path, so i still points at the argument in question.
            error = "unknown argument: " + std::string(argv[i]);
            return ParseOutcome::Error;
        }
    }
    return ParseOutcome::Run;
}

} // namespace sorvex::demo
