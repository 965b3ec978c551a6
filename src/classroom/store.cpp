// The database: one SQLite file in WAL mode. Every change is one
// transaction committed with synchronous writes (the WAL is flushed to disk
// at each commit) before the caller acknowledges it, so a kill at any moment
// loses nothing acknowledged. The schema carries its version in
// user_version; migrate() brings an older file up step by step.
#include <sqlite3.h>

#include <stdexcept>

#include "classroom/classroom_detail.h"

namespace echolab::classroom {

// Stores settings, sessions, students, join requests and events through free functions that share
// the one connection a Store owns. open_store comes first, because it configures the connection
// and creates the tables the other functions query. Callers' values reach SQL as bound parameters
// of a Statement, and SQLite errors surface as std::runtime_error. Single-statement writes commit
// on their own, while decide_join, add_events and each migration step group theirs in a
// Transaction.
void Store::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

namespace {

// The message is the connection's latest error, so this has to run before another call on db
// replaces it. The text is copied into the exception before unwinding can close the handle.
[[noreturn]] void fail(sqlite3* db, std::string_view what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Runs SQL that takes no values, possibly several statements in one string. Rows it yields are
// discarded.
void exec(Store& s, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(s.db.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied and then freed before the throw leaves the
        // function.
        const std::string text = message ? message : "unknown error";
        sqlite3_free(message);
        throw std::runtime_error(std::string("database: ") + text);
    }
}

// One prepared statement, its values bound in order.
struct Statement {
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
    // Index of the last parameter bound. SQLite counts parameters from 1, hence the increment
    // before each bind: in set_setting the name goes to 1 and the value to 2.
    int bound = 0;
    Statement(Store& s, const char* sql) : db(s.db.get()) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(db, "database");
    }
    // A copy would finalize the same stmt twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
    Statement& text(std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed characters need not
        // outlive this call.
        sqlite3_bind_text(stmt, ++bound, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& blob(std::string_view v) {
        sqlite3_bind_blob(stmt, ++bound, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& integer(std::int64_t v) {
        sqlite3_bind_int64(stmt, ++bound, v);
        return *this;
    }
    // True while there is a row.
    bool step() {
        const int r = sqlite3_step(stmt);
        if (r == SQLITE_ROW) return true;
        if (r == SQLITE_DONE) return false;
        fail(db, "database");
    }
    // Executes a statement whose rows don't matter, then clears it for another round of binding
    // from parameter 1. If step throws, the clearing is skipped.
    void run() {
        step();
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        bound = 0;
    }
    std::string column_text(int i) {
        const auto* p = sqlite3_column_text(stmt, i);
        // The pointer is fetched first so that the byte count refers to the UTF-8 text. Passing
        // the length keeps embedded zero bytes, and an SQL NULL becomes an empty string.
        return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt, i)) : std::string();
    }
    std::string column_blob(int i) {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both come
        // back empty.
        return p ? std::string(p, sqlite3_column_bytes(stmt, i)) : std::string();
    }
    std::int64_t column_int(int i) { return sqlite3_column_int64(stmt, i); }
};

// A transaction that rolls back unless committed.
struct Transaction {
    Store& s;
    bool done = false;
    // IMMEDIATE takes the write lock at the start, so what is read inside cannot be changed by
    // another writer before the updates. Transactions do not nest: a second BEGIN on the same
    // connection fails.
    explicit Transaction(Store& store) : s(store) { exec(s, "BEGIN IMMEDIATE"); }
    void commit() {
        exec(s, "COMMIT");
        // Reached only if COMMIT succeeded. If it threw, done stays false and the destructor rolls
        // back.
        done = true;
    }
    ~Transaction() {
        // Calls SQLite directly because exec can throw, which a destructor must not do during
        // unwinding.
        if (!done) sqlite3_exec(s.db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
};

int user_version(Store& s) {
    Statement q(s, "PRAGMA user_version");
    return q.step() ? static_cast<int>(q.column_int(0)) : 0;
}

// Each step takes the schema from version n to n + 1, in one transaction
// with the version it reaches.
void migrate(Store& s) {
    const int found = user_version(s);
    // Refused before any table is touched, since this code cannot know a later layout.
    if (found > schema_version)
        throw std::runtime_error("database: made by a newer echolab-classroom (schema version " +
                                 std::to_string(found) + ")");
    for (int version = found; version < schema_version; ++version) {
        Transaction t(s);
        // A newly created file reports version 0, so it gets its tables here.
        if (version == 0) {
            exec(s,
                 "CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                 "CREATE TABLE sessions (hash BLOB PRIMARY KEY, created INTEGER NOT NULL);"
                 "CREATE TABLE students (number INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                 "  token_hash BLOB NOT NULL UNIQUE);"
                 "CREATE TABLE joins (id INTEGER PRIMARY KEY, number INTEGER NOT NULL,"
                 "  name TEXT NOT NULL, claim_hash BLOB NOT NULL UNIQUE, state TEXT NOT NULL);"
                 "CREATE TABLE events (id INTEGER PRIMARY KEY, student INTEGER NOT NULL,"
                 "  run TEXT NOT NULL, seq INTEGER NOT NULL, kind TEXT NOT NULL, body TEXT NOT NULL,"
                 "  UNIQUE (student, run, seq));");
        }
        exec(s, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
        t.commit();
    }
}

}  // namespace

Store open_store(const std::filesystem::path& file) {
    sqlite3* raw = nullptr;
    // NOMUTEX leaves out the connection's own locking, so one Store must not be used by two
    // threads at once.
    const int opened = sqlite3_open_v2(file.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    // Takes ownership before the result is checked, because SQLite can hand back a handle even
    // when opening fails, and it still has to be closed.
    Store s{std::unique_ptr<sqlite3, Store::Close>(raw)};
    if (opened != SQLITE_OK) fail(raw, "cannot open " + file.string());
    exec(s, "PRAGMA journal_mode = WAL");
    // FULL: the WAL is synced at every commit, so a commit that returned
    // survives a power cut too, not only a kill.
    exec(s, "PRAGMA synchronous = FULL");
    exec(s, "PRAGMA foreign_keys = ON");
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(raw, 5000);
    {
        // SQLite reports a refused mode change by returning the mode still in force, not by an
        // error, so the mode is read back. The block finalizes the query before migrate begins.
        Statement mode(s, "PRAGMA journal_mode");
        if (!mode.step() || mode.column_text(0) != "wal")
            throw std::runtime_error("cannot open " + file.string() + ": WAL mode refused");
    }
    migrate(s);
    return s;
}

void set_setting(Store& s, std::string_view name, std::string_view value) {
    Statement(s, "INSERT INTO settings (name, value) VALUES (?, ?)"
                 " ON CONFLICT (name) DO UPDATE SET value = excluded.value")
        .text(name)
        .text(value)
        .run();
}

std::optional<std::string> setting(Store& s, std::string_view name) {
    Statement q(s, "SELECT value FROM settings WHERE name = ?");
    q.text(name);
    if (!q.step()) return std::nullopt;
    return q.column_text(0);
}

// A hash already present violates the primary key and throws. strftime yields text, which the
// INTEGER column stores as a number of Unix seconds.
void add_session(Store& s, std::string_view hash) {
    Statement(s, "INSERT INTO sessions (hash, created) VALUES (?, strftime('%s', 'now'))").blob(hash).run();
}

bool has_session(Store& s, std::string_view hash) {
    Statement q(s, "SELECT 1 FROM sessions WHERE hash = ?");
    q.blob(hash);
    return q.step();
}

std::vector<StudentRow> students(Store& s) {
    Statement q(s, "SELECT number, name, token_hash FROM students ORDER BY number");
    std::vector<StudentRow> rows;
    while (q.step())
        rows.push_back({static_cast<int>(q.column_int(0)), q.column_text(1), q.column_blob(2)});
    return rows;
}

// Throws if the number or the token hash is already taken.
void add_student(Store& s, const StudentRow& row) {
    Statement(s, "INSERT INTO students (number, name, token_hash) VALUES (?, ?, ?)")
        .integer(row.number)
        .text(row.name)
        .blob(row.token_hash)
        .run();
}

// Several requests may wait for the same number, but a repeated claim hash throws.
int add_join_request(Store& s, int number, std::string_view name, std::string_view claim_hash) {
    Statement(s, "INSERT INTO joins (number, name, claim_hash, state) VALUES (?, ?, ?, 'pending')")
        .integer(number)
        .text(name)
        .blob(claim_hash)
        .run();
    // The id column is an INTEGER PRIMARY KEY and so is the rowid itself. The value belongs to the
    // connection, so it must be read before another insert.
    return static_cast<int>(sqlite3_last_insert_rowid(s.db.get()));
}

// Finds decided requests too, unlike pending_joins, so the state can be read after a decision.
std::optional<JoinRequest> join_request_by_claim(Store& s, std::string_view claim_hash) {
    Statement q(s, "SELECT id, number, name, state FROM joins WHERE claim_hash = ?");
    q.blob(claim_hash);
    if (!q.step()) return std::nullopt;
    return JoinRequest{static_cast<int>(q.column_int(0)), static_cast<int>(q.column_int(1)), q.column_text(2),
                       q.column_text(3)};
}

std::vector<JoinRequest> pending_joins(Store& s) {
    Statement q(s, "SELECT id, number, name, state FROM joins WHERE state = 'pending' ORDER BY id");
    std::vector<JoinRequest> out;
    while (q.step())
        out.push_back({static_cast<int>(q.column_int(0)), static_cast<int>(q.column_int(1)), q.column_text(2),
                       q.column_text(3)});
    return out;
}

// Returns false, changing nothing, when the id is unknown or was already decided, so a second
// decision cannot overturn the first.
bool decide_join(Store& s, int id, bool approve) {
    Transaction t(s);
    Statement q(s, "SELECT number, name, claim_hash FROM joins WHERE id = ? AND state = 'pending'");
    q.integer(id);
    if (!q.step()) return false;
    const int number = static_cast<int>(q.column_int(0));
    // On approval the claim's hash becomes the student's token hash, replacing the one stored
    // before.
    const std::string name = q.column_text(1), claim = q.column_blob(2);
    Statement(s, "UPDATE joins SET state = ? WHERE id = ?").text(approve ? "approved" : "denied").integer(id).run();
    if (approve) {
        Statement(s, "UPDATE students SET name = ?, token_hash = ? WHERE number = ?")
            .text(name)
            .blob(claim)
            .integer(number)
            .run();
        // Other requests for the same number wait on a holder that is gone.
        Statement(s, "UPDATE joins SET state = 'denied' WHERE number = ? AND state = 'pending'")
            .integer(number)
            .run();
    }
    t.commit();
    return true;
}

// Stores the batch whole or not at all and returns how many events were new. Sending a batch again
// is harmless: of three events with one already stored, the result is 2, and a repeat gives 0.
int add_events(Store& s, int number, const std::vector<Event>& events) {
    Transaction t(s);
    Statement insert(s, "INSERT OR IGNORE INTO events (student, run, seq, kind, body) VALUES (?, ?, ?, ?, ?)");
    int added = 0;
    for (const Event& e : events) {
        insert.integer(number).text(e.run).integer(e.seq).text(e.kind).text(e.body).run();
        // An insert ignored as a duplicate of student, run and seq counts 0 changes.
        added += sqlite3_changes(s.db.get());
    }
    t.commit();
    return added;
}

std::vector<Event> events_of(Store& s, int number) {
    // Runs come in the order their first event was stored, and events within a run by seq. If run
    // b is stored with seq 1, then run a, then b with seq 2, the result is b1, b2, a.
    Statement q(s,
                "SELECT run, seq, kind, body FROM events WHERE student = ?"
                " ORDER BY (SELECT MIN(id) FROM events f WHERE f.student = events.student AND f.run = events.run),"
                " seq");
    q.integer(number);
    std::vector<Event> out;
    while (q.step())
        out.push_back({q.column_text(0), static_cast<int>(q.column_int(1)), q.column_text(2), q.column_text(3)});
    return out;
}

}  // namespace echolab::classroom
