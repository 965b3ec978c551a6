#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "classroom/classroom.h"

namespace echolab::classroom {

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

std::optional<int> port_number(std::string_view text) {
    int port = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

Parsed parse_options(int argc, char** argv) {
    Parsed p;
    const auto error = [&p](std::string message) {
        p.what = Parsed::What::error;
        p.error = std::move(message);
        return p;
    };
    bool listen_given = false, class_given = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--help") {
            p.what = Parsed::What::help;
            return p;
        }
        if (arg == "--version") {
            p.what = Parsed::What::version;
            return p;
        }
        const bool takes_value = arg == "--class" || arg == "--listen" || arg == "--data" || arg == "--key-file" ||
                                 arg == "--tls-cert" || arg == "--tls-key" || arg == "--tolerance" || arg == "--page";
        if (!takes_value) return error("unknown option '" + arg + "' (try --help)");
        if (a + 1 >= argc) return error(arg + " needs a value (try --help)");
        const std::string value = argv[++a];
        Options& o = p.options;
        const auto once = [&](bool given) { return given ? std::optional(error(arg + " is given twice")) : std::nullopt; };
        if (arg == "--class") {
            if (auto e = once(class_given)) return *e;
            o.class_dir = value;
            class_given = true;
        } else if (arg == "--listen") {
            if (auto e = once(listen_given)) return *e;
            listen_given = true;
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) return error("--listen needs ADDRESS:PORT, such as 192.168.1.10:8080");
            std::string host = value.substr(0, colon);
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
            const auto port = port_number(std::string_view(value).substr(colon + 1));
            if (host.empty() || !port) return error("--listen needs ADDRESS:PORT, such as 192.168.1.10:8080");
            o.host = host;
            o.port = *port;
        } else if (arg == "--data") {
            if (auto e = once(!o.data.empty())) return *e;
            o.data = value;
        } else if (arg == "--key-file") {
            if (auto e = once(!o.key_file.empty())) return *e;
            o.key_file = value;
        } else if (arg == "--tls-cert") {
            if (auto e = once(!o.tls_cert.empty())) return *e;
            o.tls_cert = value;
        } else if (arg == "--tls-key") {
            if (auto e = once(!o.tls_key.empty())) return *e;
            o.tls_key = value;
        } else if (arg == "--page") {
            if (auto e = once(!o.page.empty())) return *e;
            o.page = value;
        } else if (arg == "--tolerance") {
            char* end = nullptr;
            const double t = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(t >= 0 && t <= 10))
                return error("--tolerance needs a number of grid steps from 0 to 10");
            o.tolerance = t;
        }
        if (value.empty()) return error(arg + " needs a value (try --help)");
    }
    if (!class_given) return error("--class DIR is needed (try --help)");
    if (p.options.tls_cert.empty() != p.options.tls_key.empty())
        return error("--tls-cert and --tls-key go together");
    return p;
}

}  // namespace echolab::classroom
