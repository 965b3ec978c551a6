// How much random work a property case does. All of it with 8 or more cores
// to run on; on fewer, a share in proportion to the cores (at least a
// quarter), so that the whole suite keeps to its time on a small machine
// instead of leaving cases out. ECHOLAB_PROPERTY_WORK, a factor, scales it
// further: the presets whose code runs many times slower (sanitizers, an
// emulated processor) set it, as does a developer who wants more.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace echolab::testing_support {

// The cores this process may run on (taskset and cgroup masks count).
inline int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

inline double property_share() {
    double share = std::clamp(usable_cores() / 8.0, 0.25, 1.0);
    if (const char* text = std::getenv("ECHOLAB_PROPERTY_WORK")) {
        char* end = nullptr;
        const double factor = std::strtod(text, &end);
        if (end != text && factor > 0 && std::isfinite(factor)) share *= factor;
    }
    return share;
}

// `full` items of work scaled by the share, never fewer than `least`.
inline long property_work(long full, long least = 1) {
    return std::max(least, std::lround(static_cast<double>(full) * property_share()));
}

}  // namespace echolab::testing_support
