// SPDX-License-Identifier: Apache-2.0
// --save-packages DIR: each side writes the packages it sends into DIR as raw
// bytes, numbered in the order they travel, so that sorvex-inspect (or any
// other reader) can take the conversation apart afterwards; the client adds
// the keys it agreed on. Both sides compute the same numbers, so the names
// sort in the order of the conversation without the two processes talking
// about it.
#pragma once

#include "conversation.h"

#include <cstdint>
#include <string>

namespace sorvex::demo {

// Makes dir ready for one run: creates it (mode 0700, the keys go there) when
// it is missing; refuses a path that is not a directory or a directory that
// is not empty, so every file in it comes from the same run.
bool PrepareSaveFolder(const std::string& dir, std::string& error);

// Writes size bytes to path, created with mode when missing; appended to
// the end (append) or replacing what the file held.
bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size, unsigned mode, bool append,
               std::string& error);

class SavedPackages {
public:
    // dir empty: saving is off and every call succeeds without writing.
    SavedPackages(std::string dir, std::uint32_t messages);

    bool Enabled() const { return !dir_.empty(); }
    const std::string& Folder() const { return dir_; }

    // The place of each package in the conversation, 1-based: the request,
    // the update, then data package i of the client and of the server in
    // turn, and last the tampered package.
    static std::uint32_t RequestNumber() { return 1; }
    static std::uint32_t UpdateNumber() { return 2; }
    static std::uint32_t ClientDataNumber(std::uint32_t i) { return 2 * i + 1; }
    static std::uint32_t ServerDataNumber(std::uint32_t i) { return 2 * i + 2; }
    std::uint32_t TamperNumber() const { return 2 * messages_ + 3; }

    // Writes package as DIR/<number>-<name>.pkg ("03-client-data-1.pkg").
    bool Save(std::uint32_t number, const std::string& name, const Bytes& package, std::string& error) const;
    // A package that must be refused: DIR/<number>-<name>.forged, outside
    // the *.pkg files that all verify.
    bool SaveForged(std::uint32_t number, const std::string& name, const Bytes& package, std::string& error) const;
    // master-key.hex and session-key.hex, 64 hex digits and a newline each,
    // readable by the owner only.
    bool SaveKeys(const std::uint8_t* masterKey, const std::uint8_t* sessionKey, std::string& error) const;

private:
    std::string Path(std::uint32_t number, const std::string& name, const char* extension) const;

    std::string dir_;
    std::uint32_t messages_;
};

} // namespace sorvex::demo
