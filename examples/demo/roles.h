// SPDX-License-Identifier: Apache-2.0
// The two sides of the demo, each run in a process of its own: the
// library's role and state are process-wide.
#pragma once

#include "loopback.h"
#include "options.h"

#include <cstdint>

namespace sorvex::demo {

// Generates and installs the server key pair, hands its public key to the
// parent through keyToParent, then serves one client on the listener.
// Returns the process's exit code.
int RunServer(const DemoOptions& options, Fd listener, Fd keyToParent);

// Reads the server's public key from keyFromParent (out of band: not over
// the connection it is meant to protect), connects to the server on port
// and runs the conversation. Returns the process's exit code.
int RunClient(const DemoOptions& options, std::uint16_t port, Fd keyFromParent);

} // namespace sorvex::demo
