// SPDX-License-Identifier: Apache-2.0
// sorvex-inspect's output: the same facts as text for people or as one
// JSON object for scripts.
#pragma once

#include "input.h"
#include "package_view.h"
#include "profile_check.h"
#include "verify.h"

#include <cstdio>
#include <optional>
#include <string>

namespace sorvex::inspect {

struct Report {
    const Input* Source = nullptr;             // null when the input could not be decoded
    const PackageView* View = nullptr;         // null likewise
    const Verification* Checked = nullptr;     // null when no keys were given or the package is unsound
    const ProfileExtension* Profile = nullptr; // the hardened profile's extension, when the package carries one
    const ProfileCheck* ProfileChecked = nullptr; // its own protection, checked when keys were given
    const SentinelCheck* Sentinel = nullptr;   // a base update against the request it answers
    std::optional<std::string> InputError;     // why the input is not bytes at all
    int ExitCode = 0;
};

// Text: the report on out, the reason for a failing exit code on err.
void PrintText(const Report& report, std::FILE* out, std::FILE* err);
// JSON: one object on out, failures included.
void PrintJson(const Report& report, std::FILE* out);

} // namespace sorvex::inspect
