// Fuzzes the whole program on arbitrary answer bytes, the way the headless
// renderer plays it: the answers on a string console, a graphics screen that
// opens and shows nothing. Every prompt, range check, the simulation, both
// charts and the report run on whatever a student might type.
//
// Checked besides the sanitizers: the exit status is 0 or 1, status 1 comes
// with the end-of-input message, and nothing the program printed (the typed
// lines are left out) holds "nan" or "inf".
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cycle/cycle.h"
#include "platform/program_exit.h"
#include "platform/console.h"
#include "platform/surface.h"

namespace {

// A cycle's simulation takes a while; two cycles show everything a third
// would, so the harness ends the program when it opens graphics a third time.
constexpr int max_cycles = 2;
// Even the fast sweep that run_cycles uses takes seconds on a stack whose
// rays never fade, more under the sanitizers; an input that has simulated
// this long is ended the way a closed window ends a run, so that the
// fuzzer's per-input timeout only catches real hangs.
constexpr auto simulation_budget = std::chrono::seconds(8);

[[noreturn]] void fail(const char* what, std::string_view context) {
    const std::size_t n = context.size() > 400 ? 400 : context.size();
    std::fprintf(stderr, "program invariant broken: %s [...%.*s]\n", what, static_cast<int>(n),
                 context.data() + context.size() - n);
    std::abort();
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string transcript;
    echolab::Console console =
        echolab::string_console(std::string(reinterpret_cast<const char*>(data), size), transcript);

    // The typed lines are echoed into the transcript; remember where, so the
    // program's own output can be told from what was typed.
    std::vector<std::pair<std::size_t, std::size_t>> typed;
    auto read_line = std::move(console.io.read_line);
    console.io.read_line = [&, read_line = std::move(read_line)]() {
        const std::size_t from = transcript.size();
        std::optional<std::string> line = read_line();
        if (line) typed.emplace_back(from, transcript.size());
        return line;
    };

    int opened = 0;
    echolab::Graphics graphics;
    graphics.io.open = [&] {
        if (++opened > max_cycles) throw echolab::ProgramExit{0};
        return 0;
    };
    const auto started = std::chrono::steady_clock::now();
    long steps = 0;
    graphics.io.refresh = [&](const echolab::Surface&) {
        if (++steps % 1024 == 0 && std::chrono::steady_clock::now() - started > simulation_budget)
            throw echolab::ProgramExit{0};
    };
    graphics.io.wait_key = [](const echolab::Surface&, const echolab::ChartLayout&) {};
    graphics.io.close = [] {};

    int status = 0;
    try {
        status = echolab::run_cycles(console, graphics);
    } catch (const echolab::ProgramExit&) {
        return 0;  // the cycle cap or the time budget
    }

    std::string shown;
    std::size_t from = 0;
    for (const auto& [begin, end] : typed) {
        shown.append(transcript, from, begin - from);
        from = end;
    }
    shown.append(transcript, from);

    if (status != 0 && status != 1) fail("exit status other than 0 or 1", shown);
    if ((status == 1) != ends_with(shown, "\nВвод закончился.\n"))
        fail("status 1 without the end-of-input message, or the message without it", shown);
    if (shown.find("nan") != std::string::npos) fail("printed a NaN", shown);
    if (shown.find("inf") != std::string::npos) fail("printed an infinity", shown);
    return 0;
}
