// Whole sessions through echolab-render, compared with the committed
// goldens in tests/golden/<case>/: console.txt byte for byte, every chart
// pixel for pixel. A failure leaves the actual image and a diff image in
// the build tree. ECHOLAB_UPDATE_GOLDEN=1 rewrites the goldens instead
// (see tests/golden/README.md).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/render.h"
#include "support/stacks.h"
#include "support/temp_dir.h"

namespace echolab {
namespace {

namespace fs = std::filesystem;
using examples::Stack;

struct GoldenCase {
    std::string name;
    std::string answers;
    Rules rules = Rules::classic;  // played with --rules physical when physical
};

// Keeps gtest from printing a case as raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

std::string one_cycle(const Stack& s) { return examples::answers(s, 0); }

std::vector<GoldenCase> golden_cases() {
    return {
        {"one-barrier", one_cycle(examples::one_barrier())},
        // Several attenuating barriers with intensity-weighted dots; two
        // barriers with plain dots (the guide shows these two sessions).
        {"several", one_cycle(examples::several())},
        {"two-barriers", one_cycle(examples::two_barriers())},
        {"full-reflection", one_cycle(examples::full_reflection())},
        {"reflection-zero", one_cycle(examples::reflection_zero())},
        {"negative-last", one_cycle(examples::negative_last())},
        {"chain-20mm", one_cycle(examples::chain_20mm())},
        {"table-full", one_cycle(examples::table_full())},
        // The second cycle's report shows 0.00 where the first had echoes.
        {"two-cycles", examples::answers(examples::several(), 1) +
                           one_cycle(examples::with_B(examples::reflection_zero(), 0, "b0"))},
        // Subnormal values, which a build that flushes them to zero (a
        // fast-math link) gets wrong: a reflection coefficient of -1e-45 is
        // below 0 and refused before 0.5 is taken; a barrier at 2e-44 mm.
        {"subnormal-coefficient", "1\n1\n100\n-1e-45\n0.5\n1500\n0\n0\n"},
        {"subnormal-distance", one_cycle(examples::subnormal_distance())},
        // Under the physical rules: the teacher's two barriers (second echo
        // 18.00, not 12.00), full reflection (one echo of 100.00, not none),
        // reflection 0 in front of another barrier (the rays after it move),
        // a stack that fills the ray table, an attenuating stack.
        {"physical-two-barriers", one_cycle(examples::two_barriers_lossless()), Rules::physical},
        {"physical-full-reflection", one_cycle(examples::full_reflection()), Rules::physical},
        {"physical-reflection-zero", one_cycle(examples::reflection_zero()), Rules::physical},
        {"physical-table-full", one_cycle(examples::table_full()), Rules::physical},
        {"physical-several", one_cycle(examples::several()), Rules::physical},
    };
}

const fs::path golden_root = fs::path(ECHOLAB_SOURCE_DIR) / "tests" / "golden";
const fs::path build_root = fs::path(ECHOLAB_BINARY_DIR);

bool updating() {
    const char* v = std::getenv("ECHOLAB_UPDATE_GOLDEN");
    return v && std::string(v) == "1";
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

std::set<std::string> pngs_in(const fs::path& dir) {
    std::set<std::string> names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".png") names.insert(entry.path().filename().string());
    return names;
}

struct Image {
    int width = 0, height = 0;
    std::vector<png_byte> rgb;
    std::string error;
};

Image decode(const fs::path& file) {
    Image image;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) {
        image.error = png.message;
        return image;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) image.error = png.message;
    png_image_free(&png);
    return image;
}

bool encode(const fs::path& file, const Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, file.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

// The actual image dimmed to a third, with every pixel that differs from
// the golden in pure red.
Image diff_image(const Image& actual, const Image& golden) {
    Image diff = actual;
    for (std::size_t p = 0; p + 2 < diff.rgb.size(); p += 3) {
        const bool differs = p + 2 >= golden.rgb.size() || actual.rgb[p] != golden.rgb[p] ||
                             actual.rgb[p + 1] != golden.rgb[p + 1] ||
                             actual.rgb[p + 2] != golden.rgb[p + 2];
        for (std::size_t c = 0; c < 3; ++c)
            diff.rgb[p + c] = differs ? (c == 0 ? 255 : 0) : static_cast<png_byte>(actual.rgb[p + c] / 3);
    }
    return diff;
}

// Compares one chart; on a difference says how many pixels and where the
// images for a person to look at were put.
std::string compare_png(const fs::path& actual_file, const fs::path& golden_file,
                        const fs::path& failures) {
    const Image actual = decode(actual_file), golden = decode(golden_file);
    if (!actual.error.empty()) return "cannot decode " + actual_file.string() + ": " + actual.error;
    if (!golden.error.empty()) return "cannot decode " + golden_file.string() + ": " + golden.error;
    int differing = 0, first_x = -1, first_y = -1;
    if (actual.width == golden.width && actual.height == golden.height) {
        for (std::size_t p = 0; p < actual.rgb.size(); p += 3)
            if (actual.rgb[p] != golden.rgb[p] || actual.rgb[p + 1] != golden.rgb[p + 1] ||
                actual.rgb[p + 2] != golden.rgb[p + 2]) {
                if (differing++ == 0) {
                    first_x = static_cast<int>(p / 3 % static_cast<std::size_t>(actual.width));
                    first_y = static_cast<int>(p / 3 / static_cast<std::size_t>(actual.width));
                }
            }
        if (differing == 0) return "";
    }
    fs::create_directories(failures);
    const std::string stem = actual_file.stem().string();
    fs::copy_file(actual_file, failures / (stem + ".actual.png"), fs::copy_options::overwrite_existing);
    std::ostringstream out;
    if (actual.width != golden.width || actual.height != golden.height) {
        out << actual_file.filename().string() << " is " << actual.width << "x" << actual.height
            << ", the golden " << golden.width << "x" << golden.height;
    } else {
        encode(failures / (stem + ".diff.png"), diff_image(actual, golden));
        out << actual_file.filename().string() << ": " << differing
            << " pixels differ from the golden, the first at (" << first_x << ", " << first_y
            << "); differing pixels are red in " << (failures / (stem + ".diff.png")).string();
    }
    out << "; actual image: " << (failures / (stem + ".actual.png")).string();
    return out.str();
}

// The first line where two texts part, for the failure message.
std::string first_difference(const std::string& actual, const std::string& golden) {
    std::istringstream a(actual), g(golden);
    std::string la, lg;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la));
        const bool more_g = static_cast<bool>(std::getline(g, lg));
        if (!more_a && !more_g) return "they differ in line endings";
        if (la != lg || more_a != more_g)
            return "line " + std::to_string(line) + ": actual \"" + (more_a ? la : "<end>") +
                   "\", golden \"" + (more_g ? lg : "<end>") + "\"";
    }
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, SessionMatchesItsGoldens) {
    const GoldenCase& c = GetParam();
    const fs::path golden = golden_root / c.name;
    const fs::path run = build_root / "golden-runs" / c.name;
    const fs::path failures = build_root / "golden-failures" / c.name;
    fs::remove_all(run);
    fs::remove_all(failures);
    fs::create_directories(run);

    if (updating()) {
        fs::create_directories(golden);
        write_file(golden / "answers.txt", c.answers);
    }
    ASSERT_TRUE(fs::exists(golden / "answers.txt"))
        << "no golden for " << c.name << "; see tests/golden/README.md";
    ASSERT_EQ(read_file(golden / "answers.txt"), c.answers)
        << golden / "answers.txt" << " no longer matches its stack; regenerate the goldens";

    const testing_support::TempDir work;
    std::vector<std::string> args = {"-o", run.string(), (golden / "answers.txt").string()};
    if (c.rules == Rules::physical) args.insert(args.begin(), {"--rules", "physical"});
    const testing_support::Outcome played = testing_support::run_renderer(args, work.path);
    ASSERT_EQ(played.status, 0) << "echolab-render failed: " << played.out << played.err;

    if (updating()) {
        for (const std::string& name : pngs_in(golden)) fs::remove(golden / name);
        for (const auto& entry : fs::directory_iterator(run))
            fs::copy_file(entry.path(), golden / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        GTEST_SKIP() << "goldens of " << c.name << " written to " << golden;
    }

    const std::string console = read_file(run / "console.txt");
    const std::string expected = read_file(golden / "console.txt");
    if (console != expected) {
        fs::create_directories(failures);
        fs::copy_file(run / "console.txt", failures / "console.txt");
        ADD_FAILURE() << "console.txt differs from " << golden / "console.txt" << ", "
                      << first_difference(console, expected) << "; actual text: "
                      << failures / "console.txt";
    }

    EXPECT_EQ(pngs_in(run), pngs_in(golden)) << "charts written";
    EXPECT_FALSE(pngs_in(golden).empty());
    for (const std::string& name : pngs_in(golden)) {
        if (!fs::exists(run / name)) continue;
        EXPECT_EQ(compare_png(run / name, golden / name, failures), "") << c.name << "/" << name;
    }
}

std::string case_name(const testing::TestParamInfo<GoldenCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == '-') ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sessions, Golden, testing::ValuesIn(golden_cases()), case_name);

}  // namespace
}  // namespace echolab
