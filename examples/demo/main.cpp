// SPDX-License-Identifier: Apache-2.0
// sorvex-demo: what the library is for, in one run. A server process and a
// client process, each with its own copy of the library state, agree on
// keys over a loopback TCP connection and exchange protected data packages;
// the parent starts them, hands the server's public key to the client out of
// band, and reports whether both succeeded.
#include "roles.h"
#include "saved_packages.h"
#include "transcript.h"
#include "tool_crypto.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sorvex::demo {
namespace {

struct Child {
    const char* Name;
    pid_t Pid = -1;
    int Status = 0;
    bool Done = false;
    bool Ok() const { return Done && WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }
};

std::string Outcome(const Child& c) {
    if (!c.Done) return "did not finish in time";
    if (WIFEXITED(c.Status)) return "exited with " + std::to_string(WEXITSTATUS(c.Status));
    if (WIFSIGNALED(c.Status)) return "was ended by signal " + std::to_string(WTERMSIG(c.Status));
    return "ended abnormally";
}

// Reaps both children. A side that fails makes the other one pointless, so
// it is stopped; the overall limit is only a backstop, since every wait of
// either side is bounded by itself.
void WaitForBoth(Child& server, Child& client, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool stopping = false;
    while (!server.Done || !client.Done) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        for (Child* c : {&server, &client}) {
            if (pid == c->Pid) {
                c->Done = true;
                c->Status = status;
            }
        }
        const bool failed = (server.Done && !server.Ok()) || (client.Done && !client.Ok());
        if (!stopping && (failed || std::chrono::steady_clock::now() > deadline)) {
            for (Child* c : {&server, &client})
                if (!c->Done) kill(c->Pid, SIGTERM);
            stopping = true;
        }
        if (pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int Run(const DemoOptions& options) {
    // A side whose peer has gone learns it from the write's error.
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    Fd listener;
    std::uint16_t port = 0;
    if (!ListenOnLoopback(listener, port, error)) {
        std::fprintf(stderr, "sorvex-demo: %s\n", error.c_str());
        return 1;
    }
    PrintLine("sorvex-demo: a server and a client process, each with its own library state, agree on keys");
    PrintLine("  over 127.0.0.1:" + std::to_string(port) + " and exchange " + Count(options.Messages, "data package") +
              " of " + Count(options.Size, "byte") + " each way. Keys are shown by");
    PrintLine("  fingerprint only (first 8 hex digits of their SHA-256).");
    if (!options.SaveFolder.empty())
        PrintLine("  Every package sent, and the master and session keys, are saved to " + options.SaveFolder + ".");
    PrintLine("");

    // The parent never calls the library: a forked copy of a seeded random
    // generator would hand both sides the same "random" keys.
    int keyPipe[2];
    if (pipe2(keyPipe, O_CLOEXEC) != 0) {
        std::perror("sorvex-demo: pipe");
        return 1;
    }
    Fd keyFromServer(keyPipe[0]), keyToParent(keyPipe[1]);
    const Stopwatch total;
    Child server{"server"}, client{"client"};
    server.Pid = fork();
    if (server.Pid < 0) {
        std::perror("sorvex-demo: fork");
        return 1;
    }
    if (server.Pid == 0) {
        keyFromServer.Reset();
        return RunServer(options, std::move(listener), std::move(keyToParent));
    }
    keyToParent.Reset();
    listener.Reset();

    std::uint8_t serverKey[SORVEX_PUBLIC_KEY_SIZE];
    const bool gotKey = ReadExactly(keyFromServer.Get(), serverKey, sizeof(serverKey), error);
    keyFromServer.Reset();
    if (gotKey) {
        PrintLine("[parent] server key   handed to the client through a pipe, not the socket; fingerprint " +
                  Fingerprint(serverKey, sizeof(serverKey)));
        int clientPipe[2];
        if (pipe2(clientPipe, O_CLOEXEC) != 0) {
            std::perror("sorvex-demo: pipe");
            kill(server.Pid, SIGTERM);
        } else {
            Fd keyToClient(clientPipe[1]), keyFromParent(clientPipe[0]);
            client.Pid = fork();
            if (client.Pid == 0) {
                keyToClient.Reset();
                return RunClient(options, port, std::move(keyFromParent));
            }
            keyFromParent.Reset();
            if (client.Pid < 0 || !WriteAll(keyToClient.Get(), serverKey, sizeof(serverKey), error)) {
                std::fprintf(stderr, "sorvex-demo: cannot start the client\n");
                kill(server.Pid, SIGTERM);
                if (client.Pid > 0) kill(client.Pid, SIGTERM);
            }
        }
    } else {
        std::fprintf(stderr, "sorvex-demo: no public key from the server: %s\n", error.c_str());
        kill(server.Pid, SIGTERM);
    }
    if (client.Pid < 0) client.Done = true; // never started: counts as failed below

    WaitForBoth(server, client, std::chrono::seconds(60) + std::chrono::milliseconds(options.Messages));
    PrintLine("");
    if (server.Ok() && client.Ok()) {
        PrintLine(std::string("sorvex-demo: both sides finished, every payload verified, ") +
                  (options.Hardened ? "all four attacks refused (hardened, " : "both forged packages refused (") +
                  FormatDuration(total.Elapsed()) + " in all)");
        return 0;
    }
    for (const Child* c : {&server, &client})
        if (!c->Ok())
            std::fprintf(stderr, "sorvex-demo: the %s %s\n", c->Name,
                         c->Pid < 0 ? "could not be started" : Outcome(*c).c_str());
    return 1;
}

} // namespace
} // namespace sorvex::demo

int main(int argc, char** argv) {
    using namespace sorvex::demo;
    DemoOptions options;
    std::string error;
    switch (ParseOptions(argc, argv, options, error)) {
    case ParseOutcome::Help:
        std::fputs(Usage().c_str(), stdout);
        return 0;
    case ParseOutcome::Version:
        sorvex_tools::PrintVersion("sorvex-demo");
        return 0;
    case ParseOutcome::Error:
        // One line and where to look, as sorvex-inspect answers: the whole
        // help text would push the mistake off the screen.
        std::fprintf(stderr, "sorvex-demo: %s (sorvex-demo --help shows the options)\n", error.c_str());
        return 2;
    case ParseOutcome::Run:
        break;
    }
    // Before either side starts, so that a folder that cannot take the files
    // is a bad option rather than a failed step halfway through.
    if (!options.SaveFolder.empty() && !PrepareSaveFolder(options.SaveFolder, error)) {
        std::fprintf(stderr, "sorvex-demo: --save-packages: %s\n", error.c_str());
        return 2;
    }
    return Run(options);
}
