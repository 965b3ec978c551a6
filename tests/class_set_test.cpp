// Class sets of echolab-render: every task of every level is one a student
// can do (checked by playing the written answers files through the
// program), seeds reproduce tasks and whole sets byte for byte, the table of
// the set agrees with what the program reports, and a failed or refused run
// leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/class_set.h"
#include "cycle/cycle.h"
#include "player/player.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace echolab {
namespace {

namespace fs = std::filesystem;

using testing_support::Outcome;
using testing_support::run_renderer;
using testing_support::TempDir;
using testing_support::read_all;
using testing_support::write_all;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

// Every file under `dir`, by path relative to it.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = read_all(e.path());
    return files;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
    return names;
}

// What the program made of an answers file: its tables after the run, and
// the console's text.
struct PlayedFile {
    BarrierTable barriers;
    RayTable rays;
    EchoList echoes;
    std::string console;
    int runs = 0;
};

PlayedFile play_file(const std::string& answers) {
    PlayedFile p;
    PlayWatch watch;
    watch.ran = [&p](const PlayedCycle& cycle) {
        p.barriers = cycle.barriers;
        p.rays = cycle.rays;
        p.echoes = cycle.echoes;
        ++p.runs;
    };
    const Played played = play(answers, watch);
    EXPECT_EQ(played.status, 0);
    p.console = played.transcript;
    return p;
}

// The report's rows as the console shows them: (time, amplitude) as text.
std::vector<std::pair<std::string, std::string>> report_rows(const std::string& console, int barriers) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (barriers == 1) {
        const std::size_t at = console.rfind("Время: ");
        std::istringstream in(console.substr(at + std::string("Время: ").size()));
        std::string time, label, amplitude;
        in >> time >> label >> amplitude;  // "Интенс.:" between them
        rows.emplace_back(time, amplitude);
        return rows;
    }
    const std::string header = "Эхо:   Время:  Интенс.:\n";
    std::istringstream in(console.substr(console.rfind(header) + header.size()));
    for (int row = 0; row < 5; ++row) {
        std::string number, time, amplitude;
        in >> number >> time >> amplitude;
        rows.emplace_back(time, amplitude.substr(0, amplitude.size() - 2));  // ".:" after it
    }
    return rows;
}

bool whole_number(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Hundredths from "0.40"; -1 for anything else.
int hundredths(const std::string& text) {
    if (text.size() != 4 || text[0] != '0' || text[1] != '.' || !whole_number(text.substr(2))) return -1;
    return std::stoi(text.substr(2));
}

struct Level {
    int level, fewest, most, q_lowest, q_highest;
};

// Thirty students of each level; each written answers file is read back,
// checked as a student would type it, and played through the program.
TEST(ClassSet, EveryTaskOfEveryLevelIsCleanWhenPlayed) {
    for (const Level lv : {Level{1, 1, 2, 0, 0}, Level{2, 2, 3, 0, 0}, Level{3, 3, 4, 1, 20}}) {
        SCOPED_TRACE("level " + std::to_string(lv.level));
        TempDir work;
        const fs::path dir = work.path / "set";
        const ClassSet set = make_class_set(30, 5, lv.level);
        write_class_set(set, dir);
        const std::vector<std::string> csv = lines_of(read_all(dir / "class.csv"));
        ASSERT_EQ(csv.size(), 31u);
        std::set<std::string> tasks;
        std::set<std::size_t> sizes;
        for (int k = 1; k <= 30; ++k) {
            SCOPED_TRACE("student " + std::to_string(k));
            char name[32];
            std::snprintf(name, sizeof name, "tasks/%02d.txt", k);
            const std::string answers = read_all(dir / name);
            ASSERT_FALSE(answers.empty()) << name;
            tasks.insert(answers);

            // As typed: intensity 1, the count, four values a barrier, 0.
            const std::vector<std::string> typed = lines_of(answers);
            ASSERT_GE(typed.size(), 3u);
            EXPECT_EQ(typed.front(), "1");
            EXPECT_EQ(typed.back(), "0");
            ASSERT_TRUE(whole_number(typed[1]));
            const int n = std::stoi(typed[1]);
            sizes.insert(static_cast<std::size_t>(n));
            EXPECT_GE(n, lv.fewest);
            EXPECT_LE(n, lv.most);
            ASSERT_EQ(typed.size(), static_cast<std::size_t>(3 + 4 * n));
            int previous_mm = 0;
            for (int j = 0; j < n; ++j) {
                const std::string* v = &typed[static_cast<std::size_t>(2 + 4 * j)];
                ASSERT_TRUE(whole_number(v[0])) << "distance " << v[0];
                const int mm = std::stoi(v[0]);
                EXPECT_GE(mm - previous_mm, 20) << "barrier " << j + 1;
                EXPECT_LE(mm, 300);
                previous_mm = mm;
                EXPECT_GE(hundredths(v[1]), 10) << v[1];
                EXPECT_LE(hundredths(v[1]), 90) << v[1];
                ASSERT_TRUE(whole_number(v[2]));
                EXPECT_GE(std::stoi(v[2]), 1200);
                EXPECT_LE(std::stoi(v[2]), 1900);
                EXPECT_GE(hundredths(v[3]), lv.q_lowest) << v[3];
                EXPECT_LE(hundredths(v[3]), lv.q_highest) << v[3];
            }

            const PlayedFile p = play_file(answers);
            ASSERT_EQ(p.runs, 1);
            EXPECT_LT(p.rays.K, capacity);
            EXPECT_EQ(p.rays.dropped_reflections, 0);
            EXPECT_LT(p.echoes.N, capacity);
            EXPECT_EQ(p.echoes.dropped_echoes, 0);
            EXPECT_EQ(p.console.find("Внимание"), std::string::npos) << "a capacity notice";
            const int shown = n == 1 ? 1 : 5;
            ASSERT_GE(p.echoes.N, shown) << "every report row is an echo";
            // The report's echoes and the next one stand apart on the chart.
            const std::vector<Spike> spikes = echoes_layout(p.echoes).spikes;
            for (std::size_t e = 0; e < static_cast<std::size_t>(shown) && e + 1 < spikes.size(); ++e)
                EXPECT_GE(spikes[e + 1].x - spikes[e].x, 4) << "echoes " << e + 1 << " and " << e + 2;

            // The set's table says what the program reports.
            const std::vector<std::string> row = fields(csv[static_cast<std::size_t>(k)]);
            ASSERT_EQ(row.size(), 15u) << csv[static_cast<std::size_t>(k)];
            EXPECT_EQ(row[0], std::to_string(k));
            EXPECT_EQ(row[2], std::to_string(lv.level));
            EXPECT_EQ(row[3], typed[1]);
            const auto report = report_rows(p.console, n);
            for (std::size_t r = 0; r < 5; ++r) {
                EXPECT_EQ(row[5 + 2 * r], r < report.size() ? report[r].first : "") << "time " << r + 1;
                EXPECT_EQ(row[6 + 2 * r], r < report.size() ? report[r].second : "") << "amplitude " << r + 1;
            }
            // The student's seed alone makes the same task.
            EXPECT_EQ(lab_answers(lab_stack(static_cast<std::uint32_t>(std::stoul(row[1])),
                                             *level_ranges(lv.level))),
                      answers);

            // The sheets print the frames within their crop.
            const Student& s = set.students[static_cast<std::size_t>(k - 1)];
            for (const Surface& frame : {paths_frame(s.key), echo_frame(s.key)})
                for (int y = 0; y < screen_height; ++y)
                    for (int x = 0; x < screen_width; ++x) {
                        const bool inside = x >= sheet_x && x < sheet_x + sheet_width && y >= sheet_y &&
                                            y < sheet_y + sheet_height;
                        if (!inside) {
                            ASSERT_EQ(pixel_at(frame, x, y), 0) << "at " << x << ", " << y;
                        }
                    }
        }
        EXPECT_EQ(tasks.size(), 30u) << "every student has a task of their own";
        EXPECT_EQ(sizes.size(), static_cast<std::size_t>(lv.most - lv.fewest + 1));
        EXPECT_EQ(set.students.size(), 30u);
    }
}

// A stack that repeats an earlier student's is passed over; a smaller set is
// the start of a larger one; other seeds give other sets.
TEST(ClassSet, SeedsDecideTheSet) {
    const ClassSet large = make_class_set(200, 3, 1);
    std::set<std::string> stacks;
    std::set<std::uint32_t> seeds;
    for (const Student& s : large.students) {
        stacks.insert(lab_answers(s.stack));
        seeds.insert(s.seed);
    }
    EXPECT_EQ(stacks.size(), 200u);
    EXPECT_EQ(seeds.size(), 200u);
    const ClassSet small = make_class_set(7, 3, 1);
    ASSERT_EQ(small.students.size(), 7u);
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(small.students[k].seed, large.students[k].seed);
        EXPECT_EQ(small.students[k].stack, large.students[k].stack);
    }
    EXPECT_NE(make_class_set(7, 4, 1).students[0].stack, small.students[0].stack);
    EXPECT_EQ(task_file(small, 7), "tasks/07.txt");
    EXPECT_EQ(task_file(large, 7), "tasks/007.txt");
}

TEST(ClassSet, SameCommandSameBytes) {
    TempDir work;
    for (const auto& args : {std::vector<std::string>{"--class", "12", "--seed", "99", "--level", "3"},
                             std::vector<std::string>{"--class", "3"}}) {
        const fs::path a = work.path / "a", b = work.path / "b";
        std::vector<std::string> first = args, second = args;
        first.insert(first.end(), {"-o", a.string()});
        second.insert(second.end(), {"-o", b.string()});
        const Outcome run = run_renderer(first, work.path);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        ASSERT_EQ(run_renderer(second, work.path).status, 0);
        const auto files = files_under(a);
        const std::size_t students = static_cast<std::size_t>(std::stoi(args[1]));
        EXPECT_EQ(files.size(), 5 + students);
        EXPECT_EQ(files, files_under(b));
        for (const char* name : {"sheets.html", "key.html", "details.html", "class.csv", "class-ru.csv",
                                 "tasks/01.txt"})
            EXPECT_TRUE(files.contains(name)) << name;
        fs::remove_all(a);
        fs::remove_all(b);
    }
    // A student's seed and the set's level make that task alone, with its key.
    ASSERT_EQ(run_renderer({"--class", "4", "--seed", "5", "--level", "1", "-o", (work.path / "four").string()},
                     work.path).status, 0);
    const std::vector<std::string> row = fields(lines_of(read_all(work.path / "four" / "class.csv"))[4]);
    const fs::path alone = work.path / "alone";
    ASSERT_EQ(run_renderer({"--task", row[1], "--level", "1", "-o", alone.string()}, work.path).status, 0);
    EXPECT_EQ(read_all(alone / "task.txt"), read_all(work.path / "four" / "tasks" / "04.txt"));
    EXPECT_TRUE(fs::exists(alone / "report.html"));
    // Without --seed the set is that of the seed the output names.
    const Outcome run = run_renderer({"--class", "3", "-o", (work.path / "default").string()}, work.path);
    EXPECT_NE(run.out.find("seed 1,"), std::string::npos) << run.out;
    ASSERT_EQ(run_renderer({"--class", "3", "--seed", "1", "--level", "2", "-o", (work.path / "one").string()},
                     work.path).status, 0);
    EXPECT_EQ(files_under(work.path / "default"), files_under(work.path / "one"));
}

// Under the physical rules a set has the same tasks (drawn clean under the
// classic ones); its keys are played under the physical rules, and its
// sheets and key pages say so, each student's page on its own.
TEST(ClassSet, PhysicalRulesKeepTheTasksAndTheirPagesNameThem) {
    TempDir work;
    const fs::path classic = work.path / "classic", physical = work.path / "physical";
    ASSERT_EQ(run_renderer({"--class", "3", "--level", "1", "-o", classic.string()}, work.path).status, 0);
    const Outcome made =
        run_renderer({"--class", "3", "--level", "1", "--rules", "physical", "-o", physical.string()}, work.path);
    ASSERT_EQ(made.status, 0) << made.err;
    const auto c = files_under(classic), p = files_under(physical);
    for (const char* task : {"tasks/01.txt", "tasks/02.txt", "tasks/03.txt"}) EXPECT_EQ(p.at(task), c.at(task));
    const auto count = [](const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    for (const char* page : {"sheets.html", "key.html", "details.html"}) {
        SCOPED_TRACE(page);
        EXPECT_EQ(count(c.at(page), "Правила"), 0);
        EXPECT_GE(count(p.at(page), "Правила: физические"), 3);
    }
    // The key page is the sheet filled in, so it says what to type too.
    for (const char* page : {"sheets.html", "key.html"})
        EXPECT_EQ(count(p.at(page), "Запустите echolab --rules physical и введите:"), 3) << page;

    const ClassSet set = make_class_set(2, 5, 1, Rules::physical);
    EXPECT_EQ(set.rules, Rules::physical);
    for (const Student& s : set.students) EXPECT_EQ(s.key.rules, Rules::physical);
}

// An empty folder takes a set; a set made before is replaced whole, with no
// task of the old one left; a folder with anything else is refused as it is.
TEST(ClassSet, FolderIsReplacedWholeOrRefused) {
    TempDir work;
    const fs::path out = work.path / "out";
    fs::create_directory(out);
    ASSERT_EQ(run_renderer({"--class", "30", "-o", out.string()}, work.path).status, 0);
    const Outcome again = run_renderer({"--class", "4", "--seed", "8", "-o", (out / "").string()}, work.path);
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_EQ(run_renderer({"--class", "4", "--seed", "8", "-o", (work.path / "fresh").string()}, work.path).status, 0);
    EXPECT_EQ(files_under(out), files_under(work.path / "fresh"));
    EXPECT_EQ(names_in(work.path), (std::set<std::string>{"out", "fresh", "stdout.txt", "stderr.txt"}));

    write_all(out / "notes.txt", "mine");
    const std::map<std::string, std::string> before = files_under(out);
    const Outcome refused = run_renderer({"--class", "2", "-o", out.string()}, work.path);
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("not a class set"), std::string::npos) << refused.err;
    EXPECT_EQ(files_under(out), before);
}

TEST(ClassSet, ErrorsGiveOneLineStatus2AndLeaveNothing) {
    TempDir work;
    const fs::path place = work.path / "place";  // where the sets would go
    fs::create_directory(place);
    write_all(place / "file", "a file");
    write_all(place / "answers.txt", "0\n1\n100\n0.5\n1500\n0\n0\n");
    const std::string out = (place / "out").string();
    struct Case {
        std::vector<std::string> args;
        std::string setup = "";
    };
    const std::vector<Case> cases = {
        {{"--class", "0", "-o", out}},
        {{"--class", "201", "-o", out}},
        {{"--class", "-3", "-o", out}},
        {{"--class", "abc", "-o", out}},
        {{"--class", "", "-o", out}},
        {{"--class", "2.5", "-o", out}},
        {{"--class"}},
        {{"--class", "5", "--level", "0", "-o", out}},
        {{"--class", "5", "--level", "4", "-o", out}},
        {{"--class", "5", "--level", "x", "-o", out}},
        // The level check is all that stands before the task's lookup of
        // its level, which with no such level never ends: a CPU limit
        // makes that a failure instead of a hang.
        {{"--task", "5", "--level", "4", "-o", out}, "ulimit -t 20; "},
        {{"--task", "5", "--level", "0", "-o", out}, "ulimit -t 20; "},
        {{"--class", "5", "--seed", "x", "-o", out}},
        {{"--class", "5", "--seed", "-1", "-o", out}},
        {{"--class", "5", "--seed", "4294967296", "-o", out}},
        {{"--class", "5", "--class", "6", "-o", out}},
        {{"--class", "5", "--seed", "1", "--seed", "2", "-o", out}},
        {{"--seed", "5", "-o", out}},  // a seed of no set
        {{"--level", "2", "-o", out}},
        {{"--class", "5", "--task", "3", "-o", out}},
        {{"--class", "5", "-o", out, (place / "answers.txt").string()}},
        // Folders that cannot take a set: under a file, a file, the
        // current folder.
        {{"--class", "5", "-o", (place / "file" / "out").string()}},
        {{"--class", "5", "-o", (place / "file").string()}},
        {{"--class", "5", "-o", "."}, "cd '" + place.string() + "'; "},
        // The key cannot be written whole (a file-size limit, as on a full
        // disk; 512-byte blocks).
        {{"--class", "5", "-o", out}, "trap '' XFSZ; ulimit -f 400; "},
        {{"--class", "5", "-o", (place / "new" / "deeper" / "out").string()}, "trap '' XFSZ; ulimit -f 400; "},
    };
    const std::set<std::string> names = names_in(place);
    for (const Case& c : cases) {
        std::string shown = c.setup;
        for (const std::string& a : c.args) shown += " [" + a + "]";
        SCOPED_TRACE(shown);
        const Outcome run = run_renderer(c.args, work.path, "/dev/null", c.setup);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("echolab-render: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find(".tmp"), std::string::npos) << "names a temporary file: " << run.err;
        EXPECT_EQ(names_in(place), names) << "left behind";
        EXPECT_EQ(read_all(place / "file"), "a file");
    }
    EXPECT_EQ(run_renderer({"--class", "200", "--level", "1", "-o", out}, work.path).status, 0);
    EXPECT_EQ(files_under(out).size(), 205u);
}

// The counts of barriers take turns from the first student on, fewest
// first, at every level; --task with the student's seed and the level still
// gives the student's task.
TEST(ClassSet, BarrierCountsTakeTurns) {
    for (const Level lv : {Level{1, 1, 2, 0, 0}, Level{2, 2, 3, 0, 0}, Level{3, 3, 4, 1, 20}}) {
        SCOPED_TRACE("level " + std::to_string(lv.level));
        const ClassSet set = make_class_set(25, 17, lv.level);
        std::map<std::size_t, int> counts;
        for (const Student& s : set.students) {
            const int turn = lv.fewest + (s.number - 1) % (lv.most - lv.fewest + 1);
            EXPECT_EQ(static_cast<int>(s.stack.size()), turn) << "student " << s.number;
            EXPECT_EQ(lab_stack(s.seed, *level_ranges(lv.level)), s.stack) << "student " << s.number;
            ++counts[s.stack.size()];
        }
        EXPECT_EQ(counts[static_cast<std::size_t>(lv.fewest)], 13);
        EXPECT_EQ(counts[static_cast<std::size_t>(lv.most)], 12);
    }
}

// Fields of one line of a CSV with `separator`, quoted fields unquoted.
std::vector<std::string> csv_fields(const std::string& line, char separator) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == separator && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// class-ru.csv is class.csv for a spreadsheet set to Russian: a byte-order
// mark, CR LF, ';' between fields, decimal commas, the stack quoted as it
// holds ';'; the values are those of class.csv.
TEST(ClassSet, RussianSpreadsheetTable) {
    const ClassSet set = make_class_set(12, 4, 3);
    const std::string ru = class_csv_ru(set);
    ASSERT_EQ(ru.rfind("\xEF\xBB\xBF", 0), 0u) << "a UTF-8 byte-order mark first";
    const std::vector<std::string> plain = lines_of(class_csv(set));
    std::vector<std::string> lines;
    for (std::size_t at = 3; at < ru.size();) {
        const std::size_t end = ru.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(ru.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), plain.size());
    EXPECT_EQ(csv_fields(lines[0], ';').size(), 15u);
    EXPECT_EQ(lines[0].rfind("Номер;Зерно;Уровень;Преград;", 0), 0u) << lines[0];
    for (std::size_t k = 1; k < lines.size(); ++k) {
        SCOPED_TRACE(lines[k]);
        EXPECT_EQ(lines[k].find('.'), std::string::npos) << "a decimal point";
        const std::vector<std::string> ours = csv_fields(lines[k], ';');
        const std::vector<std::string> theirs = fields(plain[k]);
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t f = 0; f < ours.size(); ++f) {
            std::string expected = theirs[f];
            std::replace(expected.begin(), expected.end(), '.', ',');
            EXPECT_EQ(ours[f], expected) << "field " << f;
        }
        EXPECT_NE(lines[k].find(";\""), std::string::npos) << "the stack is quoted";
        EXPECT_NE(ours[5].find(','), std::string::npos) << "a time with a decimal comma";
    }
}

// The section of student k in one of the documents.
std::string section_of(const std::string& html, int k) {
    const std::size_t at = html.find("id=\"student-" + std::to_string(k) + "\"");
    EXPECT_NE(at, std::string::npos) << "student " << k;
    const std::size_t start = html.rfind("<section", at);
    return html.substr(start, html.find("</section>", at) + 10 - start);
}

// `text` with every <svg>...</svg> and the text of every report cell left
// out.
std::string without_pictures_and_cells(std::string text) {
    for (std::size_t at; (at = text.find("<svg")) != std::string::npos;)
        text.erase(at, text.find("</svg>", at) + 6 - at);
    const std::size_t report = text.find("<table class=\"report\">");
    for (std::size_t at = text.find("<td>", report); at != std::string::npos; at = text.find("<td>", at + 4))
        text.erase(at + 4, text.find("</td>", at) - at - 4);
    return text;
}

// The pictures of a section, in order.
std::vector<std::string> pictures_of(const std::string& section) {
    std::vector<std::string> svgs;
    for (std::size_t at = section.find("<svg"); at != std::string::npos; at = section.find("<svg", at + 1))
        svgs.push_back(section.substr(at, section.find("</svg>", at) + 7 - at));  // with its line end
    return svgs;
}

// The charts a stack's answers show, at their key waits.
std::vector<Surface> charts_of(const std::string& answers) {
    std::vector<Surface> charts;
    PlayWatch watch;
    watch.chart = [&charts](const PlayedCycle&, const ChartLayout&, const Surface& s) { charts.push_back(s); };
    play(answers, watch);
    return charts;
}

// A key page is the student's sheet with the run in the frames and the
// report's values in the table: everything else is the same HTML, so a
// browser puts it at the same places. The run's marks are the pixels the
// program drew in the run's colour over the frame.
TEST(ClassSet, KeyPageIsTheSheetFilledIn) {
    const ClassSet set = make_class_set(8, 9, 1);
    const std::string sheets = sheets_html(set), key = class_key_html(set);
    for (const Student& s : set.students) {
        SCOPED_TRACE("student " + std::to_string(s.number));
        const std::string sheet_page = section_of(sheets, s.number);
        std::string key_page = section_of(key, s.number);
        std::string expected = without_pictures_and_cells(sheet_page);
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"page sheet", "page key"},
                                       {"Рабочий лист", "Ключ"}})
            expected.replace(expected.find(from), from.size(), to);
        EXPECT_EQ(without_pictures_and_cells(key_page), expected);

        // The report's values, as the console shows them.
        const std::string console = play_file(lab_answers(s.stack)).console;
        const auto rows = report_rows(console, static_cast<int>(s.stack.size()));
        for (const auto& [time, amplitude] : rows)
            EXPECT_NE(key_page.find("<td>" + time + "</td><td>" + amplitude + "</td>"), std::string::npos)
                << time << " " << amplitude;

        // The pictures: the frame's own with nothing marked, and the marks
        // are where the program drew dots or spikes (colour 10) that the
        // frame does not have.
        const std::vector<Surface> charts = charts_of(lab_answers(s.stack));
        ASSERT_EQ(charts.size(), 2u);
        const std::vector<std::string> sheet_svgs = pictures_of(sheet_page), key_svgs = pictures_of(key_page);
        ASSERT_EQ(sheet_svgs.size(), 2u);
        ASSERT_EQ(key_svgs.size(), 2u);
        const Surface frames[] = {paths_frame(s.key), echo_frame(s.key)};
        const std::vector<std::uint32_t>* marks[] = {&s.paths_marks, &s.echo_marks};
        for (std::size_t c = 0; c < 2; ++c) {
            SCOPED_TRACE(c == 0 ? "path-time chart" : "echo chart");
            const char* name = c == 0 ? "frame paths-frame" : "frame echo-frame";
            EXPECT_TRUE(filled_chart_svg(frames[c], {}, sheet_x, sheet_y, sheet_width, sheet_height, name) ==
                        sheet_svgs[c]);
            EXPECT_TRUE(chart_svg(frames[c], sheet_x, sheet_y, sheet_width, sheet_height, name) == sheet_svgs[c]);
            EXPECT_TRUE(filled_chart_svg(frames[c], *marks[c], sheet_x, sheet_y, sheet_width, sheet_height,
                                         name) == key_svgs[c]);
            std::vector<std::uint32_t> drawn;
            for (std::uint32_t at = 0; at < charts[c].pixels.size(); ++at)
                if (charts[c].pixels[at] == 10 && frames[c].pixels[at] != 10) drawn.push_back(at);
            EXPECT_EQ(*marks[c], drawn);
            EXPECT_GT(drawn.size(), c == 0 ? 100u : 10u);
        }
        EXPECT_NE(key_svgs[0].find("<g fill=\"#C00000\">"), std::string::npos);
    }
}

// details.html: every echo of every student with its path, each student in
// a section of its own whose echo table carries the student's heading in
// its head, so that a printed page the table goes on to starts with it.
TEST(ClassSet, DetailsListEveryEchoUnderTheStudentsHeading) {
    const ClassSet set = make_class_set(6, 2, 2);
    const std::string details = class_details_html(set);
    for (const Student& s : set.students) {
        SCOPED_TRACE("student " + std::to_string(s.number));
        const std::string page = section_of(details, s.number);
        const std::size_t head = page.find("<thead>"), head_end = page.find("</thead>");
        ASSERT_NE(head, std::string::npos);
        const std::string heading = "Студент " + std::to_string(s.number) + " из 6";
        EXPECT_GT(page.find(heading), head);
        EXPECT_LT(page.find(heading), head_end);
        EXPECT_EQ(page.find("<section"), 0u);
        EXPECT_EQ(page.find('<', 1), page.find("<table")) << "the table comes first";
        std::size_t rows = 0;
        for (std::size_t at = page.find("<tr class=\"echo"); at != std::string::npos;
             at = page.find("<tr class=\"echo", at + 1))
            ++rows;
        EXPECT_EQ(rows, static_cast<std::size_t>(s.key.echoes.N));
        for (const std::string& path : s.key.paths) EXPECT_NE(page.find(path), std::string::npos);
    }
}

TEST(ClassSet, HelpShowsTheInstructorsWorkflow) {
    TempDir work;
    const Outcome run = run_renderer({"--help"}, work.path);
    EXPECT_EQ(run.status, 0);
    for (const char* text : {"--class N", "--seed S", "--level L", "sheets.html", "key.html", "details.html",
                             "tasks/NN.txt", "class.csv", "class-ru.csv", "decimal commas", "default 1",
                             "1 to 200", "0.01 to 0.20", "in turn"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace echolab
