// echolab-classroom's handlers over plain requests, on a real class set and
// a real database in a fresh folder: who may do what, every field checked
// with nothing changed by a bad request, events stored once, and what the
// server makes of a student's answers (give-up, another stack, readings).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "app/class_set.h"
#include "classroom/classroom_detail.h"
#include "support/render.h"
#include "support/temp_dir.h"

namespace echolab::classroom {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::read_all;
using testing_support::TempDir;

// Runs the request handler in-process, without a network, against a small class set and a database
// that each test gets afresh. SetUp fills the Classroom c, and tests then act on it through
// call(), which passes one request to handle() and brings the summaries up to date before
// returning. The usual path is join() for a token, run_of() for a list of events, send() to post
// them under that token, and summary() or the store's own queries to see what was made of them.
// The requests of one test work on the same c and build on each other.
struct Fixture : ::testing::Test {
    // Declared before c so that it is destroyed after it: members go in reverse order, and
    // whatever the store holds open is released before the folder's destructor runs.
    TempDir dir;
    Classroom c;
    static constexpr const char* key = "k3y-of-the-instructor-long-enough-0123456789";

    // The order matters: the set has to be on disk before load_lesson reads it, and load_class
    // comes last because it works on a Classroom whose lesson and store are already there.
    void SetUp() override {
        write_class_set(make_class_set(4, 1, 2), dir.path / "set");
        c.lesson = load_lesson(dir.path / "set", 0.5);
        c.store = open_store(dir.path / "class.db");
        c.key_hash = token_hash(key);
        c.page = student_page("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"x\"></head><body></body></html>");
        load_class(c);
    }

    Response call(std::string method, std::string path, std::string body = "",
                  std::map<std::string, std::string> headers = {}) {
        // Filled in for a POST that names no content type, since the handler answers 415 to
        // text/plain; a test that passes its own keeps it. The lookup is case-sensitive, so header
        // names in these tests are written in lower case.
        if (method == "POST" && !headers.contains("content-type")) headers["content-type"] = "application/json";
        Response r = handle(c, {std::move(method), std::move(path), std::move(headers), std::move(body), "127.0.0.1"});
        // Done after the answer is made, so that summary() reflects the request just handled.
        // Without it a test could look at the summaries of an earlier state.
        refresh_summaries(c);
        return r;
    }
    // A join that has to wait (202) carries a token too, with which the waiting page asks whether
    // it has been let in. An answer without one gives the empty string.
    std::string join(int number, const std::string& name, int expect = 200) {
        const Response r = call("POST", "/api/join", json{{"number", number}, {"name", name}}.dump());
        EXPECT_EQ(r.status, expect) << r.body;
        return json::parse(r.body).value("token", "");
    }
    static std::map<std::string, std::string> bearer(const std::string& token) {
        return {{"authorization", "Bearer " + token}};
    }
    // The events of one run: each answer as a line, then the end.
    static json run_of(const std::vector<std::string>& lines, const std::string& run = "r1", bool ended = true) {
        json events = json::array();
        // Numbers run on from the answers to the end event: three answers take 0, 1 and 2 and the
        // end takes 3, so a finished run has one event more than it has answers. With ended false
        // the next free number is the size of the array.
        int seq = 0;
        for (const std::string& l : lines) events.push_back({{"run", run}, {"seq", seq++}, {"kind", "line"}, {"text", l}});
        if (ended) events.push_back({{"run", run}, {"seq", seq++}, {"kind", "state"}, {"state", "ended"}, {"status", 0}});
        return events;
    }
    Response send(int number, const std::string& token, const json& events) {
        return call("POST", "/api/students/" + std::to_string(number) + "/events", json{{"events", events}}.dump(),
                    bearer(token));
    }
    Summary summary(int number) {
        // Copied out under the lock, so the caller keeps no reference into the shared summaries;
        // at() throws for a number that has none.
        std::lock_guard lock(c.mutex);
        return c.summaries.at(number);
    }
};

TEST_F(Fixture, TheDatabaseHasItsSchemaVersionAndKeepsWhatWasCommitted) {
    const std::string token = join(1, "Анна");
    ASSERT_EQ(send(1, token, run_of(c.lesson.tasks.at(1).answers)).status, 200);
    // Lets go of the first store before the file is opened again, so what the second one finds can
    // only have come from the file.
    c.store = {};
    Store again = open_store(dir.path / "class.db");
    EXPECT_EQ(setting(again, "nothing"), std::nullopt);
    ASSERT_EQ(students(again).size(), 1u);
    EXPECT_EQ(students(again)[0].name, "Анна");
    EXPECT_EQ(events_of(again, 1).size(), c.lesson.tasks.at(1).answers.size() + 1);
}

TEST_F(Fixture, ADatabaseOfANewerSchemaIsRefused) {
    const fs::path file = dir.path / "newer.db";
    { Store s = open_store(file); }
    // The schema version is the header's user_version, big-endian at 60.
    std::string bytes = read_all(file);
    // The scope above has destroyed the store, so nothing here still has the file open. It must
    // reach past offset 62 for the four bytes written next.
    ASSERT_GE(bytes.size(), 64u);
    bytes[60] = 0, bytes[61] = 0, bytes[62] = 0, bytes[63] = 99;
    testing_support::write_all(file, bytes);
    EXPECT_THROW(open_store(file), std::runtime_error);
}

TEST_F(Fixture, ADatabaseOfABiggerClassSetIsRefused) {
    join(4, "Иванов");
    write_class_set(make_class_set(3, 1, 2), dir.path / "smaller");
    Classroom other;
    other.lesson = load_lesson(dir.path / "smaller", 0.5);
    other.store = open_store(dir.path / "class.db");
    // Stored student 4 has no task in a set of three. The store itself is opened outside this
    // check, so the refusal has to come from load_class, which sees the lesson and the stored
    // students together.
    EXPECT_THROW(load_class(other), std::runtime_error);
}

TEST_F(Fixture, KeysAreLongRandomAndComparedByHash) {
    const std::string a = random_token(), b = random_token();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(same_hash(token_hash(a), token_hash(a)));
    EXPECT_FALSE(same_hash(token_hash(a), token_hash(b)));
    EXPECT_FALSE(same_hash("", ""));
}

TEST_F(Fixture, PagesCarryAPolicyThatAllowsNothingFromElsewhere) {
    for (const char* path : {"/", "/teacher", "/teacher/dashboard.js"}) {
        const Response r = call("GET", path);
        EXPECT_EQ(r.status, 200) << path;
        // The flag is needed because the checks inside the loop do not run at all when the header
        // is absent.
        bool policy = false;
        for (const auto& [name, value] : r.headers)
            if (name == "Content-Security-Policy") {
                policy = true;
                EXPECT_NE(value.find("default-src 'none'"), std::string::npos) << path;
                EXPECT_EQ(value.find("http"), std::string::npos) << path;
            }
        EXPECT_TRUE(policy) << path;
    }
    // The edition's own policy (no connections at all) gives way to the header's.
    EXPECT_EQ(c.page.find("Content-Security-Policy"), std::string::npos);
    EXPECT_NE(c.page.find("<script>"), std::string::npos);
}

TEST_F(Fixture, BadJoinsAreRefusedFieldByFieldAndChangeNothing) {
    const struct {
        const char* body;
        int status;
    } cases[] = {
        {"", 400},                                         // no JSON
        {"[1]", 400},                                      // not an object
        {R"({"number":1})", 400},                          // no name
        {R"({"name":"Анна"})", 400},                       // no number
        {R"({"number":"1","name":"Анна"})", 400},          // number as text
        {R"({"number":1.5,"name":"Анна"})", 400},          // not whole
        {R"({"number":1,"name":"   "})", 400},             // blank name
        {R"({"number":1,"name":"a\u0007b"})", 400},        // a control character
        {R"({"number":1,"name":"Анна","admin":true})", 400},  // an unknown field
        {R"({"number":99,"name":"Анна"})", 404},           // not on the class list
    };
    for (const auto& k : cases) {
        const Response r = call("POST", "/api/join", k.body);
        EXPECT_EQ(r.status, k.status) << k.body;
        EXPECT_TRUE(json::parse(r.body).contains("error")) << k.body;
    }
    const std::string long_name(61, 'x');
    EXPECT_EQ(call("POST", "/api/join", json{{"number", 1}, {"name", long_name}}.dump()).status, 400);
    EXPECT_EQ(call("POST", "/api/join", R"({"number":1,"name":"Анна"})", {{"content-type", "text/plain"}}).status, 415);
    EXPECT_TRUE(students(c.store).empty());
}

TEST_F(Fixture, ASecondJoinUnderATakenNumberWaitsForTheInstructor) {
    const std::string first = join(2, "Анна");
    // The 202 comes with a token that is good for asking but not yet for writing, as the next two
    // requests show: the poll is answered 202 again, the events 401.
    const std::string second = join(2, "Борис", 202);
    EXPECT_EQ(call("GET", "/api/students/2", "", bearer(second)).status, 202);
    EXPECT_EQ(send(2, second, run_of({"1"})).status, 401);
    // The dashboard lists it; the instructor lets the second page in.
    const json cls = json::parse(call("GET", "/teacher/class", "", bearer(key)).body);
    ASSERT_EQ(cls["joins"].size(), 1u);
    const int id = cls["joins"][0]["id"];
    EXPECT_EQ(call("POST", "/teacher/joins/" + std::to_string(id), R"({"approve":true})").status, 401);
    EXPECT_EQ(call("POST", "/teacher/joins/" + std::to_string(id), R"({"approve":true})", bearer(key)).status, 200);
    EXPECT_EQ(call("GET", "/api/students/2", "", bearer(second)).status, 200);
    // Approval hands the number over: the first page's token stops working when the second's is
    // accepted, and the name changes with it.
    EXPECT_EQ(call("GET", "/api/students/2", "", bearer(first)).status, 401);
    EXPECT_EQ(summary(2).name, "Борис");
    // Decided once only.
    EXPECT_EQ(call("POST", "/teacher/joins/" + std::to_string(id), R"({"approve":false})", bearer(key)).status, 404);
}

TEST_F(Fixture, ADeniedJoinGetsNothing) {
    join(3, "Анна");
    const std::string second = join(3, "Борис", 202);
    const int id = json::parse(call("GET", "/teacher/class", "", bearer(key)).body)["joins"][0]["id"];
    EXPECT_EQ(call("POST", "/teacher/joins/" + std::to_string(id), R"({"approve":false})", bearer(key)).status, 200);
    // A denied token gets 403, unlike one that still waits (202) or one that has been replaced
    // (401), so a page can tell these apart.
    EXPECT_EQ(call("GET", "/api/students/3", "", bearer(second)).status, 403);
    EXPECT_EQ(summary(3).name, "Анна");
}

TEST_F(Fixture, AStudentReadsAndWritesOnlyTheirOwnRecord) {
    const std::string anna = join(1, "Анна");
    join(2, "Борис");
    EXPECT_EQ(call("GET", "/api/students/1", "", bearer(anna)).status, 200);
    EXPECT_EQ(call("GET", "/api/students/2", "", bearer(anna)).status, 403);
    EXPECT_EQ(send(2, anna, run_of({"1"})).status, 403);
    EXPECT_EQ(call("GET", "/api/students/1").status, 401);
    EXPECT_EQ(send(1, "not-a-token", run_of({"1"})).status, 401);
    // Nor the instructor's side.
    EXPECT_EQ(call("GET", "/teacher/class", "", bearer(anna)).status, 401);
    EXPECT_EQ(call("GET", "/teacher/export.csv", "", bearer(anna)).status, 401);
    EXPECT_TRUE(events_of(c.store, 2).empty());
}

TEST_F(Fixture, BadEventsAreRefusedWithTheFieldNamedAndStoreNothing) {
    const std::string token = join(1, "Анна");
    const json good = {{"run", "r1"}, {"seq", 0}, {"kind", "line"}, {"text", "1"}};
    // Starts from a valid event and changes one field, so that a refusal can only be due to that
    // field. A discarded value means erase: with("seq", gone) leaves run, kind and text, and the
    // error must contain "seq".
    const auto with = [&](const char* field, json value) {
        json e = good;
        if (value.is_discarded()) e.erase(field);
        else e[field] = value;
        return json::array({e});
    };
    const json gone = json(json::value_t::discarded);
    const struct {
        json events;
        const char* names;  // in the error
    } cases[] = {
        {json::array(), "events"},                                        // none
        {json::array({1}), "object"},                                     // not an object
        {with("run", ""), "run"},                                         // empty run
        {with("run", "a b"), "run"},                                      // a space in it
        {with("run", std::string(41, 'a')), "run"},                       // too long
        {with("seq", -1), "seq"},                                         // negative
        {with("seq", gone), "seq"},                                       // missing
        {with("kind", "keys"), "kind"},                                   // unknown kind
        {with("text", 5), "text"},                                        // not text
        {with("text", std::string(2001, '1')), "text"},                   // too long
        {with("text", "1\n2"), "text"},                                   // two lines
        {with("extra", 1), "only"},                                       // unknown field
        {json::array({{{"run", "r"}, {"seq", 0}, {"kind", "state"}, {"state", "dancing"}}}), "state"},
        {json::array({{{"run", "r"}, {"seq", 0}, {"kind", "state"}, {"state", "ended"}, {"status", 300}}}), "status"},
        {json::array({{{"run", "r"}, {"seq", 0}, {"kind", "readings"}, {"cycle", 0}, {"rows", json::array()}}}), "cycle"},
        {json::array({{{"run", "r"}, {"seq", 0}, {"kind", "readings"}, {"cycle", 1},
                       {"rows", json::array({json::array({1, "a"})})}}}), "rows"},
        {json::array({{{"run", "r"}, {"seq", 0}, {"kind", "readings"}, {"cycle", 1},
                       {"rows", json::array({1, 2, 3, 4, 5, 6})}}}), "rows"},
        // A good event followed by a bad one: neither is stored.
        {json::array({good, {{"run", "r1"}, {"seq", 1}, {"kind", "nope"}}}), "events[1]"},
    };
    for (const auto& k : cases) {
        const Response r = send(1, token, k.events);
        EXPECT_EQ(r.status, 400) << k.events.dump();
        EXPECT_NE(json::parse(r.body).value("error", "").find(k.names), std::string::npos) << r.body;
    }
    EXPECT_EQ(call("POST", "/api/students/1/events", "{\"events\": [", bearer(token)).status, 400);
    // One byte over the limit. The body is blank and so no JSON either; 413 rather than 400 shows
    // that the size is judged before the text is parsed.
    EXPECT_EQ(call("POST", "/api/students/1/events", std::string(most_body_bytes + 1, ' '), bearer(token)).status, 413);
    EXPECT_TRUE(events_of(c.store, 1).empty());
}

TEST_F(Fixture, EventsSentAgainAreStoredOnce) {
    const std::string token = join(1, "Анна");
    const json events = run_of(c.lesson.tasks.at(1).answers);
    const Response first = send(1, token, events);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(json::parse(first.body)["new"], events.size());
    const Response again = send(1, token, events);
    EXPECT_EQ(json::parse(again.body)["new"], 0);
    EXPECT_EQ(events_of(c.store, 1).size(), events.size());
    EXPECT_EQ(summary(1).cycles, 1);
}

TEST_F(Fixture, TheSummarySaysWhatTheProgramMadeOfTheAnswers) {
    const Task& task = c.lesson.tasks.at(1);
    const std::string token = join(1, "Анна");
    // Their task, with one distance refused on the way.
    std::vector<std::string> lines = task.answers;
    // Position 2 is the distance. The 400 goes in front of the real one, is refused, and the real
    // one then answers the repeated question: one mistake, and still the assigned stack.
    lines.insert(lines.begin() + 2, "400");
    ASSERT_EQ(send(1, token, run_of(lines)).status, 200);
    Summary s = summary(1);
    EXPECT_EQ(s.state, "finished");
    EXPECT_EQ(s.cycles, 1);
    EXPECT_EQ(s.mistakes, 1);
    EXPECT_EQ(s.stack_as_assigned, true);
    EXPECT_FALSE(s.gave_up);

    // Another stack than their own.
    const std::string other = join(2, "Борис");
    // These are the answers of task 1 sent by student 2, so the run itself is in order while the
    // stack belongs to someone else's task.
    ASSERT_EQ(send(2, other, run_of(task.answers)).status, 200);
    EXPECT_EQ(summary(2).stack_as_assigned, false);

    // Impossible reflection coefficients until the assistant screen.
    const std::string quitter = join(3, "Вера");
    ASSERT_EQ(send(3, quitter, run_of({"1", "1", "50", "2", "2", "2", "2", "2", "2"})).status, 200);
    s = summary(3);
    EXPECT_TRUE(s.gave_up);
    // The events close with the same ended state and status 0 as a finished run, so giving up is
    // recognised from the answers and not from what the client reports.
    EXPECT_EQ(s.state, "gave_up");
    EXPECT_GE(s.mistakes, 5);
    EXPECT_EQ(s.stack_as_assigned, std::nullopt);
}

TEST_F(Fixture, ReadingsAreCheckedAgainstTheKeyWithinTheTolerance) {
    const Task& task = c.lesson.tasks.at(1);
    const Replay played = replay_lines(task.answers);
    const std::vector<Reading> key = expected_readings(played.stacks.at(0), played.echoes.at(0));
    ASSERT_FALSE(key.empty());
    // Half a grid step: 0.1 on the time axis (tens of time units), 1 in amplitude.
    const struct {
        // Values lie just inside or just outside the limits, because at exactly 0.1 rounding in t
        // + dt could tip the result. The pair -0.099 and 0.99 passes although both are near their
        // limits, so the axes are judged separately; 0.11 fails with a perfect amplitude.
        double dt, da;
        bool right;
    } cases[] = {
        {0, 0, true},  {0.099, 0, true}, {-0.099, 0.99, true}, {0.11, 0, false},
        {0, 1.01, false}, {0, -1.2, false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(reading_right({key[0].t + k.dt, key[0].a + k.da}, key[0], 0.5), k.right) << k.dt << " " << k.da;

    const std::string token = join(1, "Анна");
    // Left without its end, so that the readings can follow with the next number, which is the
    // size of the array before they are added.
    json events = run_of(task.answers, "r1", false);
    json rows = json::array();
    for (std::size_t i = 0; i < key.size(); ++i) rows.push_back({key[i].t, key[i].a});
    rows[0] = {key[0].t + 1, key[0].a};  // the first misread
    events.push_back({{"run", "r1"}, {"seq", events.size()}, {"kind", "readings"}, {"cycle", 1}, {"rows", rows}});
    ASSERT_EQ(send(1, token, events).status, 200);
    const Summary s = summary(1);
    ASSERT_EQ(s.readings.size(), key.size());
    EXPECT_FALSE(s.readings[0]);
    for (std::size_t i = 1; i < key.size(); ++i) EXPECT_TRUE(s.readings[i]) << i;
    EXPECT_EQ(s.readings_total, static_cast<int>(key.size()));
    EXPECT_EQ(s.readings_right, static_cast<int>(key.size()) - 1);
}

TEST_F(Fixture, TheInstructorNeedsTheKeyAndGetsAStrictCookie) {
    EXPECT_EQ(call("GET", "/teacher/class").status, 401);
    EXPECT_EQ(call("GET", "/teacher/export.csv").status, 401);
    EXPECT_EQ(call("GET", "/teacher/export.csv", "", bearer("wrong")).status, 401);
    EXPECT_EQ(call("POST", "/teacher/login", R"({"key":"wrong"})").status, 401);
    const Response login = call("POST", "/teacher/login", json{{"key", key}}.dump());
    ASSERT_EQ(login.status, 200);
    std::string cookie;
    for (const auto& [name, value] : login.headers)
        if (name == "Set-Cookie") cookie = value;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    const std::string session = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(call("GET", "/teacher/class", "", {{"cookie", "other=1; " + session}}).status, 200);
    EXPECT_EQ(call("GET", "/teacher/class", "", {{"cookie", "echolab_session=forged"}}).status, 401);
}

TEST_F(Fixture, TheExportHasTheGradeBookHeaderAndARowPerStudent) {
    const std::string anna = join(1, "Анна");
    send(1, anna, run_of(c.lesson.tasks.at(1).answers));
    join(2, "=HYPERLINK(\"x\")");
    const Response r = call("GET", "/teacher/export.csv", "", bearer(key));
    ASSERT_EQ(r.status, 200);
    // The second name gets an apostrophe in front, is put in quotes, and has its own quotes
    // doubled. Student 2 has sent nothing and still gets a row of zeros, with 0 also where no
    // stack is known; numbers 3 and 4 have not joined and get none.
    EXPECT_EQ(r.body,
              "number,name,cycles,mistakes,gave_up,stack_as_assigned,readings_right,readings_total\n"
              "1,Анна,1,0,0,1,0,0\n"
              "2,\"'=HYPERLINK(\"\"x\"\")\",0,0,0,0,0,0\n");
}

TEST_F(Fixture, TheChartsOfAStudentAreTheRenderersForTheirAnswers) {
    const Task& task = c.lesson.tasks.at(4);
    const std::string token = join(4, "Анна");
    ASSERT_EQ(send(4, token, run_of(task.answers)).status, 200);
    const Response r = call("GET", "/teacher/students/4", "", bearer(key));
    ASSERT_EQ(r.status, 200);
    const json d = json::parse(r.body);
    ASSERT_EQ(d["runs"].size(), 1u);
    ASSERT_EQ(d["runs"][0]["cycles"].size(), 1u);
    const TempDir out;
    const auto rendered = testing_support::run_renderer({"-o", out.path.string(), (dir.path / "set/tasks/04.txt").string()},
                                                        out.path);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    // Compared byte for byte, so the server's charts have to come out identical to the renderer's
    // files in size, colours and encoding as well.
    EXPECT_EQ(d["runs"][0]["cycles"][0]["paths_png"], base64(read_all(out.path / "01-paths.png")));
    EXPECT_EQ(d["runs"][0]["cycles"][0]["echoes_png"], base64(read_all(out.path / "01-echoes.png")));
    EXPECT_EQ(d["runs"][0]["transcript"], read_all(out.path / "console.txt"));
    EXPECT_EQ(call("GET", "/teacher/students/3", "", bearer(key)).status, 404);
}

TEST_F(Fixture, AClientThatSendsTooFastIsHeldBack) {
    // One fixed instant for the whole loop, so no allowance can grow back between requests and the
    // count does not depend on the machine's speed.
    const auto now = std::chrono::steady_clock::now();
    const Request r{"POST", "/api/students/1/events", bearer("some-token"), "", "10.0.0.9"};
    int admitted = 0;
    for (int i = 0; i < 1000; ++i) admitted += admit(c, r, now) ? 1 : 0;
    EXPECT_GT(admitted, 10);
    EXPECT_LT(admitted, 1000);
    // A second later some more.
    EXPECT_TRUE(admit(c, r, now + std::chrono::seconds(1)));
    // Another client is not held back by it.
    EXPECT_TRUE(admit(c, {"GET", "/", {}, "", "10.0.0.8"}, now));
}

}  // namespace
}  // namespace echolab::classroom
