// SPDX-License-Identifier: Apache-2.0
#include "support/peer_process.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs a second program as a peer and exchanges text lines with it over its standard input and
// output. The parent side starts the peer, writes and reads lines with a deadline, and finishes by
// closing the peer's input and collecting its exit code. The peer side looks up a registered mode
// by the name in its command line option and runs that function. Two platform layers, Windows and
// POSIX, supply the same small set of functions, so the parts below them are written once. Bytes
// that arrive beyond the current line wait in Impl::Pending for the next read.
extern char** environ;
#endif

namespace sorvex_impl::test {
namespace {

constexpr const char kPeerOption[] = "--sorvex-peer=";

// A function-local static is built on first use, so modes can be registered from static
// initialisers in other source files, whatever order those run in.
std::map<std::string, PeerModeFunction>& PeerModes() {
    static std::map<std::string, PeerModeFunction> modes;
    return modes;
}

using Clock = std::chrono::steady_clock;

// ReadLine treats Timeout and Closed alike and returns false for both; only Data makes it look for
// a line again.
enum class ReadResult { Data, Timeout, Closed };

} // namespace

// ---- Platform layer ------------------------------------------------------

#if defined(_WIN32)

struct PeerProcess::Impl {
    HANDLE Process = nullptr;
    HANDLE ToPeer = nullptr;   // our end of the peer's standard input
    HANDLE FromPeer = nullptr; // our end of the peer's standard output
    std::string Pending;
    ~Impl();
};

namespace {

// Resets the handle, so closing twice does no harm. Both null and INVALID_HANDLE_VALUE count as
// not open.
void CloseIfOpen(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
}

} // namespace

PeerProcess::Impl::~Impl() {
    CloseIfOpen(ToPeer);
    CloseIfOpen(FromPeer);
    CloseIfOpen(Process);
}

namespace {

// The first call only measures, the second converts. The length is passed explicitly, so no
// terminator is counted: "abc" gives 3. Empty input is handled apart because MultiByteToWideChar
// fails on a length of 0.
std::wstring Widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// The peer is looked for beside the running program, so the current directory does not matter. If
// the path cannot be read, n is 0, no slash is found and "." is returned.
std::wstring OwnProgramFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// The peer's ends of both pipes are inheritable, ours are not, so the peer
// holds exactly one copy of each and its exit closes our read end.
bool Spawn(PeerProcess::Impl& impl, const std::string& programName, const std::string& mode, std::string& error) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE peerIn = nullptr, peerOut = nullptr, peerErr = nullptr;
    if (!CreatePipe(&peerIn, &impl.ToPeer, &inherit, 0) || !CreatePipe(&impl.FromPeer, &peerOut, &inherit, 0)) {
        error = "CreatePipe failed: " + std::to_string(GetLastError());
        CloseIfOpen(peerIn);
        return false;
    }
    // If the peer inherited our write end, it would hold its own input open and never see its end
    // after CloseInput.
    SetHandleInformation(impl.ToPeer, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(impl.FromPeer, HANDLE_FLAG_INHERIT, 0);
    // Our standard error need not be inheritable: hand the peer a copy that is.
    const HANDLE ownErr = GetStdHandle(STD_ERROR_HANDLE);
    if (ownErr != nullptr && ownErr != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), ownErr, GetCurrentProcess(), &peerErr, 0, TRUE, DUPLICATE_SAME_ACCESS);

    const std::wstring program = OwnProgramFolder() + L"\\" + Widen(programName);
    // The program path is quoted because it may contain spaces. CreateProcessW may write into the
    // command line, so it gets the string's own mutable buffer.
    std::wstring commandLine = L"\"" + program + L"\" " + Widen(kPeerOption + mode);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = peerIn;
    startup.hStdOutput = peerOut;
    startup.hStdError = peerErr;
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    // Saved before the handles are closed, since those calls can replace the last error.
    const DWORD startError = GetLastError();
    // Our copies of the peer's ends must go even on success. While we held the write end of its
    // output, the pipe would not break when the peer exits, and a read would run to its deadline.
    CloseIfOpen(peerIn);
    CloseIfOpen(peerOut);
    CloseIfOpen(peerErr);
    if (!started) {
        error = "CreateProcess failed: " + std::to_string(startError);
        return false;
    }
    // CreateProcessW returns a thread handle as well; only the process handle is needed for
    // waiting.
    CloseHandle(info.hThread);
    impl.Process = info.hProcess;
    return true;
}

// A write may take only part of the data, so the loop continues from done until everything is
// handed over.
bool WriteAll(PeerProcess::Impl& impl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        if (!WriteFile(impl.ToPeer, data.data() + done, static_cast<DWORD>(data.size() - done), &written, nullptr))
            return false;
        done += written;
    }
    return true;
}

// Anonymous pipes have no overlapped reads: peek until data arrives, the
// writer goes away, or the deadline passes.
ReadResult ReadSome(PeerProcess::Impl& impl, Clock::time_point deadline) {
    for (int idle = 0;; ++idle) {
        DWORD available = 0;
        if (!PeekNamedPipe(impl.FromPeer, nullptr, 0, nullptr, &available, nullptr)) return ReadResult::Closed;
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            // Asks for no more than has arrived or fits: with 5000 bytes waiting, this call takes
            // 4096 and the next one 904.
            const DWORD want = available < sizeof(buffer) ? available : static_cast<DWORD>(sizeof(buffer));
            if (!ReadFile(impl.FromPeer, buffer, want, &got, nullptr) || got == 0) return ReadResult::Closed;
            impl.Pending.append(buffer, got);
            return ReadResult::Data;
        }
        if (Clock::now() >= deadline) return ReadResult::Timeout;
        // The first 100 empty peeks only yield the time slice, which keeps quick answers quick;
        // after that, each round sleeps for 1 ms so a long wait does not burn a processor.
        Sleep(idle < 100 ? 0 : 1);
    }
}

void CloseInput(PeerProcess::Impl& impl) { CloseIfOpen(impl.ToPeer); }

// A peer still running after the timeout is terminated and then waited for, and the result stays
// -1, so a forced end is not reported as the peer's own exit code.
int WaitForExit(PeerProcess::Impl& impl, std::chrono::milliseconds timeout) {
    int code = -1;
    if (WaitForSingleObject(impl.Process, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        if (GetExitCodeProcess(impl.Process, &exitCode)) code = static_cast<int>(exitCode);
    } else {
        TerminateProcess(impl.Process, 1);
        WaitForSingleObject(impl.Process, INFINITE);
    }
    CloseIfOpen(impl.Process);
    CloseIfOpen(impl.FromPeer);
    return code;
}

// Text mode would turn line ends into CR LF and stop reading at a Ctrl-Z.
void PreparePeerStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace

#else // POSIX

struct PeerProcess::Impl {
    // -1 marks "none" for the process and both descriptors, because 0 is a valid descriptor.
    pid_t Pid = -1;
    int ToPeer = -1;
    int FromPeer = -1;
    std::string Pending;
    ~Impl();
};

namespace {

void CloseIfOpen(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

} // namespace

PeerProcess::Impl::~Impl() {
    CloseIfOpen(ToPeer);
    CloseIfOpen(FromPeer);
}

namespace {

std::string OwnProgramFolder() {
    char path[PATH_MAX];
    // readlink adds no terminator, so the string is built from the n bytes returned.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return ".";
    const std::string self(path, static_cast<std::size_t>(n));
    const auto slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// A close-on-exec copy at 3 or above: the peer's dup2 onto 0 and 1 must
// never meet a pipe end that already sits there (ctest may start us with a
// standard stream closed).
bool MovedAboveStdio(int& fd) {
    // Example: if the write end of the peer's output were descriptor 0, the dup2 of its input onto
    // 0 would replace it before it could be copied to 1. On failure fd becomes -1 and false is
    // returned.
    if (fd > 2) return true;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    fd = moved;
    return moved >= 0;
}

bool Spawn(PeerProcess::Impl& impl, const std::string& programName, const std::string& mode, std::string& error) {
    // A peer that died must fail the test, not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    int toPeer[2] = {-1, -1}, fromPeer[2] = {-1, -1};
    // O_CLOEXEC keeps all four ends out of the peer; only the copies that dup2 makes on 0 and 1
    // survive the exec.
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0) {
        error = std::string("pipe2 failed: ") + std::strerror(errno);
        for (int& fd : toPeer) CloseIfOpen(fd);
        return false;
    }
    bool ok = true;
    // The call stands before "&& ok", so every descriptor is processed even after one has failed.
    for (int* fd : {&toPeer[0], &toPeer[1], &fromPeer[0], &fromPeer[1]}) ok = MovedAboveStdio(*fd) && ok;

    const std::string program = OwnProgramFolder() + "/" + programName;
    std::string option = kPeerOption + mode;
    char* argv[] = {const_cast<char*>(program.c_str()), option.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toPeer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromPeer[1], STDOUT_FILENO);
    // posix_spawn returns its error number rather than setting errno, so rc is what gets reported.
    // EBADF stands in when a descriptor could not be moved. The peer receives our environment.
    int rc = ok ? posix_spawn(&impl.Pid, program.c_str(), &actions, nullptr, argv, environ) : EBADF;
    posix_spawn_file_actions_destroy(&actions);
    // Without closing the peer's write end here, a read would never see the end of its output
    // after it exits.
    CloseIfOpen(toPeer[0]);
    CloseIfOpen(fromPeer[1]);
    impl.ToPeer = toPeer[1];
    impl.FromPeer = fromPeer[0];
    if (rc != 0) {
        error = "cannot start " + program + ": " + std::strerror(rc);
        // The pid is unspecified after a failed spawn, so it is put back to "none".
        impl.Pid = -1;
        CloseIfOpen(impl.ToPeer);
        CloseIfOpen(impl.FromPeer);
        return false;
    }
    return true;
}

bool WriteAll(PeerProcess::Impl& impl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(impl.ToPeer, data.data() + done, data.size() - done);
        // A signal can interrupt the write before anything is transferred; that is retried. With
        // SIGPIPE ignored, a peer that has gone shows as an ordinary error and gives false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

ReadResult ReadSome(PeerProcess::Impl& impl, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each round, so interrupted polls do not extend the wait. Less than a
        // full millisecond rounds down to 0 and counts as a timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadResult::Timeout;
        pollfd p{impl.FromPeer, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left < INT_MAX ? left : INT_MAX));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ReadResult::Closed;
        if (ready == 0) continue; // the deadline check above decides
        char buffer[4096];
        const ssize_t n = read(impl.FromPeer, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        // A hang-up also wakes poll. Data still in the pipe is read first, and only then does read
        // return 0 for the end.
        if (n <= 0) return ReadResult::Closed;
        impl.Pending.append(buffer, static_cast<std::size_t>(n));
        return ReadResult::Data;
    }
}

void CloseInput(PeerProcess::Impl& impl) { CloseIfOpen(impl.ToPeer); }

int WaitForExit(PeerProcess::Impl& impl, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    pid_t done = 0;
    // waitpid has no timeout, so it is polled with WNOHANG, once per millisecond; 0 means the peer
    // is still running.
    while ((done = waitpid(impl.Pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int code = -1;
    if (done == impl.Pid) {
        // A peer ended by a signal has no exit code and keeps -1, like one killed below.
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
    } else {
        kill(impl.Pid, SIGKILL);
        // SIGKILL cannot be ignored, so this wait ends; it also reaps the child, which would
        // otherwise remain a zombie.
        while (waitpid(impl.Pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // Once reaped, the pid may be reused by the system, so it must not be waited for or killed
    // again.
    impl.Pid = -1;
    CloseIfOpen(impl.FromPeer);
    return code;
}

void PreparePeerStdio() {}

} // namespace

#endif

// ---- Peer side -------------------------------------------------------------

bool RegisterPeerMode(const char* name, PeerModeFunction run) {
    PeerModes()[name] = run;
    return true;
}

// Whatever follows the prefix is the mode name, and the first matching argument decides. An empty
// result tells main to carry on with the tests; an unknown mode gives exit code 2.
std::optional<int> RunPeerModeIfRequested(int argc, char** argv) {
    const std::size_t prefix = std::strlen(kPeerOption);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kPeerOption, prefix) != 0) continue;
        const auto mode = PeerModes().find(argv[i] + prefix);
        if (mode == PeerModes().end()) {
            std::fprintf(stderr, "unknown peer mode: %s\n", argv[i] + prefix);
            return 2;
        }
        PreparePeerStdio();
        return mode->second();
    }
    return std::nullopt;
}

bool ReadParentLine(std::string& line) {
    line.clear();
    char buffer[4096];
    // fgets returns at most 4095 characters here, so a longer line is joined from several pieces
    // until its line end arrives.
    while (std::fgets(buffer, sizeof(buffer), stdin) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') break;
    }
    // Empty here means the input ended with nothing read. A blank line still holds its "\n" at
    // this point, so it returns true with an empty string. A last line without a line end is also
    // returned.
    if (line.empty()) return false;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

void WriteParentLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is normally buffered in blocks; without the flush the parent could wait for
    // a line that never left this process.
    std::fflush(stdout);
}

// ---- Parent side -----------------------------------------------------------

PeerProcess::PeerProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Finishes a peer that the test did not finish itself: it gets 10 seconds to exit after its input
// closes, then it is killed.
PeerProcess::~PeerProcess() {
    if (!exitCode_) Finish(std::chrono::seconds(10));
}

std::unique_ptr<PeerProcess> PeerProcess::Start(const std::string& programName, const std::string& mode,
                                                std::string& error) {
    auto impl = std::make_unique<Impl>();
    // After a failed start, the destructor of Impl closes whatever pipe ends were already stored
    // in it.
    if (!Spawn(*impl, programName, mode, error)) return nullptr;
    return std::unique_ptr<PeerProcess>(new PeerProcess(std::move(impl)));
}

bool PeerProcess::WriteLine(const std::string& line) { return !exitCode_ && WriteAll(*impl_, line + "\n"); }

bool PeerProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
    if (exitCode_) return false;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered data is searched before anything is read. If "a\nb" arrived together, this call
        // returns "a" and "b" stays until its line end comes. A timeout likewise keeps the partial
        // line for the next call.
        const auto end = impl_->Pending.find('\n');
        if (end != std::string::npos) {
            line = impl_->Pending.substr(0, end);
            impl_->Pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        if (ReadSome(*impl_, deadline) != ReadResult::Data) return false;
    }
}

// Closing the input first lets a peer that waits in ReadParentLine see the end and leave its loop.
// The exit code is stored, so later calls return it at once and ignore their timeout, while
// ReadLine and WriteLine return false from then on. Output still unread is lost, so read it
// beforehand.
int PeerProcess::Finish(std::chrono::milliseconds timeout) {
    if (!exitCode_) {
        CloseInput(*impl_);
        exitCode_ = WaitForExit(*impl_, timeout);
    }
    return *exitCode_;
}

} // namespace sorvex_impl::test
