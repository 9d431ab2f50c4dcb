// SPDX-License-Identifier: Apache-2.0
// The exit codes of sorvex-inspect: scripts rely on them, so they never change.
#pragma once

namespace sorvex::inspect {

enum ExitCode : int {
    kExitOk = 0,              // decoded (and, with keys, verified and decrypted)
    kExitUsage = 1,           // bad command line, unreadable file, unusable key argument
    kExitMalformed = 2,       // not a package, incomplete, unknown type, bad format marker
    kExitTagMismatch = 3,     // the tag does not verify with the keys given
    kExitKeyFailure = 4,      // a key does not parse or is not a valid P-256 key
    kExitLibraryFailure = 5,  // the library reported anything else
    kExitUnverified = 6,      // keys were given, but not all that its protection needs: not checked
    kExitStrippedOffer = 7,   // an update carrying the sentinel key of the offer given: the offer was stripped
};

} // namespace sorvex::inspect
