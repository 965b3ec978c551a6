// The server's requests as plain functions: each checks who asks and every
// field of what is sent before it touches the class, and answers a bad
// request with a status and a sentence, changing nothing.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "answer_key/answer_key.h"
#include "classroom/classroom_detail.h"
#include "platform/png.h"
#include "player/player.h"
#include "presentation/charts.h"
#include "presentation/readout.h"

namespace echolab::classroom {

using nlohmann::json;

namespace {

// A student may send this many events in all, a run this many lines long.
constexpr std::size_t most_events = 50000;
constexpr std::size_t most_batch = 200;
constexpr std::size_t most_line_bytes = 2000;
constexpr std::size_t most_name_chars = 60;
constexpr int most_cycle = 10000;
constexpr int most_seq = 1000000;
constexpr std::size_t most_run_chars = 40;

Response reply(int status, json body) { return {status, "application/json", body.dump(), {}}; }
Response error(int status, std::string_view sentence) { return reply(status, {{"error", sentence}}); }

// The content security policy of every page: nothing from elsewhere. The
// students' page runs the WebAssembly it carries inline.
constexpr const char* student_policy =
    "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval' 'wasm-unsafe-eval'; "
    "style-src 'unsafe-inline'; img-src data: blob:; connect-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";
constexpr const char* dashboard_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

Response page(std::string_view type, std::string_view body, const char* policy) {
    Response r{200, std::string(type), std::string(body), {}};
    r.headers.emplace_back("Content-Security-Policy", policy);
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

std::string header(const Request& r, const std::string& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string() : it->second;
}

std::optional<std::string> bearer(const Request& r) {
    const std::string value = header(r, "authorization");
    if (!value.starts_with("Bearer ") || value.size() > 200) return std::nullopt;
    return value.substr(7);
}

std::optional<std::string> session_cookie(const Request& r) {
    const std::string cookies = header(r, "cookie");
    constexpr std::string_view name = "echolab_session=";
    std::size_t at = 0;
    while (at < cookies.size()) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        const std::string_view item(cookies.data() + at, end - at);
        if (item.starts_with(name) && item.size() - name.size() <= 200) return std::string(item.substr(name.size()));
        at = end;
    }
    return std::nullopt;
}

// A whole number in a path segment, or nullopt.
std::optional<int> path_number(std::string_view text) {
    int n = 0;
    if (text.empty() || text.size() > 6) return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0) return std::nullopt;
    return n;
}

// The JSON object of a request; nullopt for anything else.
std::optional<json> object_body(const Request& r) {
    if (r.body.size() > most_body_bytes) return std::nullopt;
    json body = json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
}

bool only_fields(const json& o, std::initializer_list<std::string_view> allowed) {
    for (const auto& [name, value] : o.items())
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
    return true;
}

// Valid UTF-8 without control characters, at most `most` characters.
bool plain_text(const std::string& s, std::size_t most, bool tabs_too = false) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return false;
        if (extra == 0 && (c < 0x20 || c == 0x7f) && !(tabs_too && c == '\t')) return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return chars <= most;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool whole(const json& v, int lo, int hi) {
    return v.is_number_integer() && v.get<std::int64_t>() >= lo && v.get<std::int64_t>() <= hi;
}

bool run_id(const json& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    return !s.empty() && s.size() <= most_run_chars && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool finite_reading(const json& v) {
    return v.is_number() && std::isfinite(v.get<double>()) && std::fabs(v.get<double>()) <= 1e6;
}

// One event of a page, checked field by field; the error names the first
// field that is wrong.
std::optional<std::string> event_fault(const json& e, Event& out) {
    if (!e.is_object()) return "an event must be an object";
    if (!run_id(e.value("run", json()))) return "run: 1 to 40 letters, digits, - or _";
    if (!whole(e.value("seq", json()), 0, most_seq)) return "seq: a whole number from 0";
    const json kind = e.value("kind", json());
    if (!kind.is_string()) return "kind: line, state or readings";
    out.run = e["run"].get<std::string>();
    out.seq = e["seq"].get<int>();
    out.kind = kind.get<std::string>();
    json body;
    if (out.kind == "line") {
        if (!only_fields(e, {"run", "seq", "kind", "text"})) return "line: only run, seq, kind and text";
        const json text = e.value("text", json());
        if (!text.is_string() || !plain_text(text.get<std::string>(), most_line_bytes, true))
            return "text: a line of at most 2000 characters";
        body = {{"text", text}};
    } else if (out.kind == "state") {
        if (!only_fields(e, {"run", "seq", "kind", "state", "status"}))
            return "state: only run, seq, kind, state and status";
        const json state = e.value("state", json());
        static const std::set<std::string> states = {"typing", "watching", "report", "ended"};
        if (!state.is_string() || !states.contains(state.get<std::string>()))
            return "state: typing, watching, report or ended";
        body = {{"state", state}};
        if (e.contains("status")) {
            if (!whole(e["status"], 0, 255)) return "status: 0 to 255";
            body["status"] = e["status"];
        }
    } else if (out.kind == "readings") {
        if (!only_fields(e, {"run", "seq", "kind", "cycle", "rows"}))
            return "readings: only run, seq, kind, cycle and rows";
        if (!whole(e.value("cycle", json()), 1, most_cycle)) return "cycle: a whole number from 1";
        const json rows = e.value("rows", json());
        if (!rows.is_array() || rows.size() > 5) return "rows: at most 5";
        for (const json& row : rows)
            if (!row.is_null() && !(row.is_array() && row.size() == 2 && finite_reading(row[0]) && finite_reading(row[1])))
                return "rows: each null or [time, amplitude]";
        body = {{"cycle", e["cycle"]}, {"rows", rows}};
    } else {
        return "kind: line, state or readings";
    }
    out.body = body.dump();
    return std::nullopt;
}

json summary_json(const Summary& s) {
    json j = {{"number", s.number},       {"name", s.name},         {"state", s.state},
              {"cycles", s.cycles},       {"mistakes", s.mistakes}, {"gave_up", s.gave_up},
              {"readings", s.readings},   {"readings_right", s.readings_right},
              {"readings_total", s.readings_total}};
    j["stack_as_assigned"] = s.stack_as_assigned ? json(*s.stack_as_assigned) : json();
    return j;
}

json task_json(const Task& t) { return {{"number", t.number}, {"answers", t.answers}}; }

// The student whose token the request carries.
const StudentRow* student_of(Classroom& c, const Request& r) {
    const auto token = bearer(r);
    if (!token) return nullptr;
    const std::string hash = token_hash(*token);
    const StudentRow* found = nullptr;
    for (const auto& [number, row] : c.rows)
        if (same_hash(row.token_hash, hash)) found = &row;
    return found;
}

void changed(Classroom& c, int number) {
    c.dirty.insert(number);
    ++c.version;
    c.changed.notify_all();
}

// -- the students' side -------------------------------------------------

Response join(Classroom& c, const Request& r) {
    const auto body = object_body(r);
    if (!body || !only_fields(*body, {"number", "name"})) return error(400, "нужны только номер (number) и имя (name)");
    if (!whole(body->value("number", json()), 1, 100000)) return error(400, "number: целое число из списка класса");
    const int number = (*body)["number"].get<int>();
    const json name_value = body->value("name", json());
    if (!name_value.is_string()) return error(400, "name: имя, от 1 до 60 знаков");
    const std::string name = trimmed(name_value.get<std::string>());
    if (name.empty() || !plain_text(name, most_name_chars)) return error(400, "name: имя, от 1 до 60 знаков");
    const auto task = c.lesson.tasks.find(number);
    if (task == c.lesson.tasks.end()) return error(404, "такого номера нет в списке класса");
    const std::string token = random_token();
    std::lock_guard lock(c.mutex);
    if (!c.rows.contains(number)) {
        StudentRow row{number, name, token_hash(token)};
        add_student(c.store, row);
        c.rows[number] = row;
        c.events[number];
        changed(c, number);
        return reply(200, {{"token", token}, {"number", number}, {"name", name},
                           {"task", task_json(task->second)}, {"tolerance", c.lesson.tolerance}});
    }
    // The number is taken: whoever asks again waits for the instructor, and
    // the token they get works once the instructor agrees.
    const int id = add_join_request(c.store, number, name, token_hash(token));
    ++c.version;
    c.changed.notify_all();
    return reply(202, {{"token", token}, {"pending", true}, {"request", id}});
}

// The student's own record: what the page needs to go on after a reload or
// a restart of the server.
Response own_record(Classroom& c, const Request& r, int number) {
    std::lock_guard lock(c.mutex);
    const StudentRow* me = student_of(c, r);
    if (!me) {
        const auto token = bearer(r);
        if (token) {
            if (const auto request = join_request_by_claim(c.store, token_hash(*token))) {
                if (request->number != number) return error(403, "это запись другого студента");
                if (request->state == "pending") return reply(202, {{"pending", true}});
                return error(403, "преподаватель не подтвердил вход под этим номером");
            }
        }
        return error(401, "нужен токен студента (войдите заново)");
    }
    if (me->number != number) return error(403, "это запись другого студента");
    json runs = json::object();
    for (const Event& e : c.events[number]) runs[e.run] = std::max(runs.value(e.run, -1), e.seq);
    const Task& task = c.lesson.tasks.at(number);
    return reply(200, {{"number", number}, {"name", me->name}, {"task", task_json(task)},
                       {"tolerance", c.lesson.tolerance}, {"runs", runs}});
}

Response add_page_events(Classroom& c, const Request& r, int number) {
    {
        std::lock_guard lock(c.mutex);
        const StudentRow* me = student_of(c, r);
        if (!me) return error(401, "нужен токен студента (войдите заново)");
        if (me->number != number) return error(403, "это запись другого студента");
    }
    const auto body = object_body(r);
    if (!body || !only_fields(*body, {"events"})) return error(400, "events: список событий");
    const json list = body->value("events", json());
    if (!list.is_array() || list.empty() || list.size() > most_batch) return error(400, "events: от 1 до 200 событий");
    std::vector<Event> events;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Event e;
        if (const auto fault = event_fault(list[i], e))
            return error(400, "events[" + std::to_string(i) + "]: " + *fault);
        events.push_back(std::move(e));
    }
    std::lock_guard lock(c.mutex);
    // Sent again after a lost answer: only what is new is stored.
    std::vector<Event>& have = c.events[number];
    std::set<std::pair<std::string, int>> seen;
    for (const Event& e : have) seen.emplace(e.run, e.seq);
    std::vector<Event> fresh;
    for (Event& e : events)
        if (seen.emplace(e.run, e.seq).second) fresh.push_back(std::move(e));
    if (have.size() + fresh.size() > most_events) return error(413, "слишком много событий");
    if (!fresh.empty()) {
        add_events(c.store, number, fresh);
        have.insert(have.end(), fresh.begin(), fresh.end());
        changed(c, number);
    }
    return reply(200, {{"acked", list.size()}, {"new", fresh.size()}});
}

// -- the instructor's side ----------------------------------------------

Response login(Classroom& c, const Request& r) {
    const auto body = object_body(r);
    if (!body || !only_fields(*body, {"key"}) || !body->value("key", json()).is_string())
        return error(400, "key: the instructor key");
    const std::string key = (*body)["key"].get<std::string>();
    if (key.size() > 200 || !same_hash(token_hash(key), c.key_hash)) return error(401, "wrong instructor key");
    const std::string session = random_token();
    {
        std::lock_guard lock(c.mutex);
        add_session(c.store, token_hash(session));
    }
    Response out = reply(200, {{"ok", true}});
    out.headers.emplace_back("Set-Cookie", "echolab_session=" + session +
                                               "; Path=/teacher; HttpOnly; SameSite=Strict" +
                                               (c.tls ? "; Secure" : ""));
    return out;
}

// One cycle of a student's run with its two charts, as echolab-render
// writes them for the same answers.
json cycle_json(const PlayedCycle& cycle, const Task& task, const std::string& paths_png,
                const std::string& echoes_png) {
    json stack = json::array();
    for (int i = 0; i < cycle.barriers.Slog; ++i) {
        const auto at = static_cast<std::size_t>(i);
        stack.push_back({as_entered(cycle.barriers.RCY[at], 10), as_entered(cycle.barriers.koef[at], 1),
                         as_entered(cycle.barriers.v[at], 1000), as_entered(cycle.barriers.q[at], 1)});
    }
    json echoes = json::array();
    for (const Reading& e : expected_readings(cycle.barriers, cycle.echoes)) echoes.push_back({e.t, e.a});
    return {{"stack", stack},
            {"as_assigned", same_stack(cycle.barriers, task)},
            {"readings_key", echoes},
            {"paths_png", base64(paths_png)},
            {"echoes_png", base64(echoes_png)}};
}

Response student_detail(Classroom& c, int number) {
    std::vector<Event> events;
    Summary summary;
    {
        std::lock_guard lock(c.mutex);
        if (!c.rows.contains(number)) return error(404, "no such student has joined");
        events = c.events[number];
        summary = c.summaries[number];
    }
    const Task& task = c.lesson.tasks.at(number);
    // Runs as summarize takes them: in order of arrival, each up to a gap.
    std::vector<std::string> order;
    std::map<std::string, std::vector<Event>> runs;
    for (Event& e : events) {
        auto& run = runs[e.run];
        if (run.empty()) order.push_back(e.run);
        run.push_back(std::move(e));
    }
    json out_runs = json::array();
    for (const std::string& id : order) {
        auto& run = runs[id];
        std::sort(run.begin(), run.end(), [](const Event& a, const Event& b) { return a.seq < b.seq; });
        std::vector<std::string> lines;
        json readings = json::array();
        for (int seq = 0; const Event& e : run) {
            if (e.seq != seq++) break;
            const json body = json::parse(e.body);
            if (e.kind == "line") lines.push_back(body["text"].get<std::string>());
            if (e.kind == "readings") readings.push_back(body);
        }
        // The headless player, as echolab-render plays the same answers.
        std::vector<PlayedCycle> cycles;
        std::vector<std::array<std::string, 2>> charts;
        PlayWatch watch;
        watch.ran = [&](const PlayedCycle& cycle) {
            cycles.push_back(cycle);
            charts.emplace_back();
        };
        watch.chart = [&](const PlayedCycle&, const ChartLayout& shown, const Surface& surface) {
            if (!charts.empty()) charts.back()[shown.chart == Chart::paths ? 0 : 1] = png_bytes(surface);
        };
        const Replay played = replay_lines(lines, std::move(watch));
        json cycle_list = json::array();
        for (std::size_t k = 0; k < cycles.size(); ++k)
            cycle_list.push_back(cycle_json(cycles[k], task, charts[k][0], charts[k][1]));
        out_runs.push_back({{"run", id}, {"lines", lines}, {"transcript", played.transcript},
                            {"cycles", cycle_list}, {"readings", readings},
                            {"gave_up", played.gave_up}});
    }
    return reply(200, {{"summary", summary_json(summary)}, {"task", task_json(task)}, {"runs", out_runs}});
}

Response decide(Classroom& c, const Request& r, int id) {
    const auto body = object_body(r);
    if (!body || !only_fields(*body, {"approve"}) || !body->value("approve", json()).is_boolean())
        return error(400, "approve: true or false");
    std::lock_guard lock(c.mutex);
    if (!decide_join(c.store, id, (*body)["approve"].get<bool>())) return error(404, "no such request waits");
    c.rows.clear();
    for (StudentRow& row : students(c.store)) c.rows[row.number] = std::move(row);
    for (const auto& [number, row] : c.rows) changed(c, number);
    return reply(200, {{"ok", true}});
}

// A grade book's cell: quoted where needed, and never read as a formula.
std::string csv_cell(const std::string& text) {
    std::string cell = text;
    if (!cell.empty() && std::string_view("=+-@").find(cell.front()) != std::string_view::npos) cell = "'" + cell;
    if (cell.find_first_of(",\"\n\r") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (const char ch : cell) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return quoted + "\"";
}

Response export_csv(Classroom& c) {
    std::string csv = "number,name,cycles,mistakes,gave_up,stack_as_assigned,readings_right,readings_total\n";
    std::lock_guard lock(c.mutex);
    // The students who joined, by number.
    for (const auto& [number, s] : c.summaries) {
        csv += std::to_string(number) + ',' + csv_cell(s.name) + ',' + std::to_string(s.cycles) + ',' +
               std::to_string(s.mistakes) + ',' + (s.gave_up ? '1' : '0') + ',' +
               (s.stack_as_assigned.value_or(false) ? '1' : '0') + ',' + std::to_string(s.readings_right) + ',' +
               std::to_string(s.readings_total) + '\n';
    }
    Response r{200, "text/csv; charset=utf-8", csv, {}};
    r.headers.emplace_back("Content-Disposition", "attachment; filename=\"class.csv\"");
    return r;
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

bool instructor(Classroom& c, const Request& r) {
    if (const auto key = bearer(r)) return same_hash(token_hash(*key), c.key_hash);
    if (const auto session = session_cookie(r)) {
        std::lock_guard lock(c.mutex);
        return has_session(c.store, token_hash(*session));
    }
    return false;
}

std::string class_json(Classroom& c) {
    json students = json::array();
    for (const auto& [number, s] : c.summaries) students.push_back(summary_json(s));
    json joins = json::array();
    for (const JoinRequest& j : pending_joins(c.store))
        joins.push_back({{"id", j.id}, {"number", j.number}, {"name", j.name}});
    return json{{"size", c.lesson.tasks.size()}, {"students", students}, {"joins", joins}}.dump();
}

Response handle(Classroom& c, const Request& r) {
    if (r.body.size() > most_body_bytes) return error(413, "request too large");
    const auto parts = segments(r.path);
    const bool get = r.method == "GET", post = r.method == "POST";
    // A form of another site cannot send JSON without asking first.
    if (post && !header(r, "content-type").starts_with("application/json"))
        return error(415, "send JSON (Content-Type: application/json)");

    if (get && r.path == "/") return page("text/html; charset=utf-8", c.page, student_policy);
    if (post && r.path == "/api/join") return join(c, r);
    if (parts.size() >= 3 && parts[0] == "api" && parts[1] == "students") {
        const auto number = path_number(parts[2]);
        if (!number) return error(404, "no such student");
        if (parts.size() == 3 && get) return own_record(c, r, *number);
        if (parts.size() == 4 && parts[3] == "events" && post) return add_page_events(c, r, *number);
        return error(405, "not here");
    }

    if (get && r.path == "/teacher") return page("text/html; charset=utf-8", dashboard_html, dashboard_policy);
    if (get && r.path == "/teacher/dashboard.js")
        return page("text/javascript; charset=utf-8", dashboard_js, dashboard_policy);
    if (get && r.path == "/teacher/dashboard.css") return page("text/css; charset=utf-8", dashboard_css, dashboard_policy);
    if (post && r.path == "/teacher/login") return login(c, r);
    if (parts.size() >= 2 && parts[0] == "teacher") {
        if (!instructor(c, r)) return error(401, "instructor key or session needed");
        if (get && r.path == "/teacher/class") {
            std::lock_guard lock(c.mutex);
            return {200, "application/json", class_json(c), {}};
        }
        if (get && r.path == "/teacher/export.csv") return export_csv(c);
        if (get && parts.size() == 3 && parts[1] == "students") {
            const auto number = path_number(parts[2]);
            if (!number) return error(404, "no such student");
            return student_detail(c, *number);
        }
        if (post && parts.size() == 3 && parts[1] == "joins") {
            const auto id = path_number(parts[2]);
            if (!id) return error(404, "no such request");
            return decide(c, r, *id);
        }
    }
    return error(404, "not found");
}

bool admit(Classroom& c, const Request& r, std::chrono::steady_clock::time_point now) {
    // A client's steady rate and the burst it may send at once: a page sends
    // a few events a second, a class behind one address many.
    struct Limit {
        double rate, burst;
    };
    constexpr Limit per_address{400, 2000}, per_credential{20, 200};
    const auto take = [&](const std::string& name, Limit limit) {
        TokenBucket& b = c.buckets[name];
        if (b.last == std::chrono::steady_clock::time_point{}) b.tokens = limit.burst;
        const double seconds = std::chrono::duration<double>(now - b.last).count();
        b.tokens = std::min(limit.burst, b.tokens + seconds * limit.rate);
        b.last = now;
        if (b.tokens < 1) return false;
        b.tokens -= 1;
        return true;
    };
    std::lock_guard lock(c.mutex);
    // The table of clients stays small: a full one starts again.
    if (c.buckets.size() > 100000) c.buckets.clear();
    if (!take("a:" + r.client, per_address)) return false;
    if (const auto token = bearer(r)) return take("b:" + token_hash(*token), per_credential);
    if (const auto session = session_cookie(r)) return take("s:" + token_hash(*session), per_credential);
    return true;
}

std::string student_page(std::string_view edition) {
    std::string page(edition);
    // The page's own policy lets it talk to nobody; served here, the
    // header's policy lets it talk to this server alone.
    const auto meta = page.find("<meta http-equiv=\"Content-Security-Policy\"");
    if (meta != std::string::npos) page.erase(meta, page.find('>', meta) + 1 - meta);
    const auto end = page.rfind("</body>");
    const std::string script = "<script>" + std::string(student_js) + "</script>\n";
    page.insert(end == std::string::npos ? page.size() : end, script);
    return page;
}

void load_class(Classroom& c) {
    std::lock_guard lock(c.mutex);
    c.rows.clear();
    for (StudentRow& row : students(c.store)) {
        // Every student is summarized against their task; a database kept
        // from a bigger class set has students this one has no task for.
        if (!c.lesson.tasks.contains(row.number))
            throw std::runtime_error("database: student " + std::to_string(row.number) + " has no task in this class set of " +
                                     std::to_string(c.lesson.tasks.size()) + "; it is another class's (give another --data)");
        c.rows[row.number] = std::move(row);
    }
    for (const auto& [number, row] : c.rows) {
        c.events[number] = events_of(c.store, number);
        c.dirty.insert(number);
    }
}

void refresh_summaries(Classroom& c) {
    std::set<int> dirty;
    std::map<int, std::pair<StudentRow, std::vector<Event>>> work;
    {
        std::lock_guard lock(c.mutex);
        dirty.swap(c.dirty);
        for (const int n : dirty)
            if (c.rows.contains(n)) work[n] = {c.rows[n], c.events[n]};
    }
    if (work.empty()) return;
    std::map<int, Summary> done;
    for (const auto& [number, what] : work)
        done[number] = summarize(c.lesson.tasks.at(number), what.first, what.second, c.lesson.tolerance, c.runs[number]);
    std::lock_guard lock(c.mutex);
    for (auto& [number, s] : done) c.summaries[number] = std::move(s);
    ++c.version;
    c.changed.notify_all();
}

}  // namespace echolab::classroom
