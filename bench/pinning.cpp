// SPDX-License-Identifier: Apache-2.0
#include "pinning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace bench {
namespace {

// Ranks the CPUs this process may use by how busy they are and ties benchmark threads to them.
// ChooseQuietCpus takes the difference of two ReadCpuTimes samples and fills g_cpus, which
// PinningNote and ThreadPin then read without a lock, so it has to finish before the benchmark
// threads start.
struct CpuTimes {
    unsigned long long Busy = 0;
    unsigned long long Total = 0;
};

// Per CPU number: the jiffies spent busy (everything but idle and iowait)
// and in total since boot.
std::map<int, CpuTimes> ReadCpuTimes() {
    std::map<int, CpuTimes> out;
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        int cpu = -1;
        if (line.rfind("cpu", 0) != 0 || std::sscanf(line.c_str(), "cpu%d", &cpu) != 1) continue;
        std::istringstream fields(line.substr(line.find(' ')));
        unsigned long long v = 0;
        CpuTimes t;
        for (int i = 0; fields >> v; ++i) {
            t.Total += v;
            if (i != 3 && i != 4) t.Busy += v; // idle, iowait
        }
        out[cpu] = t;
    }
    return out;
}

struct Chosen {
    int Cpu;
    double Busy; // share of the sample
};
std::vector<Chosen> g_cpus;

} // namespace

void ChooseQuietCpus() {
    g_cpus.clear();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const auto before = ReadCpuTimes();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto after = ReadCpuTimes();
    // Busy share is the growth of Busy over the growth of Total: 6 of 30 jiffies gives 0.2. A CPU
    // whose counters did not move counts as fully busy and sorts last.
    for (const auto& [cpu, t] : after) {
        auto b = before.find(cpu);
        if (b == before.end() || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) continue;
        const double total = static_cast<double>(t.Total - b->second.Total);
        g_cpus.push_back({cpu, total > 0 ? static_cast<double>(t.Busy - b->second.Busy) / total : 1.0});
    }
    // Equal shares keep the map's order, the lower CPU number first.
    std::stable_sort(g_cpus.begin(), g_cpus.end(), [](const Chosen& a, const Chosen& b) { return a.Busy < b.Busy; });
}

std::string PinningNote(std::size_t threads) {
    if (g_cpus.empty()) return "threads not pinned (no /proc/stat or affinity)";
    std::string text = "thread i pinned to the i-th least busy CPU of a 0.3 s sample before the run: ";
    for (std::size_t i = 0; i < std::min(threads, g_cpus.size()); ++i) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%sCPU %d (%.0f %% busy)", i > 0 ? ", " : "", g_cpus[i].Cpu,
                      100.0 * g_cpus[i].Busy);
        text += buf;
    }
    return text;
}

ThreadPin::ThreadPin(int threadIndex) {
    // Threads beyond the list stay unpinned instead of sharing a CPU.
    if (threadIndex < 0 || static_cast<std::size_t>(threadIndex) >= g_cpus.size()) return;
    cpu_set_t old;
    if (pthread_getaffinity_np(pthread_self(), sizeof old, &old) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(g_cpus[static_cast<std::size_t>(threadIndex)].Cpu, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return;
    // Filled only once the new affinity is in force, so an empty saved_ tells the destructor there
    // is nothing to restore. The destructor must run on the thread that was pinned, as it acts on
    // pthread_self().
    saved_.resize(sizeof old);
    std::memcpy(saved_.data(), &old, sizeof old);
}

ThreadPin::~ThreadPin() {
    if (saved_.empty()) return;
    cpu_set_t old;
    std::memcpy(&old, saved_.data(), sizeof old);
    (void)pthread_setaffinity_np(pthread_self(), sizeof old, &old);
}

} // namespace bench
