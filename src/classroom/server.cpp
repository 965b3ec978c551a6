// The HTTP side: cpp-httplib (Debian's build, with OpenSSL for --tls-cert)
// turns its requests into plain Request values for handle(); the
// dashboard's live table is a stream of server-sent events. A thread of its
// own plays the students' new answers and raises the class's version; the
// signals are taken by another, which stops the server.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "classroom/classroom_detail.h"

namespace echolab::classroom {

namespace fs = std::filesystem;

namespace {

using clock = std::chrono::steady_clock;

// Log lines from every thread, whole.
struct Log {
    std::ostream& out;
    std::mutex mutex;
    void line(const std::string& text) {
        std::lock_guard lock(mutex);
        out << "echolab-classroom: " << text << '\n' << std::flush;
    }
};

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool key_text(const std::string& key) {
    return key.size() >= 32 && key.size() <= 200 && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The key from --key-file, or a fresh one (written there when the file is
// missing, so that the next start has the same key).
std::string instructor_key(const fs::path& file) {
    if (file.empty()) return random_token();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        const std::string key = random_token();
        const fs::path temporary = file.string() + ".tmp";
        {
            const mode_t old = ::umask(077);
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            ::umask(old);
            out << key << '\n';
            if (!out.flush()) throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
        }
        fs::rename(temporary, file, ec);
        if (ec) throw std::runtime_error("cannot write " + file.string() + ": " + ec.message());
        return key;
    }
    std::string key = read_file(file);
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
    if (!key_text(key))
        throw std::runtime_error(file.string() + ": a key is 32 to 200 letters, digits, - or _ on one line");
    return key;
}

fs::path default_data(const fs::path& dir) {
    fs::path d = fs::absolute(dir).lexically_normal();
    if (d.filename().empty()) d = d.parent_path();
    return d.parent_path() / (d.filename().string() + ".classroom.db");
}

Request plain(const httplib::Request& req) {
    Request r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        r.headers[lower] = value;
    }
    r.body = req.body;
    r.client = req.remote_addr;
    return r;
}

void put(const Response& from, httplib::Response& res) {
    res.status = from.status;
    for (const auto& [name, value] : from.headers) res.set_header(name, value);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(from.body, from.type);
}

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

int serve(const Options& o, std::ostream& out, std::ostream& log_stream) {
    Log log{log_stream, {}};
    // The signals are taken by one thread; every thread started from here on
    // has them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Classroom c;
    std::string key;
    const fs::path data = o.data.empty() ? default_data(o.class_dir) : o.data;
    try {
        c.lesson = load_lesson(o.class_dir, o.tolerance);
        c.page = student_page(read_file(o.page.empty() ? fs::path(ECHOLAB_PAGE_DEFAULT) : o.page));
        key = instructor_key(o.key_file);
        c.store = open_store(data);
        load_class(c);
    } catch (const std::exception& e) {
        log.line(e.what());
        return 2;
    }
    c.key_hash = token_hash(key);
    c.tls = !o.tls_cert.empty();
    refresh_summaries(c);

    std::unique_ptr<httplib::Server> server;
    if (c.tls) {
        auto tls = std::make_unique<httplib::SSLServer>(o.tls_cert.c_str(), o.tls_key.c_str());
        if (!tls->is_valid()) {
            log.line("cannot use the certificate " + o.tls_cert.string() + " with the key " + o.tls_key.string());
            return 2;
        }
        server = std::move(tls);
    } else {
        server = std::make_unique<httplib::Server>();
    }
    httplib::Server& svr = *server;
    // A connection holds a thread while it is open; a class's pages and a
    // few dashboards fit many times over.
    svr.new_task_queue = [] { return new httplib::ThreadPool(512); };
    svr.set_keep_alive_max_count(10000);
    svr.set_keep_alive_timeout(3);
    svr.set_read_timeout(10);
    svr.set_payload_max_length(most_body_bytes);
    // The library's default also sets SO_REUSEPORT, which would let a second
    // server on the same port take half of the class's requests.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    std::atomic<bool> stopping = false;
    svr.set_pre_routing_handler([&c, &log](const httplib::Request& req, httplib::Response& res) {
        if (admit(c, plain(req), clock::now())) return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("Retry-After", "1");
        put({429, "application/json", R"({"error":"too many requests; wait a moment"})", {}}, res);
        log.line("rate limit: " + req.remote_addr + " " + req.method + " " + req.path);
        return httplib::Server::HandlerResponse::Handled;
    });
    svr.set_exception_handler([&log](const httplib::Request& req, httplib::Response& res, std::exception_ptr e) {
        std::string what = "unknown";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            what = x.what();
        } catch (...) {
        }
        log.line("error in " + req.method + " " + req.path + ": " + what);
        put({500, "application/json", R"({"error":"internal error"})", {}}, res);
    });

    // The live table: the whole class at every change, at most five times a
    // second, and a comment now and then so that proxies keep the line open.
    svr.Get("/teacher/events", [&](const httplib::Request& req, httplib::Response& res) {
        if (!instructor(c, plain(req))) {
            put({401, "application/json", R"({"error":"instructor key or session needed"})", {}}, res);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        struct Stream {
            std::uint64_t sent = ~std::uint64_t{0};
            clock::time_point at{}, quiet = clock::now();
        };
        auto stream = std::make_shared<Stream>();
        res.set_chunked_content_provider("text/event-stream", [&c, &stopping, stream](std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock(c.mutex);
            c.changed.wait_until(lock, std::max(clock::now(), stream->at + std::chrono::milliseconds(200)),
                                 [&] { return stopping.load(); });
            c.changed.wait_for(lock, std::chrono::seconds(1),
                               [&] { return stopping.load() || c.version != stream->sent; });
            if (stopping) return false;
            std::string message;
            if (c.version != stream->sent) {
                stream->sent = c.version;
                stream->at = stream->quiet = clock::now();
                message = "retry: 1000\ndata: " + class_json(c) + "\n\n";
            } else if (clock::now() - stream->quiet > std::chrono::seconds(15)) {
                stream->quiet = clock::now();
                message = ": still here\n\n";
            }
            lock.unlock();
            return message.empty() || sink.write(message.data(), message.size());
        });
    });
    const auto any = [&](const httplib::Request& req, httplib::Response& res) {
        const Request r = plain(req);
        const Response answer = handle(c, r);
        put(answer, res);
        if (answer.status >= 400 && answer.status != 401 && answer.status != 404)
            log.line(std::to_string(answer.status) + " " + r.method + " " + r.path + " from " + r.client);
        if (r.path == "/api/join" && answer.status < 300)
            log.line((answer.status == 202 ? "join waits for approval: " : "joined: ") + r.body);
    };
    svr.Get(".*", any);
    svr.Post(".*", any);

    int port = o.port;
    if (port == 0) port = svr.bind_to_any_port(o.host);
    else if (!svr.bind_to_port(o.host, port)) port = -1;
    if (port <= 0) {
        log.line("cannot listen on " + url_host(o.host) + ":" + std::to_string(o.port) + ": " + std::strerror(errno));
        return 2;
    }
    const std::string scheme = c.tls ? "https://" : "http://";
    const std::string base = scheme + url_host(o.host) + ":" + std::to_string(port);
    out << "students: " << base << "/\n" << "instructor: " << base << "/teacher#key=" << key << '\n' << std::flush;
    log.line(std::to_string(c.lesson.tasks.size()) + " tasks from " + o.class_dir.string() + ", data in " +
             data.string());

    std::thread player([&] {
        for (;;) {
            {
                std::unique_lock lock(c.mutex);
                c.changed.wait(lock, [&] { return stopping.load() || !c.dirty.empty(); });
                if (stopping) return;
            }
            try {
                refresh_summaries(c);
            } catch (const std::exception& e) {
                log.line(std::string("cannot summarize: ") + e.what());
            }
        }
    });
    std::atomic<bool> listen_ended = false;
    std::thread signal_taker([&] {
        int taken = 0;
        sigwait(&signals, &taken);
        if (!stopping) log.line(std::string("stopping on ") + (taken == SIGINT ? "SIGINT" : "SIGTERM"));
        {
            std::lock_guard lock(c.mutex);
            stopping = true;
        }
        c.changed.notify_all();
        // A signal can come between the two lines and the start of the accept
        // loop, where the library's stop does nothing; wait for the loop (or
        // for listening to have ended without it).
        while (!listen_ended) {
            if (svr.is_running()) {
                svr.stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const bool listened = svr.listen_after_bind();
    listen_ended = true;
    {
        std::lock_guard lock(c.mutex);
        if (!stopping) {
            stopping = true;
            pthread_kill(signal_taker.native_handle(), SIGTERM);
        }
    }
    c.changed.notify_all();
    signal_taker.join();
    player.join();
    log.line("stopped");
    return listened || stopping ? 0 : 2;
}

}  // namespace echolab::classroom
