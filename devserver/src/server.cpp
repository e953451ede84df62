#include "server.hpp"

#include "backend.hpp"
#include "crypto.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarnhold::devserver {
namespace {

constexpr std::size_t kMaxPayloadBytes = 4 * 1024 * 1024;
// More workers than one client address may hold connections, so slow clients from one place always
// leave some for everybody else.
constexpr std::size_t kWorkerThreads = 128;
constexpr time_t kReadTimeoutSeconds = 10;
constexpr time_t kKeepAliveTimeoutSeconds = 5;

std::string default_error_text(int status) {
    switch (status) {
        case 400:
            return "Некорректный запрос";
        case 401:
            return "Требуется вход в аккаунт";
        case 403:
            return "Доступ запрещён";
        case 404:
            return "Не найдено";
        case 405:
            return "Метод не поддерживается";
        case 413:
            return "Слишком большой запрос";
        case 411:
            return "Тело запроса должно иметь заданную длину (Content-Length)";
        case 414:
            return "Слишком длинный адрес запроса";
        case 415:
            return "Неподдерживаемый тип тела запроса";
        default:
            return status >= 500 ? "Внутренняя ошибка сервера" : "Ошибка запроса";
    }
}

// CORS, the chunked-body refusal, the simulated latency, JSON error replies and the request log.
void add_middleware(Backend& b) {
    auto allowed_origin = [&b](const Request& req) -> std::string {
        std::string origin = req.get_header_value("Origin");
        return !origin.empty() && b.origin_allowed(req) ? origin : std::string();
    };
    auto add_cors = [](Response& res, const std::string& origin) {
        if (origin.empty() || res.has_header("Access-Control-Allow-Origin")) return;
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
    };
    b.http.set_pre_routing_handler([&b, allowed_origin, add_cors](const Request& req, Response& res) {
        if (b.options.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(b.options.latency_ms));
        // The body limit only holds for bodies of a declared length: a chunked body is never read.
        if (req.has_header("Transfer-Encoding")) {
            res.set_header("Connection", "close");
            fail(res, 411, "Тело запроса должно иметь заданную длину (Content-Length)");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Without a length the body would be read until the client closes or the read times out.
        if ((req.method == "POST" || req.method == "PUT" || req.method == "PATCH") &&
            !req.has_header("Content-Length")) {
            res.set_header("Connection", "close");
            fail(res, 411, "Тело запроса должно иметь заданную длину (Content-Length)");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A name that is not this server's: a foreign site whose name was pointed at this machine.
        if (!b.host_allowed(req.get_header_value("Host"))) {
            fail(res, 403, "Запросы к серверу под этим именем не разрешены");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A page of another site: refused whatever the method, not only its preflight.
        std::string origin = allowed_origin(req);
        if (req.has_header("Origin") && origin.empty()) {
            fail(res, 403, "Запросы с этого адреса не разрешены");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
        add_cors(res, origin);
        res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
        res.set_header("Access-Control-Max-Age", "600");
        reply(res, 200, ojson::object());
        return httplib::Server::HandlerResponse::Handled;
    });
    b.http.set_post_routing_handler([allowed_origin, add_cors](const Request& req, Response& res) {
        add_cors(res, allowed_origin(req));
        if (req.path.starts_with("/api/")) res.set_header("Cache-Control", "no-store");
    });
    b.http.set_error_handler([](const Request&, Response& res) {
        if (res.body.empty()) {
            reply(res, res.status, {{"error", default_error_text(res.status)}});
        }
    });
    b.http.set_exception_handler([&b](const Request& req, Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const nlohmann::json::type_error& e) {
            // A field of the wrong type that a handler did not check itself: the client's fault.
            b.log_line("wrong type in " + req.method + " " + req.path + ": " + e.what());
            fail(res, 400, "Некорректный запрос: поле неверного типа");
            return;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
        b.log_line("error in " + req.method + " " + req.path + ": " + what);
        fail(res, 500, "Внутренняя ошибка сервера");
    });
    b.http.set_logger([&b](const Request& req, const Response& res) {
        b.log_line((req.method.empty() ? std::string("-") : req.method) + " " +
                   (req.target.empty() ? std::string("-") : req.target) + " " + std::to_string(res.status));
    });
}

}  // namespace

struct DevServer::Impl {
    Backend backend;
};

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DevServer::~DevServer() = default;

std::expected<std::unique_ptr<DevServer>, std::string> DevServer::create(ServerOptions options) {
    auto impl = std::make_unique<Impl>();
    Backend& b = impl->backend;
    if (options.pbkdf2_iterations <= 0) options.pbkdf2_iterations = kDefaultPbkdf2Iterations;
    auto canonical_dir = [](const std::optional<fs::path>& dir,
                            const char* what) -> std::expected<std::optional<fs::path>, std::string> {
        if (!dir) return std::optional<fs::path>();
        std::error_code ec;
        fs::path real = fs::canonical(*dir, ec);
        if (ec || !fs::is_directory(real, ec))
            return std::unexpected(std::string(what) + " folder not found: " + dir->string());
        return std::optional<fs::path>(real);
    };
    auto cdn = canonical_dir(options.cdn_dir, "--cdn");
    if (!cdn) return std::unexpected(cdn.error());
    auto ui = canonical_dir(options.ui_dir, "--ui");
    if (!ui) return std::unexpected(ui.error());
    b.cdn_root = *cdn;
    b.ui_root = *ui;
    auto store = Store::open(options.data_dir, options.seed_file, options.pbkdf2_iterations, options.wall_clock_ms);
    if (!store) return std::unexpected(store.error());
    b.store = std::move(*store);
    b.options = std::move(options);
    int slots =
        b.options.max_hashing > 0 ? b.options.max_hashing : static_cast<int>(std::thread::hardware_concurrency());
    b.hash_slots = std::make_unique<HashSlots>(std::max(slots, 1));
    if (b.options.link_kbit > 0) b.link = std::make_unique<SharedLink>(b.options.link_kbit);
    b.http.set_payload_max_length(kMaxPayloadBytes);
    b.http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    b.http.set_read_timeout(kReadTimeoutSeconds, 0);
    b.http.set_write_timeout(kReadTimeoutSeconds, 0);
    b.http.set_keep_alive_timeout(kKeepAliveTimeoutSeconds);
    // The simulated latency is spent before the body is read, so it is added to the deadline.
    b.http.set_connection_limits({std::chrono::milliseconds(b.options.request_deadline_ms + b.options.latency_ms),
                                  static_cast<std::size_t>(std::max(b.options.connections_per_address, 1))});
    // Replies are never sniffed into another type (an uploaded "PNG" shown as a page).
    b.http.set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    // Headers and body go out in separate writes: without this, Nagle and delayed ACKs add ~40 ms per reply.
    b.http.set_tcp_nodelay(true);
    // No SO_REUSEPORT: a second server on the same port must fail, not share the traffic.
    b.http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    add_middleware(b);
    add_auth_routes(b);
    add_account_routes(b);
    add_news_routes(b);
    add_admin_routes(b);
    add_launch_routes(b);
    add_file_routes(b);
    return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

std::expected<int, std::string> DevServer::bind() {
    Backend& b = impl_->backend;
    auto& o = b.options;
    int port = o.port;
    if (port == 0) {
        port = b.http.bind_to_any_port(o.host);
        if (port <= 0) return std::unexpected("cannot bind " + o.host + " on any port");
    } else if (!b.http.bind_to_port(o.host, port)) {
        return std::unexpected("cannot bind " + o.host + ":" + std::to_string(port) + " (in use?)");
    }
    if (!b.http.widen_backlog()) return std::unexpected("cannot listen on " + o.host + ":" + std::to_string(port));
    b.port = port;
    std::string p = std::to_string(port);
    b.origins = {"app://main",
                 "http://127.0.0.1:5173",
                 "http://localhost:5173",
                 "http://127.0.0.1:" + p,
                 "http://localhost:" + p,
                 "http://[::1]:" + p,
                 "http://" + url_host(o.host) + ":" + p};
    if (!o.public_url.empty()) b.origins.insert(origin_of(o.public_url));
    for (const auto& origin : o.extra_origins) b.origins.insert(origin);
    return port;
}

bool DevServer::run() {
    Backend& b = impl_->backend;
    // Expired sessions leave the database while the server runs, not only at the next sign-in.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::jthread reaper([&](std::stop_token stop) {
        const auto interval = std::chrono::milliseconds(std::max(b.options.session_reap_interval_ms, 1));
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait_for(lock, stop, interval, [] { return false; });
            if (stop.stop_requested()) return;
            std::lock_guard store_lock(b.store->mutex());
            if (auto r = b.store->reap_sessions(); !r) b.log_line("cannot drop expired sessions: " + r.error());
        }
    });
    return b.http.listen_after_bind();
}

void DevServer::stop() { impl_->backend.http.halt(); }

std::string DevServer::base_url() const { return impl_->backend.base_url(); }

}  // namespace tarnhold::devserver
