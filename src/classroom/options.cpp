/*
 * Turns the command line into a Parsed value that holds either the filled options or a request for
 * help, the version or an error message. The option table carries checks for the address and the
 * tolerance, and parse_options later runs the same two parsers again to get the values. Rules that
 * span several options are tested last, once the single values are in place.
 */
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "classroom/classroom.h"

namespace echolab::classroom {

// The defaults and the exit status are plain text here, so a change to either in the code needs
// one here too.
const char* const usage =
    "Usage: echolab-classroom --class DIR [--listen ADDRESS:PORT] [--data FILE]\n"
    "                         [--key-file FILE] [--tls-cert FILE --tls-key FILE]\n"
    "                         [--tolerance STEPS] [--page FILE]\n"
    "Serves the class set DIR (made by echolab-render --class) to the students'\n"
    "browsers and shows the instructor the class live. It prints two lines, the\n"
    "students' address and the instructor's (with the instructor key in it), and\n"
    "then logs to standard error until Ctrl+C or SIGTERM.\n"
    "\n"
    "  --class DIR          the class set\n"
    "  --listen ADDR:PORT   where to listen (default 127.0.0.1:8080, this computer\n"
    "                       only): the lab's address of this computer, or 0.0.0.0\n"
    "                       for every one; [::1]:PORT for IPv6; port 0 picks a free one\n"
    "  --data FILE          the class's database (default DIR.classroom.db beside DIR);\n"
    "                       start again with the same file to go on where it stopped\n"
    "  --key-file FILE      the instructor key: read from FILE, or made and written\n"
    "                       there (readable by its owner alone) when FILE is missing;\n"
    "                       without it a fresh key is made at every start\n"
    "  --tls-cert FILE, --tls-key FILE\n"
    "                       serve HTTPS with this certificate and private key (PEM)\n"
    "  --tolerance STEPS    how far a reading may lie from the key, in the echo\n"
    "                       chart's grid steps (default 0.5, half a step)\n"
    "  --page FILE          the browser edition to serve (default the installed one)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 after Ctrl+C or SIGTERM, 2 for a bad option or when the class\n"
    "set, the page, the key, the certificate, the database or the address cannot\n"
    "be used.\n";

namespace {

// ADDRESS:PORT, the address of IPv6 in brackets; nullopt when it is not.
struct Listen {
    // Kept without the brackets of IPv6; the server puts them back when it prints an address.
    std::string host;
    int port = 0;
};

// The last colon divides host from port, since an IPv6 address has colons of its own: "[::1]:8080"
// gives host "::1" and port 8080. Whether the host can be used shows only when the server binds to
// it.
std::optional<Listen> parse_listen(const std::string& value) {
    const auto colon = value.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    Listen l{value.substr(0, colon), 0};
    if (l.host.size() >= 2 && l.host.front() == '[' && l.host.back() == ']') l.host = l.host.substr(1, l.host.size() - 2);
    const std::string_view port = std::string_view(value).substr(colon + 1);
    // The number must reach the end of the text, so "80x" is refused, and one too large for an int
    // sets ec. A minus sign does parse, hence the test below zero. Port 0 passes and asks for a
    // free port.
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), l.port);
    if (l.host.empty() || port.empty() || ec != std::errc() || end != port.data() + port.size() || l.port < 0 ||
        l.port > 65535)
        return std::nullopt;
    return l;
}

std::optional<double> parse_tolerance(const std::string& value) {
    char* end = nullptr;
    const double t = std::strtod(value.c_str(), &end);
    // Text left over after the number is refused. The range is written as a negated test so that
    // NaN, which fails every comparison, is refused as well.
    if (*end != '\0' || !(t >= 0 && t <= 10)) return std::nullopt;
    return t;
}

}  // namespace

Parsed parse_options(int argc, char** argv) {
    // A check returns an empty string for a good value and the message to show for a bad one.
    static constexpr OptionSpec known[] = {
        {"--help", "", true},
        {"--version", "", true},
        {"--class", "a class set's folder"},
        {"--listen", "ADDRESS:PORT", false,
         [](const std::string& v) {
             return parse_listen(v) ? std::string() : "--listen needs ADDRESS:PORT, such as 192.168.1.10:8080";
         }},
        {"--data", "a database file"},
        {"--key-file", "a file"},
        {"--tls-cert", "a certificate file"},
        {"--tls-key", "a private key file"},
        {"--tolerance", "a number of grid steps", false,
         [](const std::string& v) {
             return parse_tolerance(v) ? std::string() : "--tolerance needs a number of grid steps from 0 to 10";
         }},
        {"--page", "the browser edition's file"},
    };
    const CommandLine line = parse_command_line(argc, argv, known, 0);
    Parsed p;
    if (!line.error.empty()) {
        p.what = Parsed::What::error;
        p.error = line.error + " (try --help)";
        return p;
    }
    // Help and version return before the test for --class, so they work without a class set.
    if (option_value(line, "--help")) {
        p.what = Parsed::What::help;
        return p;
    }
    if (option_value(line, "--version")) {
        p.what = Parsed::What::version;
        return p;
    }
    Options& o = p.options;
    // An option that was not given becomes an empty path, which the server reads as a choice: a
    // database beside the class folder, a fresh key, the default page, or plain HTTP.
    const auto path = [&line](std::string_view name) {
        const std::string* v = option_value(line, name);
        return v ? std::filesystem::path(*v) : std::filesystem::path();
    };
    o.class_dir = path("--class");
    o.data = path("--data");
    o.key_file = path("--key-file");
    o.tls_cert = path("--tls-cert");
    o.tls_key = path("--tls-key");
    o.page = path("--page");
    if (const std::string* v = option_value(line, "--listen")) {
        // Taking the value untested relies on the table's check: a bad address must have ended in
        // line.error above.
        const Listen l = *parse_listen(*v);
        o.host = l.host;
        o.port = l.port;
    }
    // The same reliance on the table's check holds here. A tolerance of 0.5 later allows 0.1 on
    // the chart's time axis and 1 in amplitude.
    if (const std::string* v = option_value(line, "--tolerance")) o.tolerance = *parse_tolerance(*v);
    const auto error = [&p](std::string message) {
        p.what = Parsed::What::error;
        p.error = std::move(message);
        return p;
    };
    if (o.class_dir.empty()) return error("--class DIR is needed (try --help)");
    // Unequal means just one of the two was given; both empty is plain HTTP.
    if (o.tls_cert.empty() != o.tls_key.empty()) return error("--tls-cert and --tls-key go together");
    return p;
}

}  // namespace echolab::classroom
