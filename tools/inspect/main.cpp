// SPDX-License-Identifier: Apache-2.0
// sorvex-inspect: shows what a package holds and, given keys, whether its
// tag verifies and what its body says. For the people who debug a
// deployment; the exit codes (exit_codes.h, --help) are for their scripts.
#include "exit_codes.h"
#include "input.h"
#include "options.h"
#include "package_view.h"
#include "report.h"
#include "verify.h"

#include <cstdio>

namespace sorvex::inspect {
namespace {

// With --json a script reads standard output: it gets the usage error as the
// same JSON object as every other failure, not empty input.
bool WantsJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json" || arg.rfind("--json=", 0) == 0) return true;
    }
    return false;
}

int UsageError(bool json, const std::string& error) {
    if (json) {
        Report report;
        report.InputError = error;
        report.ExitCode = kExitUsage;
        PrintJson(report, stdout);
        return kExitUsage;
    }
    std::fprintf(stderr, "sorvex-inspect: %s\n(sorvex-inspect --help shows the options)\n", error.c_str());
    return kExitUsage;
}

int ExitCodeOf(const Verification& v) {
    switch (v.Outcome) {
    case VerifyOutcome::Ok: return kExitOk;
    case VerifyOutcome::TagMismatch: return kExitTagMismatch;
    case VerifyOutcome::KeyFailure: return kExitKeyFailure;
    case VerifyOutcome::LibraryFailure: return kExitLibraryFailure;
    }
    return kExitLibraryFailure;
}

int Finish(const Options& options, Report& report) {
    if (options.Json) {
        PrintJson(report, stdout);
    } else {
        PrintText(report, stdout, stderr);
    }
    return report.ExitCode;
}

int Run(int argc, char** argv) {
    Options options;
    std::string error;
    const bool json = WantsJson(argc, argv);
    if (!ParseOptions(argc, argv, options, error)) return UsageError(json, error);
    if (options.Help) {
        std::fputs(Usage().c_str(), stdout);
        return kExitOk;
    }

    VerifyKeys keys;
    keys.MasterKey = options.MasterKey;
    keys.SessionKey = options.SessionKey;
    keys.ReceiverRole = options.ReceiverRole;
    keys.SessionKeyTags = options.SessionKeyTags;
    if (options.PrivateKeyPath) {
        Bytes der;
        if (!ReadPrivateKey(*options.PrivateKeyPath, der, error)) return UsageError(json, error);
        keys.PrivateKey = std::move(der);
    }

    Report report;
    Input input;
    if (options.PackageHex) {
        input.Source = "command line";
        input.Encoded = Encoding::Hex;
        auto bytes = DecodeHex(*options.PackageHex, error);
        if (!bytes) {
            report.InputError = "the package on the command line is not hex: " + error;
            report.ExitCode = kExitMalformed;
            return Finish(options, report);
        }
        input.Data = std::move(*bytes);
    } else {
        const std::string path = options.PackagePath.value_or("-");
        if (path == "-" && StandardInputIsTerminal())
            return UsageError(json, "no package given: pass it as hex, with --file, or on standard input");
        switch (ReadInput(path, input, error)) {
        case ReadOutcome::Ok: break;
        case ReadOutcome::Unreadable: return UsageError(json, error);
        case ReadOutcome::NotDecodable:
            report.InputError = error;
            report.ExitCode = kExitMalformed;
            return Finish(options, report);
        }
    }
    report.Source = &input;

    const PackageView view = ReadPackage(input.Data);
    report.View = &view;
    if (!view.Sound()) {
        report.ExitCode = kExitMalformed;
        return Finish(options, report);
    }

    Verification checked;
    if (keys.Any()) {
        if (const auto misfit = KeysMisfit(view, keys)) return UsageError(json, *misfit);
        checked = Verify(input.Data, view, keys);
        report.Checked = &checked;
        report.ExitCode = ExitCodeOf(checked);
    }
    return Finish(options, report);
}

} // namespace
} // namespace sorvex::inspect

int main(int argc, char** argv) { return sorvex::inspect::Run(argc, argv); }
