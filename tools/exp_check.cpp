// Compares exp_attenuation with the C library's exp for every argument the
// attenuation can have: -q ted, evaluated as the sweeps evaluate it, for
// every float q from 0 to 1. Also counts the arguments whose e^x lay within
// exp_rounded's error margin of a midpoint (none means exp_rounded is the
// correctly rounded result on all of them).
//
// exp_check [threads [stride]]: every stride-th q only, when given.
// exp_check table [threads]: prints, sorted, the bits of the q for which the
// library's exp differs from exp_rounded, the table exp_attenuation keeps.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "numeric/numeric.h"
#include "simulation/simulation.h"

int main(int argc, char** argv) {
    using namespace echolab;
    const bool table = argc > 1 && std::string_view(argv[1]) == "table";
    const int first = table ? 2 : 1;
    const unsigned threads = argc > first ? static_cast<unsigned>(std::atoi(argv[first]))
                                          : std::max(1u, std::thread::hardware_concurrency());
    const std::uint32_t stride = !table && argc > first + 1 ? static_cast<std::uint32_t>(std::atoi(argv[first + 1])) : 1;
    std::vector<std::vector<std::uint32_t>> others(threads);
    constexpr std::uint32_t last = 0x3f800000;  // the bits of 1.0f; 0 .. 1 are 0 .. last
    std::atomic<std::uint64_t> checked{0}, differences{0}, uncertain{0};
    std::mutex print;
    const auto start = std::chrono::steady_clock::now();

    const auto work = [&](unsigned t) {
        std::uint64_t n = 0, d = 0, u = 0;
        for (std::uint64_t i = std::uint64_t{t} * stride; i <= last; i += std::uint64_t{threads} * stride) {
            const float q = std::bit_cast<float>(static_cast<std::uint32_t>(i));
            const double x = static_cast<double>(-ext(q) * RunConstants::ted);
            bool close = false;
            const double nearest = detail::exp_rounded(x, close);
            const double libm = std::exp(x);
            ++n;
            if (close) ++u;
            if (table) {
                if (std::bit_cast<std::uint64_t>(nearest) != std::bit_cast<std::uint64_t>(libm))
                    others[t].push_back(static_cast<std::uint32_t>(i));
                continue;
            }
            const double mine = exp_attenuation(x);
            if (std::bit_cast<std::uint64_t>(mine) != std::bit_cast<std::uint64_t>(libm) && d++ < 10) {
                const std::lock_guard<std::mutex> lock(print);
                std::printf("differs: q %a, x %a: exp_attenuation %a, libm %a\n", static_cast<double>(q), x, mine, libm);
            }
        }
        checked += n;
        differences += d;
        uncertain += u;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work, t);
    for (std::thread& t : pool) t.join();

    if (table) {
        std::vector<std::uint32_t> all;
        for (const auto& o : others) all.insert(all.end(), o.begin(), o.end());
        std::sort(all.begin(), all.end());
        std::printf("// Written by tools/exp-check.sh table: %zu entries.\n", all.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            std::printf("0x%08x,%c", all[i], i % 8 == 7 || i + 1 == all.size() ? '\n' : ' ');
        return uncertain == 0 ? 0 : 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("exp_check: %llu arguments (q from 0 to 1, stride %u), %llu differences from libm, "
                "%llu within the margin of a midpoint; %u threads, %.1f s\n",
                static_cast<unsigned long long>(checked.load()), stride,
                static_cast<unsigned long long>(differences.load()),
                static_cast<unsigned long long>(uncertain.load()), threads, seconds);
    return differences == 0 && uncertain == 0 ? 0 : 1;
}
