/*
 * Turns echo times, amplitudes and overflow counts into text, printed on the console or returned
 * as strings. Times on either route pass through report_time, so a table row and a title agree.
 * The functions keep no state and leave the tables unchanged.
 */
#include "presentation/report.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "numeric/numeric.h"

namespace echolab {

std::string two_decimals(double x) {
    // Sign, point and two decimals bring that to 313 characters, 314 with snprintf's terminator,
    // so neither branch runs out of room.
    char text[400];  // the longest double has 309 digits before the point
#if defined(__cpp_lib_to_chars)
    // As printf's "%.2f" in the C locale, which to_chars is defined to
    // match, without parsing a format for each of an answer key's numbers.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
    // to_chars writes no terminating zero, so the length must come from end.ptr.
    return std::string(text, end.ptr);
#else
    // A library without to_chars for floating point (the browser's).
    std::snprintf(text, sizeof text, "%.2f", x);
    return text;
#endif
}

double report_time(float dt) {
    // 3.328 converts simulated time to the report's units.
    return static_cast<double>(ext(dt) / 3.328);
}

void print_report(Console& console, const BarrierTable& b, const RayTable& r, const EchoList& e,
                  std::int16_t Sizee) {
    const auto shown_time = [&](int n) { return report_time(e.TIME[static_cast<std::size_t>(n)]); };
    const auto shown_amplitude = [&](int n) {
        return static_cast<double>(e.INT[static_cast<std::size_t>(n)]);
    };
    if (b.Slog == 1) {
        print_formatted(console, "Время: %6.2f\tИнтенс.:  %6.2f", shown_time(0), shown_amplitude(0));
        // The single line has no line break of its own; this condition must match the ones in
        // capacity_notices.
        if (r.dropped_reflections > 0 || e.dropped_echoes > 0) print(console, "\n");
    } else {
        print(console, "Эхо:   Время:  Интенс.:\n");
        // Rows follow Sizee, not e.N, so Sizee must stay within the length of TIME and INT.
        for (int i = 0; i < Sizee; ++i)
            print_formatted(console, "  %d,     %6.2f     %6.2f.:\n", i + 1, shown_time(i),
                   shown_amplitude(i));
    }
    if (const std::string notices = capacity_notices(r, e); !notices.empty()) print(console, notices);
    wait_key(console);
}

std::string capacity_notices(const RayTable& r, const EchoList& e) {
    std::string notices;
    // In UTF-8 the longer notice takes 112 bytes plus at most 20 for the number.
    char line[160];
    if (r.dropped_reflections > 0) {
        std::snprintf(line, sizeof line,
                      "Внимание: таблица лучей заполнена, не прослежено отражений: %lld.\n",
                      static_cast<long long>(r.dropped_reflections));
        notices += line;
    }
    if (e.dropped_echoes > 0) {
        std::snprintf(line, sizeof line, "Внимание: список эхо заполнен, не записано эхо: %lld.\n",
                      static_cast<long long>(e.dropped_echoes));
        notices += line;
    }
    return notices;
}

std::string shown_time(float dt) { return two_decimals(report_time(dt)); }

std::string decibels(float amplitude) {
    if (amplitude <= 0) return "-inf";
    // Relative to amplitude 100: 100 gives 0.00, 10 gives -20.00.
    return two_decimals(20.0 * std::log10(static_cast<double>(amplitude) / 100.0));
}

// The views point at string literals, so they outlive the call.
std::string_view rules_label(Rules rules) {
    return rules == Rules::physical ? "Правила: физические" : "Правила: классические";
}

std::string_view rules_note(Rules rules) {
    return rules == Rules::physical ? rules_label(rules) : std::string_view();
}

}  // namespace echolab
