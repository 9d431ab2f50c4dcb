// SPDX-License-Identifier: Apache-2.0
#include "saved_packages.h"

#include "key_hex.h"
#include "tool_crypto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvex::demo {
namespace {

// Puts the packages and keys of one demo run on disk. PrepareSaveFolder checks or creates the
// folder, and a SavedPackages then builds numbered file names and hands the bytes to WriteFile,
// which does all the writing. With an empty folder name the Save methods succeed without touching
// the disk, so callers need no check of their own. Failures come back as false with a message
// built from errno, which must therefore be read before another call changes it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Returns false both for a folder that cannot be read and for one with something in it; error
// tells the two apart.
bool FolderIsEmpty(const std::string& dir, std::string& error) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        error = SystemError("cannot read " + dir);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(d)) {
        // Directory listings normally include these two entries, so an empty folder still yields
        // them.
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(d);
    if (!empty) error = dir + " is not empty: files of an earlier run would mix with this one";
    return empty;
}

} // namespace

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size, unsigned mode, bool append,
               std::string& error) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    // mode counts only when the file is created, and the umask may narrow it. A file that already
    // exists keeps its permissions.
    const int fd = open(path.c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) {
        error = SystemError("cannot create " + path);
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        // A signal interrupted the call before any byte was written, so the same range is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = SystemError("cannot write " + path);
            close(fd);
            return false;
        }
        // write may take fewer bytes than asked; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides success too.
    if (close(fd) != 0) {
        error = SystemError("cannot write " + path);
        return false;
    }
    return true;
}

bool PrepareSaveFolder(const std::string& dir, std::string& error) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        // Only a missing path leads to mkdir; any other stat error is reported as it is. mkdir
        // makes just the last component, so a missing parent folder is an error.
        if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0) {
            error = SystemError("cannot create " + dir);
            return false;
        }
        return true;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    return FolderIsEmpty(dir, error);
}

SavedPackages::SavedPackages(std::string dir, std::uint32_t messages) : dir_(std::move(dir)), messages_(messages) {}

std::string SavedPackages::Path(std::uint32_t number, const std::string& name, const char* extension) const {
    // As many digits as the last number needs (at least two), so that the
    // names sort in the order the packages were sent.
    const int width = std::max<int>(2, static_cast<int>(std::to_string(TamperNumber()).size()));
    std::string digits = std::to_string(number);
    // With 3 messages the last number is 9, the width stays 2 and 3 becomes "03". With 49 messages
    // the last is 101, so 3 becomes "003". The comparison also keeps the unsigned subtraction from
    // wrapping.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return dir_ + "/" + digits + "-" + name + extension;
}

bool SavedPackages::Save(std::uint32_t number, const std::string& name, const Bytes& package,
                         std::string& error) const {
    if (!Enabled()) return true;
    return WriteFile(Path(number, name, ".pkg"), package.data(), package.size(), 0644, false, error);
}

bool SavedPackages::SaveForged(std::uint32_t number, const std::string& name, const Bytes& package,
                               std::string& error) const {
    if (!Enabled()) return true;
    return WriteFile(Path(number, name, ".forged"), package.data(), package.size(), 0644, false, error);
}

bool SavedPackages::SaveKeys(const std::uint8_t* masterKey, const std::uint8_t* sessionKey,
                             std::string& error) const {
    if (!Enabled()) return true;
    const KeyHex master(masterKey), session(sessionKey);
    // The session key is written only if the master key file succeeded, so error describes the
    // first failure.
    return WriteFile(dir_ + "/master-key.hex", master.data(), master.size(), 0600, false, error) &&
           WriteFile(dir_ + "/session-key.hex", session.data(), session.size(), 0600, false, error);
}

} // namespace sorvex::demo
