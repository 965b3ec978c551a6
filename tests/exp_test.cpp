// The attenuation's exp: nearest-double results checked against exact
// values, and a sample of the arguments the attenuation has, against the C
// library's exp on x86-64 (tools/exp-check.sh compares all of them).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "numeric/numeric.h"
#include "simulation/simulation.h"

namespace echolab {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

double argument(float q) { return static_cast<double>(-ext(q) * RunConstants::ted); }

// Nearest doubles computed with 80-digit decimal arithmetic; the first three
// are arguments where a result just over half a unit off is easy to make.
TEST(Exp, RoundsToTheNearestDouble) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double x, expected;
    } cases[] = {
        {-0x1.906c3cda7b4p-12, 0x1.ffcdf4eaa2b43p-1},
        {-0x1.3cf23cf9c9p-14, 0x1.fff618869e77fp-1},
        {-0x1.1db3ff94dc8p-8, 0x1.fdc5d6649f3dfp-1},
        {0, 1},
        {-0.0, 1},
        {0x1p-60, 1},
        {-0x1p-60, 1},
        {1, 0x1.5bf0a8b145769p+1},
        {-1, 0x1.78b56362cef38p-2},
        {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023},  // the largest finite result
        {0x1.62e42fefa39fp+9, inf},
        {-745.1, 0x1p-1074},                               // the smallest subnormal
        {-746, 0},
        {-708.5, 0x0.e6cf6d08897acp-1022},                 // a subnormal result
        {inf, inf},
        {-inf, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(bits(exp_rounded(c.x)), bits(c.expected)) << std::hexfloat << c.x;
    EXPECT_TRUE(std::isnan(exp_rounded(std::numeric_limits<double>::quiet_NaN())));
}

// The attenuation's exp differs from the nearest double exactly where the
// library's does, by one unit, and only for arguments of the form -q ted.
TEST(Exp, AttenuationFollowsTheLibraryWhereItMissesTheNearest) {
    // q = 0x1.38d49p-4: the library gives the lower neighbour.
    const double x = argument(0x1.38d49p-4f);
    EXPECT_EQ(bits(exp_attenuation(x)), bits(exp_rounded(x)) - 1);
    // Not an argument the attenuation can have: the nearest double.
    const double near = std::nextafter(x, 0.0);
    EXPECT_EQ(bits(exp_attenuation(near)), bits(exp_rounded(near)));
    EXPECT_EQ(bits(exp_attenuation(argument(1.0f))), bits(exp_rounded(argument(1.0f))));
}

bool libm_is_the_reference() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

TEST(Exp, SampleOfTheAttenuationsArgumentsMatchesTheLibrary) {
    if (!libm_is_the_reference()) GTEST_SKIP() << "the reference is x86-64 Debian's libm on a processor with FMA";
    std::vector<float> qs = {0.0f, 1.0f, 0x1p-149f, 0x1p-126f, 0.5f, std::nextafter(1.0f, 0.0f)};
    std::mt19937 random(20261231);
    for (int i = 0; i < 2'000'000; ++i) qs.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random() % 0x3f800001u)));
    int differences = 0;
    for (const float q : qs) {
        const double x = argument(q);
        if (bits(exp_attenuation(x)) != bits(std::exp(x)) && differences++ < 5)
            ADD_FAILURE() << std::hexfloat << "q " << q << ": " << exp_attenuation(x) << ", libm " << std::exp(x);
    }
    EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace echolab
