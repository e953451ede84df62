// The desktop shell on Linux: GTK 3 window + WebKitGTK 4.1 web view.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge_protocol.hpp"
#include "shell/event_queue.hpp"
#include "shell/shell.hpp"

namespace tarnhold::shell {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kWindowClosed = "the launcher window is closed";
constexpr int kResizeBorder = 6;

// Queues fn for the GTK main loop. Always deferred, from any thread (g_main_context_invoke would run
// it on a worker thread while nobody owns the context).
void post_to_ui(std::function<void()> fn) {
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    g_source_attach(src, nullptr);
    g_source_unref(src);
}

// Events from any thread into the page, in order, one script evaluation per batch and at most one
// evaluation in flight so a flood cannot pile up scripts in the web process.
class EventPump : public std::enable_shared_from_this<EventPump> {
public:
    void push(std::string_view name, std::string payload_json) {
        if (closed_.load()) return;
        if (queue_.push(name, std::move(payload_json)))
            post_to_ui([self = shared_from_this()] { self->drain(); });
    }

    void attach(WebKitWebView* view) { view_ = view; }

    void close() {
        closed_ = true;
        view_ = nullptr;
    }

private:
    void drain() {
        if (in_flight_) return;  // the finishing evaluation drains again
        auto batch = queue_.take_batch();
        if (batch.empty() || !view_) return;
        std::string script = delivery_script(batch);
        in_flight_ = true;
        webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), kBridgeWorld,
                                            nullptr, nullptr, &EventPump::on_evaluated,
                                            new std::shared_ptr<EventPump>(shared_from_this()));
    }

    static void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<EventPump>> self(static_cast<std::shared_ptr<EventPump>*>(data));
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (v) g_object_unref(v);
        if (error) g_error_free(error);  // no page to take them (reloading, closing): those events are lost
        (*self)->in_flight_ = false;
        (*self)->drain();
    }

    EventQueue queue_;
    std::atomic<bool> closed_{false};
    WebKitWebView* view_ = nullptr;  // UI thread only
    bool in_flight_ = false;         // UI thread only
};

class PumpSink : public EventSink {
public:
    explicit PumpSink(std::shared_ptr<EventPump> pump) : pump_(std::move(pump)) {}
    void emit(std::string_view event, const std::string& payload_json) override { pump_->push(event, payload_json); }

private:
    std::shared_ptr<EventPump> pump_;
};

// What command threads share with the UI thread; outlives the window.
struct Shared {
    std::shared_ptr<const CommandTable> table;
    std::shared_ptr<const HostContext> host;
    std::atomic<bool> closed{false};
    std::atomic<int> running{0};
};

bool starts_with(const char* s, std::string_view prefix) { return s && std::string_view(s).starts_with(prefix); }

std::filesystem::path shell_data_dir(const HostContext& host, std::string_view bundle_id) {
    if (host.env.xdg_data_home) return *host.env.xdg_data_home / bundle_id;
    if (host.env.home) return *host.env.home / ".local" / "share" / bundle_id;
    return std::filesystem::path(g_get_user_data_dir()) / bundle_id;
}

class GtkShell : public std::enable_shared_from_this<GtkShell> {
public:
    GtkShell(std::shared_ptr<Shared> shared, const Options& options)
        : shared_(std::move(shared)), options_(options), pump_(std::make_shared<EventPump>()),
          app_(std::make_shared<PumpSink>(pump_)),
          origin_(options.dev_server ? std::string(kDevServerOrigin) : std::string(kAppOrigin)),
          assets_(std::make_shared<AssetServer>(*options.assets)) {}

    bool start();
    int exit_code() const { return exit_code_; }

    // Window operations, UI thread only.
    std::expected<json, std::string> window_op(std::string_view op, const json& args);

    GtkWindow* window() const { return window_; }

private:
    WebKitWebContext* make_context();
    WebKitUserContentManager* make_content_manager();
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
    void start_command(BridgeRequest req, WebKitScriptMessageReply* reply, JSCContext* jsctx);
    bool allowed_uri(const char* uri) const;
    void on_destroyed();
    void set_icon();

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static void on_app_request(WebKitURISchemeRequest*, gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);

    std::optional<GdkWindowEdge> edge_at(double x, double y) const;

    std::shared_ptr<Shared> shared_;
    Options options_;
    std::shared_ptr<EventPump> pump_;
    AppHandle app_;
    std::string origin_;
    std::shared_ptr<AssetServer> assets_;  // shared with the scheme handler, which the context may outlive us with
    AppIdentity identity_;
    MainWindowConfig config_;

    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    bool automation_view_taken_ = false;
    bool edge_cursor_ = false;
    int crash_reloads_ = 0;
    int exit_code_ = 0;
};

// A WindowOps for command threads: every call runs on the UI thread and waits for its answer.
class MarshalledWindow : public WindowOps {
public:
    MarshalledWindow(std::weak_ptr<GtkShell> shell, std::shared_ptr<Shared> shared)
        : shell_(std::move(shell)), shared_(std::move(shared)) {}

    std::expected<void, std::string> minimize() override { return act("minimize"); }
    std::expected<void, std::string> maximize() override { return act("maximize"); }
    std::expected<void, std::string> unmaximize() override { return act("unmaximize"); }
    std::expected<void, std::string> close() override { return act("close"); }
    std::expected<bool, std::string> is_maximized() override {
        auto r = call("isMaximized");
        if (!r) return std::unexpected(r.error());
        return r->is_boolean() && r->get<bool>();
    }

private:
    std::expected<void, std::string> act(const char* op) {
        auto r = call(op);
        if (!r) return std::unexpected(r.error());
        return {};
    }

    std::expected<json, std::string> call(const char* op) {
        using Result = std::expected<json, std::string>;
        auto promise = std::make_shared<std::promise<Result>>();
        auto answer = promise->get_future();
        post_to_ui([shell = shell_, promise, op] {
            auto s = shell.lock();
            if (!s || !s->window())
                promise->set_value(std::unexpected(kWindowClosed));
            else
                promise->set_value(s->window_op(op, json::object()));
        });
        // The loop may already have ended, and then nothing will ever answer.
        while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (shared_->closed.load()) return std::unexpected(kWindowClosed);
        return answer.get();
    }

    std::weak_ptr<GtkShell> shell_;
    std::shared_ptr<Shared> shared_;
};

void GtkShell::set_icon() {
    const EmbeddedFile* f = options_.assets->find("/icon.png");
    if (!f) return;
    auto png = decompress(*f);
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window_, pb);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

WebKitWebContext* GtkShell::make_context() {
    // Local storage (the front end's session) must survive restarts: a persistent store of our own.
    std::string data_dir = shell_data_dir(*shared_->host, identity_.bundle_id).string();
    std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / identity_.bundle_id).string();
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), &GtkShell::on_app_request,
                                           new std::shared_ptr<AssetServer>(assets_),
                                           [](gpointer p) { delete static_cast<std::shared_ptr<AssetServer>*>(p); });
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAppScheme).c_str());

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
    return ctx;
}

WebKitUserContentManager* GtkShell::make_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Match patterns know no ports: "http://127.0.0.1:5173" is allowed as "http://127.0.0.1/*". Navigation
    // never leaves the origin itself, and answers go only to a page on it.
    std::string allow = origin_;
    if (auto colon = allow.rfind(':'); colon != std::string::npos && colon > allow.find("://") + 2) allow.resize(colon);
    allow += "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};

    auto script_text = [](std::string_view path) {
        const EmbeddedFile* f = bridge_scripts.find(path);
        auto text = f ? decompress(*f) : std::expected<std::string, std::string>(std::unexpected("missing"));
        return text ? *text : std::string();
    };
    // The native handler lives in an isolated world: page scripts and foreign frames never see it.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, kBridgeWorld);
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&GtkShell::on_message), this);

    auto add = [&](const std::string& source, const char* world) {
        if (source.empty()) return;
        WebKitUserScript* s =
            world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr)
                  : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
    };
    add(script_text("/isolated.js"), kBridgeWorld);
    add(script_text("/page.js"), nullptr);
    add(options_.extra_page_script, nullptr);
    return ucm;
}

bool GtkShell::start() {
    context_ = make_context();
    WebKitUserContentManager* ucm = make_content_manager();
    WebKitSettings* settings = webkit_settings_new();
#ifdef TARNHOLD_TEST_BUILD
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    pump_->attach(view_);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), this);
    // The page's own close (and WebDriver closing its session) closes the window.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](GtkShell* self) {
                                 if (self->window_) gtk_window_close(self->window_);
                             }),
                             this);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_name(GTK_WIDGET(window_), std::string(config_.label).c_str());
    gtk_window_set_role(window_, std::string(config_.label).c_str());
    gtk_window_set_title(window_, std::string(config_.title).c_str());
    gtk_window_set_default_size(window_, config_.width, config_.height);
    GdkGeometry geometry{};
    geometry.min_width = config_.min_width;
    geometry.min_height = config_.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_resizable(window_, TRUE);
    set_icon();

    // Frameless: the outer few pixels of the view resize the window.
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkShell::on_motion), this);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](GtkShell* self) { self->on_destroyed(); }), this);

    const std::string entry = origin_ + (options_.dev_server ? "/" : std::string(kEntryPath));
    webkit_web_view_load_uri(view_, entry.c_str());
    // The web process takes a few hundred milliseconds to start: unpack the front end meanwhile, so its
    // requests find everything ready.
    if (!options_.dev_server)
        g_idle_add_full(G_PRIORITY_LOW, +[](gpointer p) -> gboolean {
            (*static_cast<std::shared_ptr<AssetServer>*>(p))->warm();
            return G_SOURCE_REMOVE;
        }, new std::shared_ptr<AssetServer>(assets_), [](gpointer p) { delete static_cast<std::shared_ptr<AssetServer>*>(p); });
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    return true;
}

void GtkShell::on_destroyed() {
    window_ = nullptr;
    view_ = nullptr;
    shared_->closed = true;
    pump_->close();
    gtk_main_quit();
}

bool GtkShell::allowed_uri(const char* uri) const {
    if (!uri) return false;
    std::string_view u(uri);
    // about:blank / about:srcdoc are where script-built iframes live; they get no bridge.
    return u.starts_with(origin_ + "/") || u == origin_ || u == "about:blank" || u == "about:srcdoc";
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!self->allowed_uri(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::fprintf(stderr, "tarnhold: the web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    // A blank window helps nobody: reload, but do not loop on a page that keeps crashing.
    if (self->crash_reloads_++ < 3) webkit_web_view_reload(view);
}

void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    AssetServer& server = **static_cast<std::shared_ptr<AssetServer>*>(data);
    Served served = server.serve(webkit_uri_scheme_request_get_uri(request));
    // The reply reads the cached bytes in place; the GBytes keeps them alive until WebKit is done.
    const std::string& text = *served.body;
    auto* keep = new std::shared_ptr<const std::string>(std::move(served.body));
    GBytes* bytes = g_bytes_new_with_free_func(text.data(), text.size(),
                                               [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                               keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const char* reason = served.status == 200 ? "OK" : served.status == 404 ? "Not Found" : "Internal Server Error";
    const std::string mime(served.mime);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(self->identity_.product_name).c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_view), data);
}

WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // There is one window; a second browsing context is refused.
    if (self->automation_view_taken_ || !self->view_) return nullptr;
    self->automation_view_taken_ = true;
    return self->view_;
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
    static_cast<GtkShell*>(data)->handle_message(value, reply);
    return TRUE;
}

void GtkShell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* jsctx = jsc_value_get_context(value);
    auto respond = [&](const std::string& text) {
        JSCValue* v = jsc_value_new_string(jsctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    };
    // Only the app's own page gets answers; the bridge world is injected nowhere else, this is the backstop.
    if (!view_ || !starts_with(webkit_web_view_get_uri(view_), origin_ + "/")) {
        respond(reply_error("refused: the caller is not the launcher's own page"));
        return;
    }
    if (!jsc_value_is_string(value)) {
        respond(reply_error("malformed bridge message"));
        return;
    }
    char* raw = jsc_value_to_string(value);
    std::string text(raw ? raw : "");
    g_free(raw);
    auto req = parse_request(text);
    if (!req) {
        respond(reply_error(req.error()));
        return;
    }
    if (req->kind == BridgeRequest::Kind::window) {
        auto r = window_op(req->name, req->args);
        respond(r ? reply_ok(*r) : reply_error(r.error()));
        return;
    }
    if (!shared_->table->contains(req->name)) {
        respond(reply_error(unknown_command_text(req->name)));
        return;
    }
    start_command(std::move(*req), reply, jsctx);
}

void GtkShell::start_command(BridgeRequest req, WebKitScriptMessageReply* reply, JSCContext* jsctx) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(jsctx);
    auto finish = [reply, jsctx](std::string text) {
        post_to_ui([reply, jsctx, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(jsctx, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(jsctx);
        });
    };
    auto window = std::make_shared<MarshalledWindow>(weak_from_this(), shared_);
    // Every command on its own thread: the UI keeps drawing and events keep flowing while it runs.
    try {
        ++shared_->running;
        std::thread([shared = shared_, app = app_, window, req = std::move(req), finish] {
            std::string text;
            try {
                CallContext call{*shared->host, app, window.get()};
                auto result = shared->table->dispatch(req.name, req.args, call);
                if (!result)
                    text = reply_error(unknown_command_text(req.name));
                else if (*result)
                    text = reply_ok(**result);
                else
                    text = reply_error(result->error());
            } catch (const std::exception& e) {
                text = reply_error(e.what());
            } catch (...) {
                text = reply_error("the command failed unexpectedly");
            }
            finish(std::move(text));
            --shared->running;
        }).detach();
    } catch (const std::exception& e) {
        --shared_->running;
        finish(reply_error(std::string("cannot start the command: ") + e.what()));
    }
}

std::expected<json, std::string> GtkShell::window_op(std::string_view op, const json& args) {
    if (!window_) return std::unexpected(kWindowClosed);
    GtkWindow* w = window_;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    if (op == "minimize") {
        gtk_window_iconify(w);
    } else if (op == "maximize") {
        gtk_window_maximize(w);
    } else if (op == "unmaximize") {
        gtk_window_unmaximize(w);
    } else if (op == "isMaximized") {
        return json(static_cast<bool>(gtk_window_is_maximized(w)));
    } else if (op == "close") {
        // Answer first: closing tears down the page that waits for the answer.
        post_to_ui([self = weak_from_this()] {
            if (auto s = self.lock(); s && s->window_) gtk_window_close(s->window_);
        });
    } else if (op == "startDragging") {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gint x = 0, y = 0;
        GdkModifierType mask{};
        gdk_device_get_position(pointer, nullptr, &x, &y);
        if (gdk) gdk_device_get_state(pointer, gdk, nullptr, &mask);
        // The press is over already (a quick click): a move now would follow the pointer until the next click.
        if (mask & GDK_BUTTON1_MASK) gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    } else if (op == "setFocus") {
        gtk_window_present(w);
    } else if (op == "setTitle") {
        auto t = args.find("title");
        if (t == args.end() || !t->is_string()) return std::unexpected(invalid_args_text("setTitle", "title", "expected a string"));
        gtk_window_set_title(w, t->get<std::string>().c_str());
    } else if (op == "isMinimized") {
        return json(static_cast<bool>(state & GDK_WINDOW_STATE_ICONIFIED));
    } else if (op == "isFullscreen") {
        return json(static_cast<bool>(state & GDK_WINDOW_STATE_FULLSCREEN));
    } else if (op == "isFocused") {
        return json(static_cast<bool>(gtk_window_is_active(w)));
    } else if (op == "isVisible") {
        return json(static_cast<bool>(gtk_widget_is_visible(GTK_WIDGET(w))));
    } else if (op == "isDecorated") {
        return json(static_cast<bool>(gtk_window_get_decorated(w)));
    } else if (op == "isResizable") {
        return json(static_cast<bool>(gtk_window_get_resizable(w)));
    } else if (op == "innerSize") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w), &a);
        return json{{"width", a.width * scale}, {"height", a.height * scale}};
    } else if (op == "outerSize") {
        int width = 0, height = 0;
        if (gdk) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gdk, &r);
            width = r.width;
            height = r.height;
        }
        return json{{"width", width * scale}, {"height", height * scale}};
    } else if (op == "outerPosition") {
        int x = 0, y = 0;
        if (gdk) {
            GdkRectangle r;
            gdk_window_get_frame_extents(gdk, &r);
            x = r.x;
            y = r.y;
        }
        return json{{"x", x * scale}, {"y", y * scale}};
    } else if (op == "scaleFactor") {
        return json(scale);
    } else if (op == "title") {
        const char* t = gtk_window_get_title(w);
        return json(std::string(t ? t : ""));
    } else {
        return std::unexpected("window operation " + std::string(op) + " not found");
    }
    return json(nullptr);
}

std::optional<GdkWindowEdge> GtkShell::edge_at(double x, double y) const {
    if (!window_ || gtk_window_is_maximized(window_)) return std::nullopt;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    const bool left = x < kResizeBorder, right = x >= a.width - kResizeBorder;
    const bool top = y < kResizeBorder, bottom = y >= a.height - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
    auto edge = self->edge_at(ev->x, ev->y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(self->window_, *edge, static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                                 static_cast<gint>(ev->y_root), ev->time);
    return TRUE;
}

gboolean GtkShell::on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto edge = self->edge_at(ev->x, ev->y);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (edge) {
        static constexpr const char* names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                                "e-resize",  "sw-resize", "s-resize", "se-resize"};
        GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), names[*edge]);
        gdk_window_set_cursor(gdk, c);
        if (c) g_object_unref(c);
        self->edge_cursor_ = true;
        return TRUE;
    }
    if (self->edge_cursor_) {
        // Back inside: the page's own cursor takes over again with its next update.
        gdk_window_set_cursor(gdk, nullptr);
        self->edge_cursor_ = false;
    }
    return FALSE;
}

// Without a session bus the accessibility bridge would start its own bus daemons on every run.
void quiet_accessibility_without_session_bus() {
    const char* bus = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus && *bus) return;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus")) return;
    g_setenv("NO_AT_BRIDGE", "1", FALSE);
}

}  // namespace

int run(const CommandTable& table, const HostContext& host, const Options& options) {
    quiet_accessibility_without_session_bus();
    const AppIdentity identity;
    g_set_prgname(std::string(identity.bundle_id).c_str());
    g_set_application_name(std::string(identity.product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "tarnhold: cannot start the window shell: no display available\n");
        return 1;
    }
    // Both halves of WM_CLASS are the desktop entry's id, so docks and task bars match the window to it
    // (gtk_init would otherwise capitalise the class).
    gdk_set_program_class(std::string(identity.bundle_id).c_str());
    Options opts = options;
    if (!opts.assets) opts.assets = &ui_assets;

    auto shared = std::make_shared<Shared>();
    // Command threads may outlive this call; they keep their own copies.
    shared->table = std::make_shared<const CommandTable>(table);
    shared->host = std::make_shared<const HostContext>(host);
    auto shell = std::make_shared<GtkShell>(shared, opts);
    if (!shell->start()) return 1;

    guint sigint = g_unix_signal_add(SIGINT, +[](gpointer d) -> gboolean {
        auto* s = static_cast<GtkShell*>(d);
        if (s->window()) gtk_window_close(s->window());
        return G_SOURCE_CONTINUE;
    }, shell.get());
    guint sigterm = g_unix_signal_add(SIGTERM, +[](gpointer d) -> gboolean {
        auto* s = static_cast<GtkShell*>(d);
        if (s->window()) gtk_window_close(s->window());
        return G_SOURCE_CONTINUE;
    }, shell.get());

    gtk_main();

    g_source_remove(sigint);
    g_source_remove(sigterm);
    const int code = shell->exit_code();
    if (shared->running.load() > 0) {
        // A command still runs (a download, say) and nobody is left to hear its answer.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace tarnhold::shell
