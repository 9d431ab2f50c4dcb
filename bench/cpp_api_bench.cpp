// SPDX-License-Identifier: Apache-2.0
// The C++ interface of sorvex.hpp against the exports it forwards to: seal +
// open of the same data, side by side, through sorvex::Session's span
// overloads (no allocation) and through the C calls; and through the
// overloads that return a std::vector, which allocate per call.
#include "alternating.h"
#include "bench_names.h"
#include "bench_setup.h"

#include "sorvex.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace bench {
namespace {

constexpr double kMinTime = 0.2;
constexpr int kBatch = 64;

struct Bench {
    std::uint32_t Size;
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Package;
    std::vector<std::uint8_t> Out;
    // Each contender seals and opens on Sessions of its own, so that no
    // contender's packages look like replays to another's window.
    SessionPtr CSender = DataSession(), CReceiver = DataSession();
    sorvex::Session CppSender{DataSession().release()}, CppReceiver{DataSession().release()};
    sorvex::Session VecSender{DataSession().release()}, VecReceiver{DataSession().release()};

    explicit Bench(std::uint32_t size)
        // The sizes sorvex.hpp asks for: room for a package of either
        // profile, and for any body an open may write.
        : Size(size), Data(Payload(size)), Package(size + sorvex::kSealOverheadMax), Out(sorvex::kReceivedBodyMax) {}

    bool C() {
        std::uint32_t length = 0, outLength = 0;
        const bool ok =
            Sorvex_EncECDHDataPackage(CSender.get(), Data.data(), Size, Package.data(), &length) == Sorvex_Ok &&
            Sorvex_DecECDHPackage(CReceiver.get(), Package.data(), length, Out.data(), &outLength) == Sorvex_Ok;
        benchmark::DoNotOptimize(Out.data());
        return ok;
    }
    bool Cpp() {
        std::error_code ec;
        const std::size_t length = CppSender.Seal(std::as_bytes(std::span(Data)), std::as_writable_bytes(std::span(Package)), ec);
        const std::size_t outLength = CppReceiver.Open(std::as_bytes(std::span(Package).first(length)),
                                                       std::as_writable_bytes(std::span(Out)), ec);
        benchmark::DoNotOptimize(Out.data());
        return !ec && outLength == Size;
    }
    bool Vector() {
        std::error_code ec;
        const std::vector<std::byte> body = VecReceiver.Open(VecSender.Seal(std::as_bytes(std::span(Data)), ec), ec);
        benchmark::DoNotOptimize(body.data());
        return !ec && body.size() == Size;
    }
};

void SealOpen(benchmark::State& state, std::uint32_t size) {
    auto b = std::make_unique<Bench>(size);
    Bench* p = b.get();
    std::vector<Contender> c;
    c.push_back({"cpp", [p] { return p->Cpp(); }});
    c.push_back({"c", [p] { return p->C(); }});
    c.push_back({"vector", [p] { return p->Vector(); }});
    RunAlternating(state, kBatch, c);
}

} // namespace

void RegisterCppApiBenchmarks() {
    for (std::uint32_t size : kCppSizes)
        benchmark::RegisterBenchmark(CppName(size).c_str(), SealOpen, size)->MinTime(kMinTime);
}

} // namespace bench
