// The parts of echolab-classroom, for its own files and its tests: keys,
// the class set and its keys, the database, the students' records and the
// handlers over plain request and response values. The HTTP library stays
// in server.cpp, SQLite in store.cpp, libsodium in keys.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/classroom.h"
#include "player/player.h"
#include "simulation/simulation.h"

struct sqlite3;

namespace echolab::classroom {

// ---------------------------------------------------------------------------
// Keys and tokens (libsodium)

// 32 random bytes from the system's generator, URL-safe base64: 43 characters.
std::string random_token();
// BLAKE2b-256 of a token. A token has 256 random bits, so a fast hash is
// enough: nothing is gained by a slow password hash.
std::string token_hash(std::string_view token);
// Equal hashes, in time that does not depend on where they differ.
bool same_hash(std::string_view a, std::string_view b);
// Standard base64 with padding, for pictures in JSON.
std::string base64(std::string_view bytes);

// ---------------------------------------------------------------------------
// The class set and what the program makes of answers

struct Task {
    int number = 0;
    std::vector<std::string> answers;  // tasks/NN.txt, line by line
    BarrierTable barriers;             // as the program stores them
    std::int16_t Slog = 0;
};

struct Lesson {
    std::map<int, Task> tasks;  // by the student's number
    double tolerance = 0.5;     // grid steps
};

// Reads DIR/tasks/*.txt of a class set. Throws std::runtime_error naming
// the file and the cause.
Lesson load_lesson(const std::filesystem::path& dir, double tolerance);

// What the program made of a run's lines, as the live table needs it.
struct Replay {
    std::vector<BarrierTable> stacks;  // of every cycle that ran
    std::vector<EchoList> echoes;
    int refusals = 0;       // answers the program asked again for
    bool gave_up = false;   // ended at the assistant screen
    std::string transcript;  // the console's text, as echolab-render writes it
};

// Plays the lines typed so far as echolab-render plays an answers file,
// watching the console's questions; `watch` sees the same play (its console
// is the replay's own).
Replay replay_lines(const std::vector<std::string>& lines, PlayWatch watch = {});

bool same_stack(const BarrierTable& stack, const Task& task);

// The report's echoes of a cycle, as the reading form asks for them: time
// in the echo chart's axis units, amplitude on its 0 to 100 scale.
struct Reading {
    double t = 0, a = 0;
};
std::vector<Reading> expected_readings(const BarrierTable& stack, const EchoList& echoes);
bool reading_right(const Reading& read, const Reading& key, double tolerance);

// ---------------------------------------------------------------------------
// The database (store.cpp): every change in one transaction, committed
// with synchronous writes before the caller answers.

struct Event {
    std::string run;   // the page's run: a start of the program
    int seq = 0;       // its events in order, from 0
    std::string kind;  // line, state, readings
    std::string body;  // the event's JSON as checked
};

struct StudentRow {
    int number = 0;
    std::string name;
    std::string token_hash;
};

struct JoinRequest {
    int id = 0;
    int number = 0;
    std::string name;
    std::string state;  // pending, approved, denied
};

struct Store {
    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Close> db;
};

inline constexpr int schema_version = 1;

// Opens (creating or migrating) the database in WAL mode with synchronous
// commits. Throws std::runtime_error with SQLite's message.
Store open_store(const std::filesystem::path& file);

void set_setting(Store& s, std::string_view name, std::string_view value);
std::optional<std::string> setting(Store& s, std::string_view name);

void add_session(Store& s, std::string_view hash);
bool has_session(Store& s, std::string_view hash);

std::vector<StudentRow> students(Store& s);
void add_student(Store& s, const StudentRow& row);

int add_join_request(Store& s, int number, std::string_view name, std::string_view claim_hash);
std::optional<JoinRequest> join_request_by_claim(Store& s, std::string_view claim_hash);
std::vector<JoinRequest> pending_joins(Store& s);
// Approval gives the number to the request's claim (its token) and name,
// and takes it from whoever held it; false when the request is not pending.
bool decide_join(Store& s, int id, bool approve);

// Stores the events that are new (by run and seq); returns how many were.
int add_events(Store& s, int number, const std::vector<Event>& events);
std::vector<Event> events_of(Store& s, int number);  // runs in order of arrival

// ---------------------------------------------------------------------------
// The class in memory: the database's contents, and what the program
// makes of each student's answers.

struct Summary {
    int number = 0;
    std::string name;
    std::string state = "joined";  // typing, watching, report, gave_up, finished
    int cycles = 0;
    int mistakes = 0;
    bool gave_up = false;
    std::optional<bool> stack_as_assigned;
    std::vector<bool> readings;  // the last form sent, by echo
    int readings_right = 0;
    int readings_total = 0;
};

// What one run of the program made of its events, kept by the run's id
// with the number of events it was made from.
struct RunSummary {
    int cycles = 0, refusals = 0;
    bool gave_up = false;
    std::optional<bool> stack_as_assigned;  // some cycle had the task's stack
    int readings_total = 0, readings_right = 0;
    std::vector<bool> last_readings;
    std::string state;
};
using RunCache = std::map<std::string, std::pair<std::size_t, RunSummary>>;

// The student's whole record; runs whose events are as the cache has them
// are not played again.
Summary summarize(const Task& task, const StudentRow& row, const std::vector<Event>& events, double tolerance,
                  RunCache& cache);

struct TokenBucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point last{};
};

struct Classroom {
    Lesson lesson;
    Store store;
    std::string key_hash;  // the instructor's
    bool tls = false;
    std::string page;       // the students' page as served
    std::mutex mutex;       // everything below, and the store
    std::map<int, StudentRow> rows;
    std::map<int, std::vector<Event>> events;
    std::map<int, Summary> summaries;
    std::set<int> dirty;  // students whose summary is behind their events
    std::map<int, RunCache> runs;  // only refresh_summaries, one at a time, uses it
    std::uint64_t version = 0;  // raised at every change the dashboard shows
    std::condition_variable changed;
    std::map<std::string, TokenBucket> buckets;
};

// Loads the database's contents and summarizes every student; throws
// std::runtime_error when it holds a student the class set has no task for.
void load_class(Classroom& c);
// Summarizes the students whose events changed; the playing is done
// outside the lock.
void refresh_summaries(Classroom& c);
// The class as the dashboard shows it, JSON; with the lock held.
std::string class_json(Classroom& c);

// ---------------------------------------------------------------------------
// Handlers

struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string client;  // the peer's address
};

struct Response {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

inline constexpr std::size_t most_body_bytes = 64 * 1024;

Response handle(Classroom& c, const Request& request);
// Whether the request carries the instructor's session or key.
bool instructor(Classroom& c, const Request& request);
// Whether a request from this client may go on now (the rate limit); the
// bucket is the bearer credential's, or the address's without one.
bool admit(Classroom& c, const Request& request, std::chrono::steady_clock::time_point now);

// The pages and the scripts they load (assets.cpp, made from src/classroom/www).
extern const std::string_view student_js, dashboard_html, dashboard_js, dashboard_css;
// The students' page: the browser edition with the classroom script in it
// and a policy that lets it talk to this server alone.
std::string student_page(std::string_view edition);

}  // namespace echolab::classroom
