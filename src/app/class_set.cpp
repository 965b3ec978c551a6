/*
 * Builds a class's worth of distinct barrier tasks from one seed, plays each to get its answer
 * key, and writes the set as HTML pages, CSV tables and answer files into one folder.
 * make_class_set fills a ClassSet with students, each holding the stack, the key and the pixels
 * the run drew on both charts. The page and table functions only read that set, and it must be
 * complete first, because headings and task file names depend on the number of students.
 * write_class_set comes last: it checks the target with class_dir_fault, then has replace_folder
 * fill and install the folder.
 */
#include "app/class_set.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "app/output_folder.h"
#include "player/player.h"
#include "platform/files.h"
#include "platform/png.h"
#include "presentation/report.h"

namespace echolab {
namespace {

namespace fs = std::filesystem;


// The values of one barrier as the student types them, in the dialogue's
// order: distance, reflection, speed, attenuation.
std::vector<std::string> typed(const LabBarrier& b) {
    // The order matters beyond the sheet: csv_table takes values 1 and 3 as the decimals that may
    // need a comma, and 0 and 2 as whole numbers.
    return {std::to_string(b.mm), typed_cents(b.koef_cents), std::to_string(b.speed),
            typed_cents(b.q_cents)};
}

std::string heading(const ClassSet& set, const Student& s) {
    return "Студент " + std::to_string(s.number) + " из " + std::to_string(set.students.size());
}

// The line names both seeds: the student's own, from which the stack was drawn, and the set's,
// from which the chain of student seeds starts. The rules are named only when they are the
// physical ones.
std::string set_line(const ClassSet& set, const Student& s) {
    std::string line = "Уровень " + std::to_string(set.level) + ", зерно задания " + std::to_string(s.seed) +
                       " (набор: зерно " + std::to_string(set.seed) + "), файл " + task_file(set, s.number) + ".";
    if (set.rules == Rules::physical) line += " " + std::string(rules_label(set.rules)) + ".";
    return line;
}

// Pages of a set: one section each, a page break before every one but the
// first.
constexpr const char* set_style = R"(
section.page { margin-top: 6mm; }
section.page h2 { display: flex; justify-content: space-between; }
section.page p.set { font-size: 8.5pt; margin: 0 0 1.5mm; }
@media print {
  section.page { margin-top: 0; }
  section.page + section.page { break-before: page; page-break-before: always; }
}
)";

// key_page_html puts this after the key's own styles, so at equal specificity these rules win. The
// frame's width is fixed in millimetres and the report's rows have a set height, so a blank sheet
// and its filled key print at the same size and line up.
constexpr const char* sheet_style = R"(
p.who { margin: 2mm 0 2.5mm; }
table.typed { width: auto; margin-bottom: 1.5mm; }
table.typed th { text-align: left; }
table.typed td { min-width: 14mm; font-weight: bold; }
table.stack th { font-size: 8pt; }
table.stack td { font-weight: bold; font-size: 10pt; }
figure.frame { margin: 2mm auto 0.5mm; width: 155mm; }
svg.frame { display: block; width: 100%; height: auto; }
table.report { width: 110mm; margin: 0 auto; }
table.report td { height: 6mm; }
table.report .n { width: 12mm; }
)";

// The echo table of a student in details.html is one table whose head holds
// the student's heading, so that a browser prints it again at the top of
// every page the table goes on to.
constexpr const char* details_style = R"(
section.page table.echoes { font-size: 7.5pt; line-height: 1.15; }
section.page table.echoes td { padding: 0.1mm 1mm; }
section.page table.echoes th.path { width: 62%; }
section.page table.echoes th { white-space: nowrap; }
section.page table.echoes thead th.heading { background: none; border: none; padding: 0 0 1mm;
  text-align: left; font-weight: normal; white-space: normal; }
section.page table.echoes thead th.heading h2 { margin: 0 0 1mm; }
section.page table.echoes thead th.heading h3 { margin: 1mm 0 0.5mm; }
section.page .legend { font-size: 7pt; padding: 0.8mm 2mm; margin-top: 1.5mm; }
section.page .legend p { margin: 0 0 0.5mm; }
section.page .legend dl { margin: 0; }
section.page .legend dt { float: none; display: inline; width: auto; }
section.page .legend dd { display: inline; margin: 0 1.5mm 0 0.8mm; }
)";

// The report's rows of a student as the program prints them: time and
// amplitude with two decimals.
std::vector<std::pair<std::string, std::string>> report_values(const CycleKey& key) {
    std::vector<std::pair<std::string, std::string>> rows;
    const EchoList& e = key.echoes;
    // Stops at the rows the report has or at the echoes recorded, whichever runs out first. With 5
    // rows and 3 echoes it returns 3 pairs, so callers must check the size before they index.
    for (int n = 0; n < report_rows(key.barriers.Slog) && n < e.N; ++n) {
        const auto at = static_cast<std::size_t>(n);
        rows.emplace_back(shown_time(e.TIME[at]), two_decimals(static_cast<double>(e.INT[at])));
    }
    return rows;
}

// A student's page: the sheet, or with `filled` the key, which is the same
// page with the run, the spikes and the report's rows in it. Both come from
// this one function so that everything stands at the same place on both.
void student_page(std::string& html, const ClassSet& set, const Student& s, bool filled) {
    html += std::string("<section class=\"page ") + (filled ? "key" : "sheet") + "\" id=\"student-" +
            std::to_string(s.number) + "\">\n<h2><span>" + heading(set, s) + "</span><span>" +
            (filled ? "Ключ" : "Рабочий лист") + "</span></h2>\n<p class=\"set\">" + set_line(set, s) +
            "</p>\n";
    html += "<p class=\"who\">Фамилия, имя: ______________________________ Группа: __________ "
            "Дата: __________</p>\n";
    // The command shown has to match the rules the key was played under; otherwise the student's
    // screen would not agree with the key.
    html += std::string(set.rules == Rules::physical ? "<p>Запустите echolab --rules physical и введите:</p>\n"
                                                     : "<p>Запустите echolab и введите:</p>\n") +
            "<table class=\"typed\"><tbody>"
            "<tr><th>Учет интенсивности в графиках (O/1)</th><td>1</td></tr>"
            "<tr><th>Количество преград</th><td>" +
            std::to_string(s.stack.size()) + "</td></tr></tbody></table>\n";
    html += "<table class=\"barriers stack\">\n<thead><tr><th>Преграда</th>"
            "<th>Расстояние до преграды, мм (не более 300)</th>"
            "<th>Коэффициент отражения от преграды (не более 1)</th>"
            "<th>Скорость звука в среде перед преградой, м/с (1200–1900)</th>"
            "<th>Коэфф. затухания в среде перед преградой, раз/см</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < s.stack.size(); ++i) {
        html += "<tr><td>" + std::to_string(i + 1) + "</td>";
        for (const std::string& value : typed(s.stack[i])) html += "<td>" + value + "</td>";
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n";

    // Both branches cut the same area out of the frame, so the key's picture covers the sheet's
    // exactly. The marks are used for the key only, and must be in ascending order of y *
    // screen_width + x, because filled_chart_svg finds them by binary search.
    const auto chart = [&](const Surface& frame, const std::vector<std::uint32_t>& marks,
                           const char* css_class) {
        return filled ? filled_chart_svg(frame, marks, sheet_x, sheet_y, sheet_width, sheet_height, css_class)
                      : chart_svg(frame, sheet_x, sheet_y, sheet_width, sheet_height, css_class);
    };
    // The frame is drawn anew from the key here, by the same function take_play used to find the
    // marks, so the marks' pixel positions fit it.
    html += "<figure class=\"frame\">" + chart(paths_frame(s.key), s.paths_marks, "frame paths-frame") +
            "<figcaption>Зарисуйте график путь — время: треки импульсов (расстояние вправо, время "
            "вниз)</figcaption></figure>\n";
    html += "<figure class=\"frame\">" + chart(echo_frame(s.key), s.echo_marks, "frame echo-frame") +
            "<figcaption>Зарисуйте график эхо: пики (интенсивность и время прихода)</figcaption>"
            "</figure>\n";

    html += "<table class=\"report\">\n<thead><tr>";
    // The number of rows follows from Slog and not from the echoes, so sheet and key have the same
    // table. A report of a single row goes without the number column, in the head and in the body
    // alike.
    const int rows = report_rows(s.key.barriers.Slog);
    if (rows > 1) html += "<th class=\"n\">Эхо</th>";
    html += "<th>Время</th><th>Интенс.</th></tr></thead>\n<tbody>\n";
    const auto values = report_values(s.key);
    for (int n = 1; n <= rows; ++n) {
        html += "<tr>";
        if (rows > 1) html += "<td class=\"n\">" + std::to_string(n) + "</td>";
        const auto at = static_cast<std::size_t>(n - 1);
        // A key row without an echo gets the same two empty cells as a sheet row, which keeps the
        // columns and the page layout unchanged.
        if (filled && at < values.size())
            html += "<td>" + values[at].first + "</td><td>" + values[at].second + "</td>";
        else
            html += "<td></td><td></td>";
        html += "</tr>\n";
    }
    html += "</tbody>\n</table>\n</section>\n";
}

// Every echo of the student with its path, under the student's heading.
void details_page(std::string& html, const ClassSet& set, const Student& s) {
    html += "<section class=\"page details\" id=\"student-" + std::to_string(s.number) + "\">\n";
    // The heading is handed over as HTML for the table's own head, not written before the table,
    // since only the head is repeated on the following pages.
    html += echo_table_html(s.key, "<h2><span>" + heading(set, s) + "</span><span>Эхо и пути</span></h2>"
                                   "<p class=\"set\">" + set_line(set, s) + "</p>");
    html += path_legend_html(set.rules);
    html += "</section>\n";
}

// How a table of the set is written: class.csv for programs, class-ru.csv
// for a spreadsheet set to Russian, which takes ';' between fields and
// decimal commas, and reads UTF-8 only after a byte-order mark.
struct CsvForm {
    // Besides parting the fields, it decides which fields need quotes: csv_field quotes a text
    // that contains it.
    char separator;
    bool decimal_comma;
    const char* start;  // before the header
    const char* line_end;
    std::vector<std::string> header;
};

std::vector<std::string> header_of(const char* number, const char* seed, const char* level,
                                   const char* barriers, const char* stack, const char* time,
                                   const char* intensity) {
    std::vector<std::string> names = {number, seed, level, barriers, stack};
    // Five pairs, numbered from 1, after the five fixed names make 15 columns: time_1,
    // intensity_1, time_2 and so on. The loop over the values in csv_table must keep the same
    // count and order, or the values slip under the wrong names.
    for (int n = 1; n <= 5; ++n) {
        names.push_back(time + std::to_string(n));
        names.push_back(intensity + std::to_string(n));
    }
    return names;
}

const CsvForm plain_csv{',', false, "", "\n",
                        header_of("number", "seed", "level", "barriers", "stack", "time_", "intensity_")};
const CsvForm russian_csv{';', true, "\xEF\xBB\xBF", "\r\n",
                          header_of("Номер", "Зерно", "Уровень", "Преград", "Преграды (мм, R, м/с, затухание)",
                                    "Время ", "Интенс. ")};

// Quotes a field only if it contains a quote, a line break or the form's separator, and doubles
// the quotes inside. Two barriers joined by "; " are therefore quoted in the Russian table but not
// in the plain one. Searching byte by byte is fine for Cyrillic text, as these ASCII characters do
// not occur inside a longer UTF-8 sequence.
std::string csv_field(const std::string& text, const CsvForm& form) {
    if (text.find_first_of(std::string("\"\r\n") + form.separator) == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

// A decimal as the form writes it.
std::string decimal(std::string text, const CsvForm& form) {
    // Each point in the text is replaced, so this is for single numbers and not for a whole row or
    // free text.
    if (form.decimal_comma) std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string csv_table(const ClassSet& set, const CsvForm& form) {
    std::string csv = form.start;
    const auto row = [&](const std::vector<std::string>& fields) {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            if (f > 0) csv += form.separator;
            csv += csv_field(fields[f], form);
        }
        csv += form.line_end;
    };
    // The header goes through the same quoting as the data. The Russian name of the stack column
    // contains commas, which need no quotes there because the separator is ';'.
    row(form.header);
    for (const Student& s : set.students) {
        std::string stack;
        for (const LabBarrier& b : s.stack) {
            if (!stack.empty()) stack += "; ";
            const std::vector<std::string> values = typed(b);
            // Only the two decimals go through decimal(); the barriers themselves are kept apart
            // by "; " within this one field.
            stack += values[0] + ' ' + decimal(values[1], form) + ' ' + values[2] + ' ' + decimal(values[3], form);
        }
        std::vector<std::string> fields = {std::to_string(s.number), std::to_string(s.seed),
                                           std::to_string(set.level), std::to_string(s.stack.size()), stack};
        const auto values = report_values(s.key);
        // Echoes that are missing become empty fields, so a row has 15 fields however few echoes
        // the run recorded.
        for (std::size_t n = 0; n < 5; ++n) {
            fields.push_back(n < values.size() ? decimal(values[n].first, form) : "");
            fields.push_back(n < values.size() ? decimal(values[n].second, form) : "");
        }
        row(fields);
    }
    return csv;
}

// A folder's entries are a class set's: class.csv, maybe sheets.html,
// key.html, details.html, class-ru.csv and tasks/ with answer files.
bool holds_class_set(const fs::path& dir) {
    // Answers true only if every entry is known and class.csv is among them, so one unknown file
    // is enough for false. An empty folder gives false too, which is why class_dir_fault tests for
    // that case separately. Reading errors are thrown as filesystem_error and left to the caller.
    bool csv = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The entry itself is examined, not what a link points to: a symbolic link named key.html
        // is no regular file here and makes the folder a foreign one.
        const fs::file_status status = entry.symlink_status();
        if (name == "class.csv" && fs::is_regular_file(status)) {
            csv = true;
        } else if ((name == "sheets.html" || name == "key.html" || name == "details.html" ||
                    name == "class-ru.csv") &&
                   fs::is_regular_file(status)) {
        } else if (name == "tasks" && fs::is_directory(status)) {
            // A task file is digits followed by ".txt": in "07.txt" the first other character
            // stands at 2, which is 6 - 4. In "7a.txt" it stands at 1 instead of 2, so the folder
            // is refused. An empty tasks folder passes.
            for (const fs::directory_entry& task : fs::directory_iterator(entry.path())) {
                const std::string file = task.path().filename().string();
                if (!fs::is_regular_file(task.symlink_status()) || task.path().extension() != ".txt" ||
                    file.find_first_not_of("0123456789") != file.size() - 4)
                    return false;
            }
        } else {
            return false;
        }
    }
    return csv;
}

// Writes `name` into the folder being filled; a failure names the file as
// it would have stood in `dir`.
void put(const fs::path& folder, const std::string& name, const std::string& bytes, const fs::path& dir) {
    write_file(folder / name, bytes, dir / name);
}

// A student's key and where the run drew on the charts, from a play of the
// student's task.
void take_play(Student& s, const PlayedCycle& cycle, const Surface& paths_chart, const Surface& echo_chart,
               Rules rules) {
    // The key has to be set first, because both frames below are drawn from its barriers and
    // echoes.
    s.key = cycle_key(cycle, rules);
    s.paths_marks = run_marks(paths_chart, paths_frame(s.key), Chart::paths);
    s.echo_marks = run_marks(echo_chart, echo_frame(s.key), Chart::echoes);
}

}  // namespace

// Plays the stack's answers and gathers the result through the watch's callbacks. They copy the
// cycle and the surfaces into locals, since these are needed after play has returned; if a
// callback runs more than once, the last copy counts. The number and seed of the student are left
// for the caller to set.
Student play_student(const std::vector<LabBarrier>& stack, Rules rules) {
    Student s;
    s.stack = stack;
    PlayedCycle played;
    Surface paths_chart, echo_chart;
    PlayWatch watch;
    watch.paths = true;
    watch.ran = [&played](const PlayedCycle& cycle) { played = cycle; };
    watch.chart = [&](const PlayedCycle&, const ChartLayout& shown, const Surface& surface) {
        (shown.chart == Chart::paths ? paths_chart : echo_chart) = surface;
    };
    play(lab_answers(stack), watch, rules);
    take_play(s, played, paths_chart, echo_chart, rules);
    return s;
}

// Depends on the key alone, so the marks, the sheet and the filled key all start from an identical
// empty chart.
Surface paths_frame(const CycleKey& key) {
    Surface surface;
    draw_paths_frame(surface, key.barriers, set_scales(key.barriers));
    return surface;
}

Surface echo_frame(const CycleKey& key) {
    Surface surface;
    draw_echo_frame(surface, key.echoes);
    return surface;
}

// The same arguments give the same set, as the output of mt19937 for a seed is fixed by the C++
// standard. The requested number of students only ends the loop, so a set of 30 begins with the
// same stacks and seeds as a set of 20 from the same seed and level. A level without ranges or a
// number out of range throws before anything is drawn.
ClassSet make_class_set(int students, std::uint32_t seed, int level, Rules rules) {
    const std::optional<LabRanges> ranges = level_ranges(level);
    if (!ranges || students < 1 || students > most_students)
        throw std::invalid_argument("make_class_set: students 1 to 200, level 1 to 3");
    ClassSet set;
    set.seed = seed;
    set.level = level;
    // The barrier counts are dealt out in turn. With 2 to 4 barriers there are 3 counts, and
    // students 1, 2, 3 and 4 get 2, 3, 4 and again 2.
    const int counts = ranges->most - ranges->fewest + 1;
    set.rules = rules;
    std::mt19937 chain(seed);
    while (static_cast<int>(set.students.size()) < students) {
        // The number moves on only when a student is added, so a seed that is passed over costs
        // one draw from the chain and the next seed is tried for the same student.
        const int number = static_cast<int>(set.students.size()) + 1;
        const auto student_seed = static_cast<std::uint32_t>(chain());
        // The count comes from the seed's first draw, so a seed of another
        // count is passed over before any stack is drawn.
        if (lab_barrier_count(student_seed, *ranges) != ranges->fewest + (number - 1) % counts) continue;
        LabTask task = lab_task(student_seed, *ranges);
        // No two students of a set get the same stack. Only stacks are compared, since different
        // seeds might still lead to equal ones.
        const bool repeated = std::any_of(set.students.begin(), set.students.end(),
                                          [&](const Student& earlier) { return earlier.stack == task.stack; });
        if (repeated) continue;
        // The play that found the task clean was under the classic rules;
        // under others the key is a play of its own.
        Student s;
        if (rules == Rules::classic) {
            s.stack = task.stack;
            take_play(s, task.cycle, *task.paths_chart, *task.echo_chart, rules);
        } else {
            s = play_student(task.stack, rules);
        }
        // Set after both branches, because play_student returns a whole new Student and would
        // overwrite anything assigned earlier.
        s.number = number;
        s.seed = student_seed;
        set.students.push_back(std::move(s));
    }
    return set;
}

std::string task_file(const ClassSet& set, int number) {
    char name[32];
    // The width follows the size of the whole set, so that the names sort in numeric order:
    // student 7 of 99 gets tasks/07.txt, student 7 of 100 gets tasks/007.txt.
    std::snprintf(name, sizeof name, "tasks/%0*d.txt", set.students.size() >= 100 ? 3 : 2, number);
    return name;
}

std::string sheets_html(const ClassSet& set) {
    std::string body;
    for (const Student& s : set.students) student_page(body, set, s, false);
    return key_page_html("echolab: рабочие листы", std::string(set_style) + sheet_style, body);
}

// Same styles and same page function as sheets_html; only the filled flag and the title differ,
// which keeps the two documents aligned page by page.
std::string class_key_html(const ClassSet& set) {
    std::string body;
    for (const Student& s : set.students) student_page(body, set, s, true);
    return key_page_html("echolab: ключ ответов класса", std::string(set_style) + sheet_style, body);
}

std::string class_details_html(const ClassSet& set) {
    std::string body;
    for (const Student& s : set.students) details_page(body, set, s);
    return key_page_html("echolab: эхо и пути класса", std::string(set_style) + details_style, body);
}

std::string class_csv(const ClassSet& set) { return csv_table(set, plain_csv); }

std::string class_csv_ru(const ClassSet& set) { return csv_table(set, russian_csv); }

// Returns nothing if the folder can be used, otherwise a message for the user. A folder that does
// not exist yet is fine, so "no such file" does not count as an error. The messages show the path
// as it was given, while the tests run on what folder_itself makes of it.
std::optional<std::string> class_dir_fault(const fs::path& dir) {
    std::error_code ec;
    const fs::path target = folder_itself(dir);
    const fs::file_status status = fs::symlink_status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return "cannot use " + dir.string() + ": " + ec.message();
    if (!fs::exists(status)) return std::nullopt;
    // Tested before the folder check: symlink_status does not follow the link, so a link to a
    // folder would otherwise be reported as not being a folder.
    if (fs::is_symlink(status)) return dir.string() + " is a symbolic link; give the folder itself";
    if (!fs::is_directory(status)) return dir.string() + " exists and is not a folder";
    // The current folder is refused even when it is empty or already holds a class set.
    if (fs::equivalent(target, fs::current_path(), ec))
        return "a class set goes into a folder of its own, not the current one (give -o DIR)";
    try {
        // Both calls may throw while reading the folder; the handler turns that into a message
        // like the other faults.
        if (fs::is_empty(target) || holds_class_set(target)) return std::nullopt;
    } catch (const fs::filesystem_error& e) {
        return "cannot read " + dir.string() + ": " + e.code().message();
    }
    return dir.string() + " holds files that are not a class set; give a new or empty folder";
}

// Throws with the message of class_dir_fault before any page is built, so a refused folder is left
// as it was.
void write_class_set(const ClassSet& set, const fs::path& dir) {
    if (const auto fault = class_dir_fault(dir)) throw std::runtime_error(*fault);
    replace_folder(
        dir, "a class set",
        [&](const fs::path& aside) {
            // The names written here and those holds_class_set accepts must be kept in step: a new
            // file missing from that list would make the finished folder look foreign, and the
            // next run into it would be refused.
            put(aside, "sheets.html", sheets_html(set), dir);
            put(aside, "key.html", class_key_html(set), dir);
            put(aside, "details.html", class_details_html(set), dir);
            put(aside, "class.csv", class_csv(set), dir);
            put(aside, "class-ru.csv", class_csv_ru(set), dir);
            // Created before the loop because the names from task_file lead into this subfolder.
            fs::create_directory(aside / "tasks");
            for (const Student& s : set.students)
                put(aside, task_file(set, s.number), lab_answers(s.stack), dir);
        },
        holds_class_set);
}

}  // namespace echolab
