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
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/lab_task.h"
#include "cycle/cycle.h"
#include "platform/platform.h"
#include "presentation/presentation.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* usage =
    "Usage: echolab-render [-o DIR] [ANSWERS]\n"
    "       echolab-render --task SEED [-o DIR]\n"
    "Plays echolab with the answers read from ANSWERS (standard input when\n"
    "absent) and writes into DIR (default .) what it showed, and the answer key:\n"
    "  console.txt    the text of the console\n"
    "  NN-paths.png   the path-time chart of cycle NN (01, 02, ...)\n"
    "  NN-echoes.png  the echo chart of cycle NN\n"
    "  NN-echoes.csv  every echo of cycle NN: number, dt, the time as the report\n"
    "                 shows it, amplitude, amplitude in dB relative to 100, path\n"
    "  report.html    the answer key of the whole run, laid out to print on A4\n"
    "A path lists the barriers at which the pulse was split, in order: ↓i it left\n"
    "barrier i away from the transducer, ↑i towards it; @n it had come back as\n"
    "echo n before. The exit status is the program's, or 2 for a bad option or\n"
    "seed or a file that cannot be read or written.\n"
    "\n"
    "  -o DIR       where to write (created if missing)\n"
    "  --task SEED  make a lab task: SEED, a whole number from 0 to 4294967295,\n"
    "               picks 2 to 4 barriers; DIR/task.txt gets the answers a student\n"
    "               types, and the files above are written for them. The same seed\n"
    "               gives the same task everywhere.\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n";

int fail(const std::string& message) {
    std::cerr << "echolab-render: " << message << '\n';
    return 2;
}

std::optional<std::uint32_t> parse_seed(const std::string& text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
}

std::string cycle_file(int cycle, const char* suffix) {
    char name[48];
    std::snprintf(name, sizeof name, "%02d-%s", cycle, suffix);
    return name;
}

// Collects the answer key while the cycles run.
struct KeyRecorder {
    fs::path dir;
    echolab::PathTracker paths;
    std::vector<echolab::CycleKey> cycles;
};

echolab::CycleWatch key_watch(KeyRecorder& recorder) {
    echolab::CycleWatch watch;
    // One context for the run's events and the end of the run: the recorder.
    watch.run.context = &recorder;
    watch.run.split = [](void* context, int k, int i, int m) {
        echolab::note_split(static_cast<KeyRecorder*>(context)->paths, k, i, m);
    };
    watch.run.echo = [](void* context, int k, int n) {
        echolab::note_echo(static_cast<KeyRecorder*>(context)->paths, k, n);
    };
    watch.ran = [](void* context, std::int16_t B, const echolab::BarrierTable& barriers,
                   const echolab::RayTable& rays, const echolab::EchoList& echoes) {
        auto& r = *static_cast<KeyRecorder*>(context);
        echolab::CycleKey key;
        key.B = B;
        key.barriers = barriers;
        key.echoes = echoes;
        key.paths = std::move(r.paths.echoes);
        key.notices = echolab::capacity_notices(rays, echoes);
        r.paths = echolab::PathTracker{};  // the next run starts afresh
        r.cycles.push_back(std::move(key));
        const int cycle = static_cast<int>(r.cycles.size());
        write_bytes(r.dir / cycle_file(cycle, "echoes.csv"), echolab::echoes_csv(r.cycles.back()));
    };
    return watch;
}

int render(std::istream& answers, const fs::path& dir) {
    const fs::path transcript_path = dir / "console.txt";
    std::FILE* transcript = std::fopen(transcript_path.c_str(), "wb");
    if (!transcript) return fail("cannot write " + transcript_path.string() + ": " + std::strerror(errno));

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

    KeyRecorder recorder;
    recorder.dir = dir;
    int cycle = 0;
    echolab::Graphics graphics;
    graphics.io.open = [&] {
        ++cycle;
        return 0;
    };
    graphics.io.refresh = [](const echolab::Surface&) {};
    graphics.io.wait_key = [&](const echolab::Surface& surface, const echolab::ChartLayout& shown) {
        const bool paths_chart = shown.chart == echolab::Chart::paths;
        const fs::path file = dir / cycle_file(cycle, paths_chart ? "paths.png" : "echoes.png");
        echolab::write_png(surface, file);
        if (recorder.cycles.size() == static_cast<std::size_t>(cycle)) {
            echolab::CycleKey& key = recorder.cycles.back();
            (paths_chart ? key.paths_png : key.echoes_png) = read_bytes(file);
        }
    };
    graphics.io.close = [] {};

    int status = 0;
    try {
        status = echolab::run_cycles(console, graphics, key_watch(recorder));
        write_bytes(dir / "report.html", echolab::report_html(recorder.cycles));
    } catch (const std::exception& e) {
        std::fclose(transcript);
        return fail(e.what());
    }
    if (std::fclose(transcript) != 0 || write_failed)
        return fail("cannot write " + transcript_path.string() + ": " + std::strerror(errno));
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = ".";
    std::string answers_path;
    std::optional<std::uint32_t> seed;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--help") {
            std::cout << usage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "echolab-render " ECHOLAB_VERSION "\n";
            return 0;
        } else if (arg == "-o") {
            if (a + 1 >= argc) return fail("-o needs a directory");
            dir = argv[++a];
        } else if (arg == "--task") {
            if (a + 1 >= argc) return fail("--task needs a seed (try --help)");
            seed = parse_seed(argv[++a]);
            if (!seed)
                return fail(std::string("bad seed '") + argv[a] +
                            "': a whole number from 0 to 4294967295 is needed");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option '" + arg + "' (try --help)");
        } else if (answers_path.empty()) {
            answers_path = arg;
        } else {
            return fail("only one answer file can be given (try --help)");
        }
    }
    if (seed && !answers_path.empty())
        return fail("--task makes its own answers; give no answer file with it");

    std::ifstream answers_file;
    if (!answers_path.empty()) {
        std::error_code ec;
        if (fs::is_directory(answers_path, ec))
            return fail("cannot read " + answers_path + ": " + std::strerror(EISDIR));
        answers_file.open(answers_path, std::ios::binary);
        if (!answers_file) return fail("cannot read " + answers_path + ": " + std::strerror(errno));
    }

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());

    if (seed) {
        const std::string task = echolab::lab_answers(echolab::lab_stack(*seed));
        try {
            write_bytes(dir / "task.txt", task);
        } catch (const std::exception& e) {
            return fail(e.what());
        }
        std::istringstream answers(task);
        return render(answers, dir);
    }
    return render(answers_path.empty() ? std::cin : answers_file, dir);
}
