// Class sets: a different clean lab task for every student of a class, with
// printable work sheets (empty chart frames to draw on), one answer key, the
// answers file of each task and a table of all of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "answer_key/answer_key.h"
#include "app/lab_task.h"

namespace echolab {

inline constexpr int most_students = 200;
// The seed of a set made without --seed; --help names it, and every output
// carries the seed it was made from.
inline constexpr std::uint32_t default_class_seed = 1;

// The part of the screen the sheets print: every frame's axes, grids, tick
// labels, axis titles and barrier lines lie in it, the captions below do not.
inline constexpr int sheet_x = 32, sheet_y = 24, sheet_width = 608, sheet_height = 280;

struct Student {
    int number = 0;          // 1 to N
    std::uint32_t seed = 0;  // lab_stack(seed, level_ranges(level)) is this task
    std::vector<LabBarrier> stack;
    CycleKey key;            // the task played through the program (no pictures)
    // Where the run drew on each chart (run_marks), for the filled-in sheet.
    std::vector<std::uint32_t> paths_marks;
    std::vector<std::uint32_t> echo_marks;
};

struct ClassSet {
    std::uint32_t seed = default_class_seed;
    int level = 1;
    Rules rules = Rules::classic;  // of every key; the tasks are the same under either
    std::vector<Student> students;
};

// The task of a stack played through the program under the rules: its
// tables, echo paths and where the run drew on both charts.
Student play_student(const std::vector<LabBarrier>& stack, Rules rules = Rules::classic);

// The frames of the task's two charts, drawn without the run: grids, axes,
// labels and barrier lines, no dots, spikes or captions.
Surface paths_frame(const CycleKey& key);
Surface echo_frame(const CycleKey& key);

// N students (1 to most_students) at a level (1 to 3). The students' seeds
// come one after the other from a generator seeded with `seed`; a seed is
// passed over when its task repeats an earlier student's stack, or when its
// number of barriers is not the student's turn: the counts of the level's
// range take turns, fewest first, so that every count has as many students
// as the others, give or take one. The set depends on `seed` alone, and a
// smaller N gives the first students of a larger one.
ClassSet make_class_set(int students, std::uint32_t seed, int level, Rules rules = Rules::classic);

// One A4 page per student: the answers to type, the two empty frames in
// print colours as vector pictures, and a table for the report's rows.
std::string sheets_html(const ClassSet& set);
// One A4 page per student that is the student's sheet filled in: the same
// page with the run drawn into the path-time frame and the spikes into the
// echo frame in run_print_color, and the report's rows in the table. Printed
// on a transparency it lies over the student's sheet.
std::string class_key_html(const ClassSet& set);
// Every echo of every student with its path: each student from a new page,
// a long table going on over further pages under the student's heading.
std::string class_details_html(const ClassSet& set);
// Header and one row per student: number, seed, level, barriers, the stack
// as typed, and the time and amplitude of each report row as shown.
std::string class_csv(const ClassSet& set);
// The same table for a spreadsheet set to Russian: a UTF-8 byte-order mark,
// Russian column names, ';' between fields, decimal commas, CR LF.
std::string class_csv_ru(const ClassSet& set);
// "tasks/07.txt": the student's number with two digits, or three in a set of
// a hundred or more, so the names sort in order.
std::string task_file(const ClassSet& set, int number);

// Why `dir` cannot take a class set, or nullopt: it must be missing, an empty
// folder, or a folder holding a class set made before (replaced whole).
std::optional<std::string> class_dir_fault(const std::filesystem::path& dir);

// Writes the set into a new folder beside `dir` and renames it into place,
// so `dir` holds the whole set or is as it was. Throws std::runtime_error
// with one line naming the cause.
void write_class_set(const ClassSet& set, const std::filesystem::path& dir);

}  // namespace echolab
