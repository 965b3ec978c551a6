// The echo report on the console, the number formats it prints, and the
// names of the rules that screens and pages show beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "simulation/simulation.h"

namespace echolab {

// Rows of the echo report's table: the cycle's Sizee.
inline constexpr std::int16_t report_table_rows = 5;

// Rows of the echo report a student sees: one line for a single barrier,
// else the table's Sizee rows.
constexpr int report_rows(std::int16_t Slog, std::int16_t Sizee = report_table_rows) {
    return Slog == 1 ? 1 : Sizee;
}

// A value with two decimals, as the report prints it ("%.2f"); the keys,
// the class table and the window's title show the report's values so.
std::string two_decimals(double x);

// An echo's time as the report prints it: dt / 3.328, the quotient formed in
// extended precision and printed as a double ("%6.2f").
double report_time(float dt);

// The echo report: one line for a single barrier, else a table of Sizee
// rows; then the capacity notices and a key.
void print_report(Console& console, const BarrierTable& barriers, const RayTable& rays,
                  const EchoList& echoes, std::int16_t Sizee);

// The report's closing lines about a full ray table or echo list, each with
// its line break; empty when neither filled up.
std::string capacity_notices(const RayTable& rays, const EchoList& echoes);

// The rules as a page or a title names them: "Правила: классические" or
// "Правила: физические". The classic screens and pages name none, so that
// they stay as they always were; the physical rules are named beside them.
std::string_view rules_label(Rules rules);
// What a screen adds to its title to name the rules: nothing for the
// classic ones, rules_label for the physical ones.
std::string_view rules_note(Rules rules);

// The time as the report shows it: report_time with two decimals.
std::string shown_time(float dt);

}  // namespace echolab
