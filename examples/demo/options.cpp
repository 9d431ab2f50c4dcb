#include "options.h"

#include "sorvex.h"

#include <charconv>
#include <cstring>

namespace sorvex::demo {
namespace {

constexpr std::uint32_t kMaxMessages = 10000;

bool ParseNumber(const std::string& text, std::uint32_t low, std::uint32_t high, std::uint32_t& value) {
    std::uint32_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || ptr != end || v < low || v > high) return false;
    value = v;
    return true;
}

} // namespace

std::string Usage() {
    return "usage: sorvex-demo [--messages N] [--size BYTES] [--master-key-tags] [--help]\n"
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
           "  --help             this text\n";
}

ParseOutcome ParseOptions(int argc, char** argv, DemoOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") return ParseOutcome::Help;
        if (arg == "--master-key-tags" && !hasValue) {
            options.SessionKeyTags = false;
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
        } else {
            error = "unknown argument: " + std::string(argv[i]);
            return ParseOutcome::Error;
        }
    }
    return ParseOutcome::Run;
}

} // namespace sorvex::demo
