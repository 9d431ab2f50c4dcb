// SPDX-License-Identifier: Apache-2.0
// The demo's transport: one TCP connection on 127.0.0.1 carrying frames of a
// 4-byte big-endian length followed by that many bytes (a package, or an
// empty frame that ends the conversation). Every wait is bounded.
#pragma once

#include "conversation.h"

#include <cstdint>
#include <string>

namespace sorvex::demo {

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Release();
    void Reset();

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 with a port chosen by the system.
bool ListenOnLoopback(Fd& listener, std::uint16_t& port, std::string& error);
bool AcceptOne(const Fd& listener, Fd& connection, std::string& error);
bool ConnectToLoopback(std::uint16_t port, Fd& connection, std::string& error);

bool SendFrame(const Fd& connection, const Bytes& frame, std::string& error);
bool ReceiveFrame(const Fd& connection, Bytes& frame, std::string& error);

// Exactly size bytes from a pipe or socket, waiting at most kWaitLimit.
bool ReadExactly(int fd, std::uint8_t* data, std::size_t size, std::string& error);
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::string& error);

} // namespace sorvex::demo
