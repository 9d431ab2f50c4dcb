// SPDX-License-Identifier: Apache-2.0
#include "loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sorvex::demo {
namespace {

using Clock = std::chrono::steady_clock;

// A package of this library is at most 65535 + 166 bytes; anything longer
// is not a frame of this conversation.
constexpr std::uint32_t kMaxFrame = 65535 + SORVEX_REQUEST_OVERHEAD;

// Reads errno, so it must be called before another call can change it.
std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Waits until fd is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline, std::string& error) {
    for (;;) {
        // Recomputed on each pass, so interrupted polls cannot stretch the wait. The cast drops
        // fractions: with 0.4 ms left it gives 0 and the wait is over. The check below also keeps
        // a negative value from poll, which would wait without limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            error = "the peer did not answer within " + std::to_string(kWaitLimit.count()) + " s";
            return false;
        }
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        // Also true for a hang-up or socket error; the caller's next read or write then reports
        // it.
        if (ready > 0) return true;
        // A timeout or an interrupted poll falls through to the deadline check.
        if (ready < 0 && errno != EINTR) {
            error = SystemError("poll");
            return false;
        }
    }
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Frames are small and strictly request-and-answer: without this, delayed
// acknowledgements would stall each exchange.
void NoDelay(int fd) {
    const int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

} // namespace

Fd::~Fd() { Reset(); }

// The descriptor held so far is closed first. Without the self check, moving an Fd onto itself
// would close its own descriptor.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

// Gives up ownership without closing; the moves use it so that just one Fd closes a descriptor.
int Fd::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Setting -1 makes a second call harmless; closing the same number twice could hit a descriptor
// the system has since given out again.
void Fd::Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool ListenOnLoopback(Fd& listener, std::uint16_t& port, std::string& error) {
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.Get() < 0) {
        error = SystemError("socket");
        return false;
    }
    // Port 0 lets the system pick a free one; getsockname then overwrites address with the port
    // picked.
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (bind(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s.Get(), 1) != 0 ||
        getsockname(s.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = SystemError("listening on 127.0.0.1");
        return false;
    }
    port = ntohs(address.sin_port);
    // Handed out only on success; on an earlier return s closes the socket and listener is
    // untouched.
    listener = std::move(s);
    return true;
}

bool AcceptOne(const Fd& listener, Fd& connection, std::string& error) {
    if (!WaitFor(listener.Get(), POLLIN, Clock::now() + kWaitLimit, error)) {
        error = "no client connected: " + error;
        return false;
    }
    Fd c(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (c.Get() < 0) {
        error = SystemError("accept");
        return false;
    }
    NoDelay(c.Get());
    connection = std::move(c);
    return true;
}

bool ConnectToLoopback(std::uint16_t port, Fd& connection, std::string& error) {
    Fd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (c.Get() < 0) {
        error = SystemError("socket");
        return false;
    }
    // The server listens before this process exists, so the connection is
    // queued at once; no wait is needed here.
    const sockaddr_in address = Loopback(port);
    int rc;
    while ((rc = connect(c.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address))) != 0 &&
           errno == EINTR) {
    }
    if (rc != 0) {
        error = SystemError("connect to 127.0.0.1");
        return false;
    }
    NoDelay(c.Get());
    connection = std::move(c);
    return true;
}

bool ReadExactly(int fd, std::uint8_t* data, std::size_t size, std::string& error) {
    // One deadline for the whole transfer: bytes that trickle in do not extend it.
    const auto deadline = Clock::now() + kWaitLimit;
    std::size_t done = 0;
    while (done < size) {
        if (!WaitFor(fd, POLLIN, deadline, error)) return false;
        // May return less than asked. If 91 bytes come as 40 and 51, the second pass reads to data
        // + 40 and asks for 51.
        const ssize_t n = read(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = SystemError("read");
            return false;
        }
        // End of stream before size bytes, which is a failure even if some have been read.
        if (n == 0) {
            error = "the peer closed the connection";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string& error) {
    const auto deadline = Clock::now() + kWaitLimit;
    std::size_t done = 0;
    while (done < size) {
        if (!WaitFor(fd, POLLOUT, deadline, error)) return false;
        // Mirrors ReadExactly. A closed peer shows up as a write error, since the demo ignores
        // SIGPIPE.
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = SystemError("write");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SendFrame(const Fd& connection, const Bytes& frame, std::string& error) {
    const auto n = static_cast<std::uint32_t>(frame.size());
    // One write per frame: with the length in a separate segment the
    // receiver would wait for the second one.
    Bytes wire{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    wire.insert(wire.end(), frame.begin(), frame.end());
    return WriteAll(connection.Get(), wire.data(), wire.size(), error);
}

bool ReceiveFrame(const Fd& connection, Bytes& frame, std::string& error) {
    std::uint8_t prefix[4];
    if (!ReadExactly(connection.Get(), prefix, sizeof(prefix), error)) return false;
    // Big-endian: prefix 00 00 01 2C gives 256 + 44 = 300.
    const std::uint32_t n = std::uint32_t{prefix[0]} << 24 | std::uint32_t{prefix[1]} << 16 |
                            std::uint32_t{prefix[2]} << 8 | prefix[3];
    // Checked before the buffer is sized, as the prefix alone could announce almost 4 GiB.
    if (n > kMaxFrame) {
        error = "frame of " + std::to_string(n) + " bytes announced; no package is that long";
        return false;
    }
    frame.assign(n, 0);
    // A zero length is valid and leaves frame empty, the sign that the conversation ends.
    // Otherwise the body gets a deadline of its own.
    return n == 0 || ReadExactly(connection.Get(), frame.data(), n, error);
}

} // namespace sorvex::demo
