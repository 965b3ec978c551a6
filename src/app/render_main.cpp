// echolab-render: the whole program without a terminal or a window. The
// answers come from a file (or standard input), the console's text goes to
// console.txt and each chart, at its key wait, to a PNG.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "cycle/cycle.h"
#include "platform/platform.h"

namespace {

constexpr const char* usage =
    "Usage: echolab-render [-o DIR] [ANSWERS]\n"
    "Plays echolab with the answers read from ANSWERS (standard input when\n"
    "absent) and writes into DIR (default .) what it showed: console.txt with\n"
    "the text of the console, and NN-paths.png and NN-echoes.png for the two\n"
    "charts of cycle NN. The exit status is the program's.\n"
    "\n"
    "  -o DIR     where to write (created if missing)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

int fail(const std::string& message, int status) {
    std::cerr << "echolab-render: " << message << '\n';
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path dir = ".";
    std::string answers_path;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--help") {
            std::cout << usage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "echolab-render " ECHOLAB_VERSION "\n";
            return 0;
        } else if (arg == "-o") {
            if (a + 1 >= argc) return fail("-o needs a directory", 2);
            dir = argv[++a];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option '" + arg + "' (try --help)", 2);
        } else if (answers_path.empty()) {
            answers_path = arg;
        } else {
            return fail("only one answer file can be given (try --help)", 2);
        }
    }

    std::ifstream answers_file;
    if (!answers_path.empty()) {
        // A directory opens as a stream that reads as empty: it would pass
        // for an empty answer file.
        std::error_code ec;
        if (fs::is_directory(answers_path, ec))
            return fail("cannot read " + answers_path + ": " + std::strerror(EISDIR), 2);
        answers_file.open(answers_path, std::ios::binary);
        if (!answers_file) return fail("cannot read " + answers_path + ": " + std::strerror(errno), 2);
    }
    std::istream& answers = answers_path.empty() ? std::cin : answers_file;

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message(), 2);
    const fs::path transcript_path = dir / "console.txt";
    std::FILE* transcript = std::fopen(transcript_path.c_str(), "wb");
    if (!transcript)
        return fail("cannot write " + transcript_path.string() + ": " + std::strerror(errno), 2);

    bool write_failed = false;
    const auto emit = [&](std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), transcript) != text.size()) write_failed = true;
    };
    echolab::ConsoleIo io;
    io.write = emit;
    io.clear = [&] { emit("\f"); };
    io.read_line = [&]() -> std::optional<std::string> {
        std::string line;
        if (!std::getline(answers, line)) return std::nullopt;
        if (!answers.eof()) line += '\n';
        emit(line);
        return line;
    };
    io.wait_key = [] {};
    echolab::Console console;
    console.io = std::move(io);

    int cycle = 0;
    int waits = 0;
    echolab::Graphics graphics;
    graphics.io.open = [&] {
        ++cycle;
        waits = 0;
        return 0;
    };
    graphics.io.refresh = [](const echolab::Surface&) {};
    graphics.io.wait_key = [&](const echolab::Surface& surface) {
        char name[32];
        std::snprintf(name, sizeof name, "%02d-%s.png", cycle, waits++ == 0 ? "paths" : "echoes");
        echolab::write_png(surface, dir / name);
    };
    graphics.io.close = [] {};

    int status = 0;
    try {
        status = echolab::run_cycles(console, graphics);
    } catch (const std::exception& e) {
        std::fclose(transcript);
        return fail(e.what(), 2);
    }
    if (std::fclose(transcript) != 0 || write_failed)
        return fail("cannot write " + transcript_path.string() + ": " + std::strerror(errno), 2);
    return status;
}
