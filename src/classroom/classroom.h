// echolab-classroom: one process on the instructor's computer serves a
// class set to the students' browsers and shows the instructor every
// student's progress as it happens. Its state is one SQLite database; an
// event is stored before it is acknowledged, so the server may be killed
// at any moment and started again with nothing acknowledged lost.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace echolab::classroom {

struct Options {
    std::filesystem::path class_dir;  // made by echolab-render --class
    std::string host = "127.0.0.1";   // the lab's address must be asked for
    int port = 8080;                  // 0: any free port (the two lines say which)
    std::filesystem::path data;       // empty: beside class_dir
    std::filesystem::path key_file;   // empty: a fresh key at every start
    std::filesystem::path tls_cert, tls_key;
    std::filesystem::path page;       // the browser edition; empty: the installed one
    double tolerance = 0.5;           // readings: grid steps either way
};

struct Parsed {
    enum class What { run, help, version, error } what = What::run;
    Options options;
    std::string error;  // one line, for What::error
};

Parsed parse_options(int argc, char** argv);
extern const char* const usage;

// Serves until SIGINT or SIGTERM; the two address lines go to `out`, the log
// to `log`. Returns the exit status: 0 after a signal, 2 when the class set,
// the page, the key, the certificate or the database cannot be used, or the
// address cannot be listened on.
int serve(const Options& options, std::ostream& out, std::ostream& log);

}  // namespace echolab::classroom
