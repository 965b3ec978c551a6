// echolab-render: the whole program without a terminal or a window. The
// answers come from a file (or standard input), the console's text goes to
// console.txt and each chart, at its key wait, to a PNG. Beside them it
// writes the instructor's answer key: every echo of a cycle with its path as
// CSV, and the whole run as one printable HTML page. It can also make a lab
// task from a seed and write its answer key.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "answer_key/answer_key.h"
#include "app/class_set.h"
#include "app/command_line.h"
#include "app/lab_task.h"
#include "app/output_folder.h"
#include "app/progress.h"
#include "cycle/cycle.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/surface.h"
#include "platform/png.h"
#include "player/player.h"
#include "presentation/charts.h"

namespace {

namespace fs = std::filesystem;

// This text repeats values that the code holds elsewhere: the folder class-set and level 2 in
// make_class, the limit of 200 students in the check against most_students, the 30 echoes in
// class_task_echoes and the 4 px in spike_gap_px. A change to one of them needs the same change
// here.
constexpr const char* usage =
    "Usage: echolab-render [-o DIR] [--rules RULES] [ANSWERS]\n"
    "       echolab-render --task SEED [--level L] [--rules RULES] [-o DIR]\n"
    "       echolab-render --class N [--seed S] [--level L] [--rules RULES] [-o DIR]\n"
    "Plays echolab with the answers read from ANSWERS (standard input when it\n"
    "is - or absent) and writes into DIR (default .) what it showed, and the\n"
    "answer key:\n"
    "  console.txt    the text of the console\n"
    "  NN-paths.png   the path-time chart of cycle NN (01, 02, ...)\n"
    "  NN-echoes.png  the echo chart of cycle NN\n"
    "  NN-echoes.csv  every echo of cycle NN: number, dt, the time as the report\n"
    "                 shows it, amplitude, amplitude in dB relative to 100, path\n"
    "  report.html    the answer key of the whole run, laid out to print on A4\n"
    "A path lists the barriers at which the pulse was split, in order: ↓i it left\n"
    "barrier i away from the transducer, ↑i towards it; @n it had come back as\n"
    "echo n before. The files are put in place only when all of them are\n"
    "written: a run that fails (a full disk) leaves DIR as it was. Files of\n"
    "these kinds (and task.txt) that an earlier run left in DIR and this run\n"
    "did not write are removed, nothing else. The exit status is the\n"
    "program's, or 2 for a bad or repeated option, a bad seed, or a file that\n"
    "cannot be read or written.\n"
    "\n"
    "  -o DIR       where to write (created if missing)\n"
    "  --task SEED  make a lab task: SEED, a whole number from 0 to 4294967295,\n"
    "               picks 2 to 4 barriers; DIR/task.txt gets the answers a student\n"
    "               types, and the files above are written for them. The same seed\n"
    "               gives the same task everywhere. With --level, a task of\n"
    "               that level (below) instead.\n"
    "  --class N    make a class set: N different lab tasks (1 to 200), one per\n"
    "               student, in the folder DIR (default class-set), which must\n"
    "               be new, empty or a class set made before (then replaced):\n"
    "                 sheets.html   a work sheet per student, one A4 page each:\n"
    "                               what to type, empty chart frames to draw on,\n"
    "                               a table for the report's rows\n"
    "                 key.html      the answer key, one A4 page per student: the\n"
    "                               sheet filled in (the run and the spikes in\n"
    "                               red in the frames, the report's rows); on a\n"
    "                               transparency it lies over the student's sheet\n"
    "                 details.html  every echo of every student with its path,\n"
    "                               each student from a new page\n"
    "                 tasks/NN.txt  student NN's answers, playable by this program\n"
    "                 class.csv     number, seed, level, stack and report rows\n"
    "                 class-ru.csv  the same for a spreadsheet set to Russian:\n"
    "                               ';' between fields, decimal commas, UTF-8\n"
    "                               with a byte-order mark\n"
    "               The set is written whole or not at all. Every task, here\n"
    "               and with --task, is clean: no table fills up, the report's\n"
    "               echoes stand at least 4 px apart on the echo chart, the\n"
    "               barriers lie whole millimetres and at least 20 mm apart.\n"
    "  --seed S     the class set's seed (default 1): the same N, S and level give\n"
    "               the same files on every machine\n"
    "  --level L    1: one or two barriers, no attenuation; 2 (the default for\n"
    "               --class): two or three barriers, no attenuation; 3: three or\n"
    "               four barriers, attenuation 0.01 to 0.20. A class set gives\n"
    "               the counts of its level in turn (level 2: students 1, 3, 5,\n"
    "               ... two barriers, 2, 4, 6, ... three), at most 30 echoes\n"
    "  --rules RULES  classic (the default): the program's own rules, from\n"
    "               which lab manuals and keys are made; physical: a pulse\n"
    "               coming back through a barrier keeps the transmitted\n"
    "               share, and a faded pulse no longer stops the ones after\n"
    "               it. The charts, console.txt and CSV are made under these\n"
    "               rules and look as under the classic ones; report.html and\n"
    "               the class set's pages say \"Правила: физические\". A task\n"
    "               or class set has the same stacks under both (drawn clean\n"
    "               under the classic rules); its key follows RULES\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "A long option's value may also follow an equals sign (--task=7); each\n"
    "option may be given once.\n"
    "\n"
    "A class, step by step:\n"
    "  echolab-render --class 25 --level 2 -o group-a    make the set\n"
    "  open group-a/sheets.html in a browser, print it   a sheet per student\n"
    "  open group-a/key.html in a browser, print it      the key, for you\n"
    "  open group-a/class-ru.csv in a spreadsheet        the table of the set\n"
    "  student 7 types sheet 7 into echolab and copies the charts and report;\n"
    "  echolab-render -o seven group-a/tasks/07.txt      plays student 7's task\n";

// Returns the exit status for bad options and file errors, so that a caller can report and leave
// in one statement.
int fail(const std::string& message) {
    std::cerr << "echolab-render: " << message << '\n';
    return 2;
}

// Any run of decimal digits whose value fits, leading zeros included.
std::optional<std::uint32_t> parse_seed(const std::string& text) {
    // Without this test the loop would not run at all and an empty text would count as seed 0.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and 64 bits always hold the result. 4294967295 passes, 4294967296 is refused at its last
        // digit, and 0007 gives 7.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// ---------------------------------------------------------------------------
// The command line

struct Options {
    fs::path dir = ".";
    std::string answers;  // the answer file; empty or "-": standard input
    // The seed of --task; when it is set, main makes the answers itself and reads none.
    std::optional<std::uint32_t> seed;
    // Tells an explicit -o . from the default, because a class set without -o goes into class-set
    // and not into the current folder.
    bool dir_given = false;
    std::optional<int> students;  // --class
    // Kept apart from the --task seed and left empty when --seed is absent, so that --seed without
    // --class can be refused; make_class fills in the default.
    std::optional<std::uint32_t> class_seed;
    std::optional<int> level;
    // Empty unless --rules is given; main and make_class each put in the classic rules then.
    std::optional<echolab::Rules> rules;
};

// A whole number from lo to hi, or nullopt.
std::optional<int> parse_in(const std::string& text, int lo, int hi) {
    const std::optional<std::uint32_t> n = parse_seed(text);
    // The bounds are compared as unsigned numbers, so lo and hi must not be negative: a lo of -1
    // would become 4294967295 and refuse nearly everything. With 1 and 3 as bounds, 03 gives 3 and
    // 4 gives nullopt.
    if (!n || *n < static_cast<std::uint32_t>(lo) || *n > static_cast<std::uint32_t>(hi))
        return std::nullopt;
    return static_cast<int>(*n);
}

// The options count only for What::run: help and version return before they are filled, and after
// an error main reads nothing but the message.
struct Parsed {
    enum class What { run, help, version, error } what = What::run;
    Options options;
    std::string error;  // one line, for What::error
};

// An empty result means that the text is good, as with the other checks in the option table.
std::string seed_problem(const std::string& text) {
    return parse_seed(text) ? std::string()
                            : "bad seed '" + text + "': a whole number from 0 to 4294967295 is needed";
}

// Works in two stages: parse_command_line splits the arguments by the table of known options, then
// the combinations are judged here. Help and version return before the second stage, so --help
// --seed 5 shows the help and does not ask for --class; an error from the first stage still comes
// before both.
Parsed parse_options(int argc, char** argv) {
    Parsed p;
    // Changes p and returns a copy of it, so that a failed check can end the function in one
    // statement.
    const auto error = [&p](std::string message) {
        p.what = Parsed::What::error;
        p.error = std::move(message);
        return p;
    };
    // Each check sees the text of its own value and nothing else; rules between options have to
    // wait until all of them are read, further down.
    static constexpr echolab::OptionSpec known[] = {
        {"-o", "a directory"},
        {"--task", "a seed", false, seed_problem},
        {"--class", "the number of students", false,
         [](const std::string& text) {
             return parse_in(text, 1, echolab::most_students)
                        ? std::string()
                        : "bad number of students '" + text + "': a whole number from 1 to 200 is needed";
         }},
        {"--seed", "a seed", false, seed_problem},
        {"--level", "1, 2 or 3", false,
         [](const std::string& text) {
             return parse_in(text, 1, 3) ? std::string() : "bad level '" + text + "': 1, 2 or 3 is needed";
         }},
        {"--rules", "classic or physical", false,
         [](const std::string& text) {
             return echolab::parse_rules(text) ? std::string()
                                               : "bad rules '" + text + "': classic or physical is needed";
         }},
        {"--help", "", true},
        {"--version", "", true},
    };
    const echolab::CommandLine line = echolab::parse_command_line(argc, argv, known, 1);
    if (!line.error.empty()) return error(line.error + " (try --help)");
    if (echolab::option_value(line, "--help")) {
        p.what = Parsed::What::help;
        return p;
    }
    if (echolab::option_value(line, "--version")) {
        p.what = Parsed::What::version;
        return p;
    }
    if (const std::string* dir = echolab::option_value(line, "-o")) {
        p.options.dir = *dir;
        p.options.dir_given = true;
    }
    if (const std::string* seed = echolab::option_value(line, "--task")) p.options.seed = parse_seed(*seed);
    // Must use the same range as the check in the table. A value refused only here would leave
    // students empty, and the run would go on as if --class had not been given.
    if (const std::string* n = echolab::option_value(line, "--class"))
        p.options.students = parse_in(*n, 1, echolab::most_students);
    if (const std::string* seed = echolab::option_value(line, "--seed")) p.options.class_seed = parse_seed(*seed);
    if (const std::string* level = echolab::option_value(line, "--level")) p.options.level = parse_in(*level, 1, 3);
    if (const std::string* rules = echolab::option_value(line, "--rules")) p.options.rules = echolab::parse_rules(*rules);
    // "-" is standard input, as for other tools.
    const bool answers_given = !line.arguments.empty();
    if (answers_given) p.options.answers = line.arguments.front();
    // A task's answers come from its seed, so an answer file beside it would leave two sources for
    // one run.
    if (p.options.seed && answers_given)
        return error("--task makes its own answers; give no answer file with it");
    if (p.options.students && (p.options.seed || answers_given))
        return error("--class makes its own tasks; give no --task or answer file with it");
    if (p.options.class_seed && !p.options.students)
        return error("--seed is the seed of a class set; it needs --class (try --help)");
    // A level only steers how stacks are drawn, so it is refused when answers are read from a file
    // or standard input. --rules needs no such test, because it applies to every kind of run.
    if (p.options.level && !p.options.students && !p.options.seed)
        return error("--level needs --class or --task (try --help)");
    return p;
}

// ---------------------------------------------------------------------------
// The files of a run

// Everything the renderer writes goes into a new hidden folder inside the
// output folder and is moved into place only once all of it is written
// (app/output_folder.h), so that a run that fails half way leaves the
// output folder as it was, with an earlier run's good result in it.
// The names of the files a run writes: NN-paths.png, NN-echoes.png and
// NN-echoes.csv for cycle NN, console.txt, report.html and task.txt.
bool own_kind(const std::string& name) {
    // put_in_place removes files in the output folder that this function accepts and the run did
    // not write. A name added here therefore becomes one that may be deleted, and a new kind of
    // output left out here would stay behind from earlier runs.
    static const std::set<std::string> fixed = {"console.txt", "report.html", "task.txt"};
    if (fixed.contains(name)) return true;
    // The number has two digits up to cycle 99 and more after that, so two or more are accepted.
    // 01-paths.png and 100-echoes.csv match; 1-paths.png does not, nor does 01-paths.png.bak,
    // since the rest must be equal as a whole.
    std::size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits < 2) return false;
    const std::string rest = name.substr(digits);
    return rest == "-paths.png" || rest == "-echoes.png" || rest == "-echoes.csv";
}

std::string cycle_file(int cycle, const char* suffix) {
    char name[48];
    // The width is a minimum: cycle 7 gives 07 and cycle 112 gives 112. The longest suffix in use
    // has 10 characters, so even the longest int fits the buffer; snprintf would cut a much longer
    // suffix short.
    std::snprintf(name, sizeof name, "%02d-%s", cycle, suffix);
    return name;
}

// Plays the answers; the console's text, the charts and the answer key go
// into `out`. Throws std::runtime_error when a file cannot be written.
int render(std::istream& answers, echolab::StagedFiles& out, echolab::Rules rules) {
    // The answers are typed as a whole (the player drops the byte order mark
    // an editor may put first).
    std::string typed{std::istreambuf_iterator<char>(answers), std::istreambuf_iterator<char>()};
    // One key per cycle, gathered by the callbacks below while the program plays and turned into
    // the report once it is over.
    std::vector<echolab::CycleKey> cycles;
    echolab::Progress progress = echolab::stderr_progress();

    echolab::PlayWatch watch;
    watch.paths = true;
    // Where the line is not shown, the steps go uncounted: a call per time
    // step was a visible part of a short run.
    if (progress.write) {
        // A bare pointer to the local progress, which has to live as long as the play does; both
        // stay within this function. The callback captures nothing and gets its state back through
        // this pointer.
        watch.run.context = &progress;
        watch.run.swept = [](void* context, int rays) {
            echolab::progress_step(*static_cast<echolab::Progress*>(context), rays);
        };
    }
    // Adds the cycle's key and writes its CSV as soon as the cycle has run. The chart callback
    // fills in the last key, so this one has to be called before the charts of the same cycle.
    watch.ran = [&](const echolab::PlayedCycle& cycle) {
        cycles.push_back(echolab::cycle_key(cycle, rules));
        echolab::write_staged(out, cycle_file(cycle.number, "echoes.csv"), echolab::echoes_csv(cycles.back()));
    };
    watch.chart = [&](const echolab::PlayedCycle& cycle, const echolab::ChartLayout& shown,
                      const echolab::Surface& surface) {
        const bool paths_chart = shown.chart == echolab::Chart::paths;
        std::string png = echolab::png_bytes(surface);
        // The same bytes go into the file and into the key for the report. The file is written
        // first, because the move below takes the bytes out of png.
        echolab::write_staged(out, cycle_file(cycle.number, paths_chart ? "paths.png" : "echoes.png"), png);
        // The last key belongs to the chart's cycle only as long as no other cycle has run in
        // between.
        echolab::CycleKey& key = cycles.back();
        (paths_chart ? key.paths_png : key.echoes_png) = std::move(png);
    };
    // The callbacks capture locals by reference and run inside this call. The report needs the
    // keys of all cycles and console.txt the whole transcript, so both are written after it.
    const echolab::Played played = echolab::play(std::move(typed), watch, rules);
    echolab::write_staged(out, "report.html", echolab::report_html(cycles));
    echolab::write_staged(out, "console.txt", played.transcript);
    // The played program's own status, which main passes on as the exit status once the files are
    // in place.
    return played.status;
}

// --class: the whole set is made in memory, then written in one go.
int make_class(const Options& options) {
    const fs::path dir = options.dir_given ? options.dir : fs::path("class-set");
    // Asked before any task is made, so that a folder that cannot be used is reported without the
    // work of building the set.
    if (const auto fault = echolab::class_dir_fault(dir)) return fail(*fault);
    const std::uint32_t seed = options.class_seed.value_or(echolab::default_class_seed);
    const int level = options.level.value_or(2);
    try {
        // The caller must have made sure that students is set; main comes here only then. An
        // exception from making or writing the set becomes a message and status 2.
        const echolab::ClassSet set = echolab::make_class_set(
            *options.students, seed, level, options.rules.value_or(echolab::Rules::classic));
        echolab::write_class_set(set, dir);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    // An empty optional never equals a value, so without --rules this is false and the line does
    // not mention the rules.
    const bool physical = options.rules == echolab::Rules::physical;
    std::cout << "echolab-render: " << *options.students << " tasks of level " << level << ", seed "
              << seed << (physical ? ", physical rules" : "") << ", in " << dir.string() << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Parsed parsed = parse_options(argc, argv);
    // Help and version go to standard output with status 0, an error to standard error with status
    // 2; only a real run goes on below the switch.
    switch (parsed.what) {
        case Parsed::What::help: std::cout << usage; return 0;
        case Parsed::What::version: std::cout << "echolab-render " ECHOLAB_VERSION "\n"; return 0;
        case Parsed::What::error: return fail(parsed.error);
        case Parsed::What::run: break;
    }
    const Options& options = parsed.options;
    // Leaves before any answers are opened or a staging folder is made, because a class set has
    // its own way of being written.
    if (options.students) return make_class(options);
    const echolab::Rules rules = options.rules.value_or(echolab::Rules::classic);
    // Also true for --task, which has no answer file, but the branch for the seed is taken first
    // and standard input is left unread.
    const bool from_stdin = options.answers.empty() || options.answers == "-";

    std::ifstream answers_file;
    // The answers are opened before the output folder is made, so a mistyped file name does not
    // leave a new empty folder behind.
    if (!from_stdin) {
        std::error_code ec;
        // Opening a folder as a stream can succeed on Linux and fail only at the first read, which
        // would pass for an empty answer file. A missing file gives false here and is reported by
        // the open below.
        if (fs::is_directory(options.answers, ec))
            return fail("cannot read " + options.answers + ": " + std::strerror(EISDIR));
        answers_file.open(options.answers, std::ios::binary);
        if (!answers_file) return fail("cannot read " + options.answers + ": " + std::strerror(errno));
    }

    std::error_code ec;
    fs::create_directories(options.dir, ec);
    // Tests the error and not the return value, which is also false when the folder was there
    // already.
    if (ec) return fail("cannot create " + options.dir.string() + ": " + ec.message());

    // Declared outside the try block so that abandon can reach it after a failure. Until
    // stage_files has returned, its staging path is empty and there is nothing to drop.
    echolab::StagedFiles out;
    int status = 0;
    std::string error;
    try {
        out = echolab::stage_files(options.dir);
        if (options.seed) {
            // level_ranges gives nullopt outside 1 to 3, but the level has come through parse_in
            // with just those bounds, so it can be dereferenced. Without a level, lab_stack uses
            // task_ranges, 2 to 4 barriers.
            const std::string task = echolab::lab_answers(
                options.level ? echolab::lab_stack(*options.seed, *echolab::level_ranges(*options.level))
                              : echolab::lab_stack(*options.seed));
            // The string written to task.txt is the one played below, so the task and its answer
            // key cannot differ.
            echolab::write_staged(out, "task.txt", task);
            std::istringstream answers(task);
            status = render(answers, out, rules);
        } else {
            status = render(from_stdin ? std::cin : answers_file, out, rules);
        }
        // Reached whenever render returns, whatever the status: a played program that ends with a
        // status other than 0 still has its files put in place. Only an exception skips this.
        echolab::put_in_place(out, own_kind);
    } catch (const std::exception& e) {
        error = e.what();
    }
    if (!error.empty()) {
        // Drops what was staged before the message is printed.
        echolab::abandon(out);
        return fail(error);
    }
    return status;
}
