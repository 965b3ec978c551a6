// The class set on disk, and what the program itself makes of a student's
// answers: the students' pages send only what was typed and what they
// showed, and the server plays the typed lines through the same cycles as
// echolab-render to learn the stacks, the refusals, a give-up and the echoes.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "classroom/classroom_detail.h"
#include "cycle/cycle.h"
#include "platform/console.h"
#include "platform/png.h"
#include "platform/surface.h"
#include "presentation/charts.h"
#include "presentation/readout.h"
#include "presentation/report.h"

namespace echolab::classroom {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split_lines(std::string text) {
    drop_byte_order_mark(text);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

bool all_digits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Lesson load_lesson(const fs::path& dir, double tolerance) {
    const fs::path tasks = dir / "tasks";
    std::error_code ec;
    if (!fs::is_directory(tasks, ec))
        throw std::runtime_error(dir.string() + " is no class set (no tasks folder; make one with echolab-render --class)");
    Lesson lesson;
    lesson.tolerance = tolerance;
    for (const fs::directory_entry& entry : fs::directory_iterator(tasks, ec)) {
        const fs::path file = entry.path();
        if (file.extension() != ".txt" || !all_digits(file.stem().string())) continue;
        const int number = std::stoi(file.stem().string());
        std::ifstream in(file, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " + file.string());
        Task task;
        task.number = number;
        task.answers = split_lines({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
        const Replay played = replay_lines(task.answers);
        if (played.stacks.empty()) throw std::runtime_error(file.string() + " is no task: no cycle runs");
        task.barriers = played.stacks.front();
        task.Slog = task.barriers.Slog;
        lesson.tasks[number] = std::move(task);
    }
    if (ec) throw std::runtime_error("cannot read " + tasks.string() + ": " + ec.message());
    if (lesson.tasks.empty()) throw std::runtime_error(tasks.string() + " holds no tasks");
    return lesson;
}

Replay replay_lines(const std::vector<std::string>& lines, PlayWatch watch) {
    std::string typed;
    for (const std::string& line : lines) typed += line + '\n';
    Replay replay;

    // A refusal is an answer after which the same question comes again: the
    // text before the next read ends with the text before this one.
    struct Reads {
        std::size_t mark = 0;
        std::string before;  // written between the last two reads
        bool key_last = false;
    } reads;
    watch.console = [&reads, &replay](ConsoleIo& io, const std::string& transcript) {
        io.read_line = [inner = io.read_line, &reads, &replay, &transcript]() {
            std::string before = transcript.substr(reads.mark);
            if (!reads.before.empty() && before.size() >= reads.before.size() && before.ends_with(reads.before))
                ++replay.refusals;
            // A question asked again comes without the clear of the screen
            // that may have come before it the first time.
            const std::size_t clear = before.rfind('\f');
            reads.before = clear == std::string::npos ? std::move(before) : before.substr(clear + 1);
            auto line = inner();
            reads.mark = transcript.size();
            reads.key_last = false;
            return line;
        };
        io.wait_key = [&reads] { reads.key_last = true; };
    };
    watch.ran = [&replay, also = std::move(watch.ran)](const PlayedCycle& cycle) {
        replay.stacks.push_back(cycle.barriers);
        replay.echoes.push_back(cycle.echoes);
        if (also) also(cycle);
    };
    Played played = play(std::move(typed), watch);
    // The assistant screen ends the program after its key; every other end
    // comes after a line or at the end of the input.
    replay.gave_up = played.status == 0 && reads.key_last;
    replay.transcript = std::move(played.transcript);
    return replay;
}

bool same_stack(const BarrierTable& a, const Task& task) {
    const BarrierTable& b = task.barriers;
    if (a.Slog != b.Slog) return false;
    for (int i = 0; i < a.Slog; ++i)
        if (a.RCY[i] != b.RCY[i] || a.koef[i] != b.koef[i] || a.v[i] != b.v[i] || a.q[i] != b.q[i]) return false;
    return true;
}

// The echo chart's grid: a line every 2 time units and every 2 amplitude
// units; its axis is labelled in tens of time units.
constexpr double time_grid = 2, amplitude_grid = 2, time_per_axis_unit = 10;

std::vector<Reading> expected_readings(const BarrierTable& stack, const EchoList& echoes) {
    const int rows = std::min<int>(report_rows(stack.Slog), echoes.N);
    std::vector<Reading> out;
    for (int i = 0; i < rows; ++i)
        out.push_back({echoes.TIME[static_cast<std::size_t>(i)] / time_per_axis_unit,
                       echoes.INT[static_cast<std::size_t>(i)]});
    return out;
}

bool reading_right(const Reading& read, const Reading& key, double tolerance) {
    return std::fabs(read.t - key.t) <= tolerance * time_grid / time_per_axis_unit + 1e-9 &&
           std::fabs(read.a - key.a) <= tolerance * amplitude_grid + 1e-9;
}

namespace {

// One run of the program on the page: what it played and what the student
// read off its charts.
RunSummary summarize_run(std::vector<const Event*> run, const Task& task, double tolerance) {
    std::sort(run.begin(), run.end(), [](const Event* a, const Event* b) { return a->seq < b->seq; });
    RunSummary r;
    std::vector<std::string> lines;
    std::string last_state;
    std::map<int, nlohmann::json> readings;  // the last form of each cycle
    int expected_seq = 0;
    for (const Event* e : run) {
        // Taken up to its first missing event.
        if (e->seq != expected_seq) break;
        ++expected_seq;
        const nlohmann::json body = nlohmann::json::parse(e->body);
        if (e->kind == "line") lines.push_back(body.at("text").get<std::string>());
        if (e->kind == "state") last_state = body.at("state").get<std::string>();
        if (e->kind == "readings") readings[body.at("cycle").get<int>()] = body.at("rows");
    }
    const Replay played = replay_lines(lines);
    r.cycles = static_cast<int>(played.stacks.size());
    r.refusals = played.refusals;
    r.gave_up = played.gave_up && last_state == "ended";
    for (const BarrierTable& c : played.stacks) {
        if (same_stack(c, task)) r.stack_as_assigned = true;
        else if (!r.stack_as_assigned) r.stack_as_assigned = false;
    }
    for (const auto& [cycle, rows] : readings) {
        std::vector<bool> marks;
        const std::vector<Reading> key = cycle >= 1 && cycle <= r.cycles
                                             ? expected_readings(played.stacks[static_cast<std::size_t>(cycle - 1)],
                                                                 played.echoes[static_cast<std::size_t>(cycle - 1)])
                                             : std::vector<Reading>{};
        for (std::size_t i = 0; i < key.size(); ++i) {
            const bool given = i < rows.size() && rows[i].is_array();
            marks.push_back(given &&
                            reading_right({rows[i][0].get<double>(), rows[i][1].get<double>()}, key[i], tolerance));
        }
        r.readings_total += static_cast<int>(marks.size());
        r.readings_right += static_cast<int>(std::count(marks.begin(), marks.end(), true));
        r.last_readings = std::move(marks);
    }
    if (last_state.empty()) r.state = lines.empty() ? "joined" : "typing";
    else if (last_state == "ended") r.state = r.gave_up ? "gave_up" : "finished";
    else r.state = last_state;
    return r;
}

}  // namespace

Summary summarize(const Task& task, const StudentRow& row, const std::vector<Event>& events, double tolerance,
                  RunCache& cache) {
    Summary s;
    s.number = row.number;
    s.name = row.name;
    // The runs in the order they began.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const Event*>> runs;
    for (const Event& e : events) {
        auto& run = runs[e.run];
        if (run.empty()) order.push_back(e.run);
        run.push_back(&e);
    }
    for (const std::string& id : order) {
        // A run's events only grow: one with as many as before is as it was.
        auto& [seen, r] = cache[id];
        if (seen != runs[id].size()) {
            r = summarize_run(runs[id], task, tolerance);
            seen = runs[id].size();
        }
        s.cycles += r.cycles;
        s.mistakes += r.refusals;
        s.gave_up = s.gave_up || r.gave_up;
        if (r.stack_as_assigned && (!s.stack_as_assigned || *r.stack_as_assigned)) s.stack_as_assigned = r.stack_as_assigned;
        s.readings_total += r.readings_total;
        s.readings_right += r.readings_right;
        if (!r.last_readings.empty()) s.readings = r.last_readings;
        s.state = r.state;
    }
    return s;
}

}  // namespace echolab::classroom
