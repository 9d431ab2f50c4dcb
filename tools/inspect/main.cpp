// SPDX-License-Identifier: Apache-2.0
// sorvex-inspect: shows what a package holds and, given keys, whether its
// tag verifies and what its body says. For the people who debug a
// deployment; the exit codes (exit_codes.h, --help) are for their scripts.
#include "exit_codes.h"
#include "input.h"
#include "options.h"
#include "package_view.h"
#include "profile_check.h"
#include "report.h"
#include "verify.h"

#include "tool_crypto.h"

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
    case VerifyOutcome::Unverified: return kExitUnverified;
    }
    return kExitLibraryFailure;
}

// A package of the hardened profile is what its receiver makes of it: a
// handshake package needs the base tag and then the profile's MAC; a sealed
// one its base tag and then its Poly1305 tag (the first that fails
// decides). Without everything that check needs the package is
// unverified, never ok.
void CheckHardened(ByteSpan input, const PackageView& view, const ProfileExtension& profile, const VerifyKeys& keys,
                   ProfileInputs& inputs, Verification& checked, ProfileCheck& profileChecked, Report& report) {
    const bool sealed = profile.What == ProfileExtension::Kind::Sealed;
    if (!sealed && checked.Outcome != VerifyOutcome::Ok) return;
    inputs.MasterKey = sealed ? keys.MasterKey : checked.MasterKey;
    inputs.SessionKey = sealed ? keys.SessionKey : checked.SessionKey;
    profileChecked = CheckProfile(input, view, profile, inputs);
    report.ProfileChecked = &profileChecked;
    if (!sealed) checked.BaseTag = true;
    if (sealed) {
        // A base reader's body is not the sealed body: only the profile's opens it.
        checked.BaseTag = checked.Outcome == VerifyOutcome::Ok;
        checked.Body = profileChecked.Body;
        if (checked.Outcome == VerifyOutcome::TagMismatch)
            checked.Message = "the base tag does not verify; a hardened receiver checks it before the Poly1305 tag "
                              "(library result 9)";
        if (checked.Outcome != VerifyOutcome::Ok) return;
        checked.Hints.clear();
    }
    if (profileChecked.Missing) {
        checked.Outcome = VerifyOutcome::Unverified;
        checked.Message = "not verified: " + *profileChecked.Missing;
    } else if (!profileChecked.Verified) {
        checked.Outcome = VerifyOutcome::TagMismatch;
        checked.Message = sealed ? "the Poly1305 tag does not verify with the keys and nonces given"
                          : profile.Version == 2
                              ? "the acceptance does not carry the sentinel key of the request given"
                              : "the hardened profile's MAC does not verify with the keys given";
    } else if (sealed) {
        checked.Outcome = VerifyOutcome::Ok;
        checked.Message.clear();
    }
    report.ExitCode = ExitCodeOf(checked);
}

// A base update with the request it answers: whether it carries that
// request's sentinel key, so that a stripped offer shows.
void CheckBaseUpdate(const AnsweredRequest& request, const Verification& checked,
                     std::optional<SentinelCheck>& sentinel, Report& report) {
    if (checked.Outcome != VerifyOutcome::Ok || !checked.MasterKey || !checked.SessionKey) return;
    sentinel = CheckSentinel(*checked.MasterKey, *checked.SessionKey, request);
    if (!sentinel) return;
    report.Sentinel = &*sentinel;
    if (sentinel->StrippedOffer) report.ExitCode = kExitStrippedOffer;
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
    if (options.Version) {
        sorvex_tools::PrintVersion("sorvex-inspect");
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

    ProfileInputs profileInputs;
    profileInputs.ClientNonce = options.ClientNonce;
    profileInputs.ServerNonce = options.ServerNonce;
    profileInputs.Sender = options.Sender;
    if (options.RequestPath) {
        Input request;
        if (ReadInput(*options.RequestPath, request, error) != ReadOutcome::Ok)
            return UsageError(json, "--request: " + error);
        profileInputs.Request = AnsweredRequest{std::move(request.Data), false, std::nullopt};
        const PackageView requestView = ReadPackage(profileInputs.Request->Whole);
        if (const auto offer = FindProfileExtension(requestView))
            profileInputs.Request->Offered = offer->What == ProfileExtension::Kind::Offer;
    }
    const std::optional<ProfileExtension> profile = FindProfileExtension(view);
    if (profile) report.Profile = &*profile;

    Verification checked;
    ProfileCheck profileChecked;
    std::optional<SentinelCheck> sentinel;
    if (keys.Any()) {
        if (const auto misfit = KeysMisfit(view, keys)) return UsageError(json, *misfit);
        checked = Verify(input.Data, view, keys);
        report.Checked = &checked;
        report.ExitCode = ExitCodeOf(checked);
        // The request an update answers opens under the same master key.
        if (profileInputs.Request && checked.MasterKey)
            profileInputs.Request->CarriedKey = CarriedSessionKey(profileInputs.Request->Whole, *checked.MasterKey);
        if (profile)
            CheckHardened(input.Data, view, *profile, keys, profileInputs, checked, profileChecked, report);
        else if (view.IsRequest() && profileInputs.Request)
            CheckBaseUpdate(*profileInputs.Request, checked, sentinel, report);
    }
    return Finish(options, report);
}

} // namespace
} // namespace sorvex::inspect

int main(int argc, char** argv) { return sorvex::inspect::Run(argc, argv); }
