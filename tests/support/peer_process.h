// SPDX-License-Identifier: Apache-2.0
// A second copy of the test program as a peer process, driven over its
// standard input and output one line at a time.
//
// The library's role and state are process-wide, so a client and a server
// that must not share them live in two processes. The test program starts
// itself again with `--sorvex-peer=<mode>`; its main hands control to the
// registered function of that mode instead of running the tests.
//
// Everything that differs between Linux and Windows (how a program is
// started, how pipes are waited on) stays in peer_process.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace sorvex_impl::test {

// ---- In the peer -------------------------------------------------------

// The body of a peer mode; its result is the peer's exit code.
using PeerModeFunction = int (*)();

// Registers a peer mode under a name (call it from a namespace-scope
// initialiser). Returns true so the call can initialise a constant.
bool RegisterPeerMode(const char* name, PeerModeFunction run);

// The first thing the test program's main does: when started as a peer,
// runs the requested mode and returns its exit code (2 for an unknown mode);
// otherwise returns nothing and the program runs its tests.
std::optional<int> RunPeerModeIfRequested(int argc, char** argv);

// One line from the parent, without its line end; false at end of input.
bool ReadParentLine(std::string& line);
// One line to the parent, flushed at once: the parent waits for it.
void WriteParentLine(const std::string& line);

// ---- In the parent -----------------------------------------------------

class PeerProcess {
public:
    // Starts `programName` from the folder of the running program in peer
    // mode `mode`, with pipes on its standard input and output (standard
    // error is shared with this process). Null, with a reason in error, when
    // it cannot be started.
    static std::unique_ptr<PeerProcess> Start(const std::string& programName, const std::string& mode,
                                              std::string& error);

    // Finishes the peer (bounded) if Finish was not called.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Sends one line; false when the peer no longer reads.
    bool WriteLine(const std::string& line);

    // Waits at most `timeout` for one whole line. false on timeout, when the
    // peer closed its output, or on a pipe error.
    bool ReadLine(std::string& line, std::chrono::milliseconds timeout);

    // Closes the peer's input, which ends a peer that reads until the end,
    // and waits at most `timeout` for it to exit. Returns its exit code, or
    // -1 when it had to be killed or ended abnormally.
    int Finish(std::chrono::milliseconds timeout);

    struct Impl;

private:
    explicit PeerProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::optional<int> exitCode_;
};

} // namespace sorvex_impl::test
