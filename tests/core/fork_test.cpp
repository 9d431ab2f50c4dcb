// SPDX-License-Identifier: Apache-2.0
// A forked child never repeats its parent's random output: after
// Sorvex_InitLib, parent, child and the child's own child each draw four
// session keys and a key pair, and all of them differ. (Windows has no
// fork.)
#include "support/api_helpers.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace sorvex_impl::test {
namespace {

// Four session keys and a new public key, in hex, one per line.
std::string Draws() {
    std::string lines;
    for (int i = 0; i < 4; ++i) {
        KeyBytes key{};
        if (Sorvex_GenerateSessionKey(key.data()) != Sorvex_Ok) return "draw refused\n";
        lines += ToHex(key) + "\n";
    }
    std::uint8_t pub[SORVEX_KEY_DER_MAX], priv[SORVEX_KEY_DER_MAX];
    std::uint32_t pubLength = 0, privLength = 0;
    if (Sorvex_GeneratePublicAndPrivateKey(pub, &pubLength, priv, &privLength) != Sorvex_Ok)
        return "key generation refused\n";
    return lines + ToHex(pub, pubLength) + "\n";
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Runs Draws() in a forked child (which first forks again when nested is
// set, and passes its grandchild's lines on) and returns what it wrote;
// empty when the child failed.
std::string DrawsInChild(bool nested) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        std::string lines = nested ? DrawsInChild(false) : std::string();
        if (nested && lines.empty()) std::exit(3);
        lines += Draws();
        // exit, not _exit: a coverage build writes the child's counts.
        std::exit(WriteAll(fds[1], lines) ? 0 : 2);
    }
    ::close(fds[1]);
    std::string lines;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) lines.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return lines;
}

void ExpectAllDistinct(const std::string& lines, std::size_t count) {
    std::set<std::string> seen;
    std::size_t total = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = lines.substr(start, end - start);
        EXPECT_TRUE(line.find("refused") == std::string::npos) << line;
        EXPECT_TRUE(seen.insert(line).second) << "drawn twice: " << line;
        ++total;
    }
    EXPECT_EQ(total, count);
}

TEST(Fork, ChildAndParentDrawDifferentKeys) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    const std::string child = DrawsInChild(false);
    ASSERT_FALSE(child.empty());
    ExpectAllDistinct(child + Draws(), 10);
}

TEST(Fork, AForkOfAForkDrawsDifferentKeysToo) {
    ASSERT_EQ(Sorvex_InitLib(0), Sorvex_Ok);
    // Draw once before forking as well: the child's copy is then of a
    // generator that has moved on.
    KeyBytes first{};
    ASSERT_EQ(Sorvex_GenerateSessionKey(first.data()), Sorvex_Ok);
    const std::string children = DrawsInChild(true);
    ASSERT_FALSE(children.empty());
    ExpectAllDistinct(children + Draws() + ToHex(first) + "\n", 16);
}

} // namespace
} // namespace sorvex_impl::test
#endif
