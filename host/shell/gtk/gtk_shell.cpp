// The desktop shell on Linux: GTK 3 window + WebKitGTK 4.1 web view. Only the toolkit calls live here;
// the bridge itself is BridgeHost's (toolkit.hpp describes the split).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/bridge_host.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace tarnhold::shell {

namespace {

using Task = std::function<void()>;

constexpr guint kWebProcessMemoryLimitMb = 250;

// Queues fn for the GTK main loop. Always deferred, from any thread (g_main_context_invoke would run
// it on a worker thread while nobody owns the context).
void post_to_ui(Task fn) {
    GSource* src = g_idle_source_new();
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        src,
        [](gpointer d) -> gboolean {
            (*static_cast<Task*>(d))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(fn)), [](gpointer d) { delete static_cast<Task*>(d); });
    g_source_attach(src, nullptr);
    g_source_unref(src);
}

// A pending postMessage of the page; the message and its context stay alive until answered.
class GtkReply : public Reply {
public:
    GtkReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
        : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
    ~GtkReply() override {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(ctx_);
    }
    void answer(const std::string& text) override {
        JSCValue* v = jsc_value_new_string(ctx_, text.c_str());
        webkit_script_message_reply_return_value(reply_, v);
        g_object_unref(v);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
};

class GtkToolkit : public Toolkit {
public:
    explicit GtkToolkit(const Options& options) : options_(options) {}

    bool start(BridgeHost& bridge);
    GtkWindow* window() const { return window_; }

    void post(Task fn) override { post_to_ui(std::move(fn)); }
    void deliver(const std::string& batch, Task done) override;
    std::string page_uri() const override {
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri ? uri : "";
    }
    bool has_window() const override { return window_ != nullptr; }
    void minimize() override { gtk_window_iconify(window_); }
    void maximize() override { gtk_window_maximize(window_); }
    void unmaximize() override { gtk_window_unmaximize(window_); }
    void close() override { gtk_window_close(window_); }
    void start_dragging() override;
    void focus() override { gtk_window_present(window_); }
    void set_title(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }
    WindowState state() const override;
    void after(std::chrono::milliseconds delay, Task fn) override;
    void set_resting(bool resting) override;
    bool drop_page() override;
    void restore_page() override;
    void page_back() override;

private:
    WebKitWebContext* make_context();
    WebKitUserContentManager* make_content_manager();
    void set_icon();
    std::optional<Edge> edge_at(double x, double y) const;

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    static void on_app_request(WebKitURISchemeRequest*, gpointer);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer);
    static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
    static gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    void report_away();
#ifdef TARNHOLD_TEST_BUILD
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer);
    bool automation_view_taken_ = false;
#endif

    Options options_;
    Painting painting_ = painting_for_this_machine();
    AppIdentity identity_;
    MainWindowConfig config_;
    BridgeHost* bridge_ = nullptr;  // lives for the whole event loop
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool edge_cursor_ = false;
    // From a press until the pointer moves: WebKit learns what lies under a still pointer only when it
    // moves, so a click that opened a dialog would otherwise leave its button's tooltip coming over it.
    std::optional<std::pair<double, double>> tooltips_held_at_;
    int crash_reloads_ = 0;
    bool dropped_ = false;           // the page was ended on purpose (drop_page), not a crash
    GtkOverlay* overlay_ = nullptr;  // holds the view, and the still below over it
    std::string still_png_;          // the page as it looked when dropped, kept small while resting
    GtkWidget* still_ = nullptr;     // that picture over the view while the page is made again
    int still_ticks_ = 0;
    std::optional<bool> away_;  // as last told to the bridge
};

void GtkToolkit::after(std::chrono::milliseconds delay, Task fn) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer d) -> gboolean {
            (*static_cast<Task*>(d))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(fn)), [](gpointer d) { delete static_cast<Task*>(d); });
}

void GtkToolkit::set_resting(bool resting) {
    // The UI process hands its freed heap back to the system (the web process's engine has its own
    // memory-pressure handler, set up with the context).
    if (resting) malloc_trim(0);
}

bool GtkToolkit::drop_page() {
    if (!view_ || dropped_ || !options_.rest_ends_page) return false;
    dropped_ = true;
    // A picture of the page first, to stand in for it while it is made again; then the page goes. Until then
    // (and without a picture) the view shows its background, the page's own colour.
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<GtkToolkit*>(data);
            cairo_surface_t* shot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (shot && self->dropped_) {
                // As PNG: a few hundred kilobytes held through the rest instead of the raw pixels.
                self->still_png_.clear();
                cairo_surface_write_to_png_stream(
                    shot,
                    +[](void* out, const unsigned char* bytes, unsigned int n) -> cairo_status_t {
                        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), n);
                        return CAIRO_STATUS_SUCCESS;
                    },
                    &self->still_png_);
            }
            if (shot) cairo_surface_destroy(shot);
            // The rest may be over already: then the page stays and is only loaded again.
            if (self->dropped_ && self->view_) webkit_web_view_terminate_web_process(self->view_);
        },
        this);
    return true;
}

void GtkToolkit::restore_page() {
    if (!view_) return;
    dropped_ = false;
    if (!still_png_.empty() && !still_) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(still_png_.data()), still_png_.size(),
                                    nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) {
                still_ = gtk_image_new_from_pixbuf(pb);
                gtk_widget_set_halign(still_, GTK_ALIGN_START);
                gtk_widget_set_valign(still_, GTK_ALIGN_START);
                gtk_overlay_add_overlay(overlay_, still_);
                gtk_widget_show(still_);
            }
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    still_png_.clear();
    still_png_.shrink_to_fit();
    webkit_web_view_load_uri(view_, bridge_->entry_url().c_str());
}

void GtkToolkit::page_back() {
    if (!still_ || still_ticks_ > 0) return;
    still_ticks_ = 1;
    // The page draws what it was handed with its next frame; the picture goes a few frames later.
    gtk_widget_add_tick_callback(
        GTK_WIDGET(view_),
        +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            auto* self = static_cast<GtkToolkit*>(data);
            if (++self->still_ticks_ < 4) return G_SOURCE_CONTINUE;
            self->still_ticks_ = 0;
            if (self->still_) gtk_widget_destroy(self->still_);
            self->still_ = nullptr;
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Away: minimised, hidden or without the focus. Told to the bridge on every change.
void GtkToolkit::report_away() {
    if (!window_) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    const GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    const bool away = !gtk_widget_get_mapped(GTK_WIDGET(window_)) || (st & GDK_WINDOW_STATE_ICONIFIED) ||
                      (st & GDK_WINDOW_STATE_WITHDRAWN) || !gtk_window_is_active(window_);
    if (away_ == away) return;
    away_ = away;
    bridge_->window_away(away);
}

void GtkToolkit::set_icon() {
    auto png = app_icon_png(bridge_->assets()->bundle());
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

WebKitWebContext* GtkToolkit::make_context() {
    // Local storage (the front end's session) must survive restarts: a persistent store of our own.
    std::string data_dir = shell_data_dir(bridge_->host(), identity_.bundle_id, g_get_user_data_dir()).string();
    std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / identity_.bundle_id).string();
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    // The engine's own memory-pressure handler gives caches and collected garbage back once a web process
    // passes a third of this (half: everything it can), checked every 30 s. Its default limit is the
    // machine's memory, which a launcher left open beside a game never reaches; measured, a resting window
    // with the wardrobe's model came out about 14 MB smaller.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMb);
    WebKitWebContext* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                            "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);

    webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), &GtkToolkit::on_app_request,
                                           new std::shared_ptr<AssetServer>(bridge_->assets()),
                                           [](gpointer p) { delete static_cast<std::shared_ptr<AssetServer>*>(p); });
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, std::string(kAppScheme).c_str());

#ifdef TARNHOLD_TEST_BUILD
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(&GtkToolkit::on_automation_started), this);
    }
#endif
    return ctx;
}

WebKitUserContentManager* GtkToolkit::make_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string allow = script_match_pattern(bridge_->origin());
    const char* allow_list[] = {allow.c_str(), nullptr};

    // The native handler lives in an isolated world: page scripts and foreign frames never see it.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, kBridgeWorld);
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&GtkToolkit::on_message), this);

    auto add = [&](const std::string& source, const char* world) {
        if (source.empty()) return;
        WebKitUserScript* s =
            world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list,
                                                     nullptr)
                  : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(ucm, s);
        webkit_user_script_unref(s);
    };
    add(bridge_script("/isolated.js"), kBridgeWorld);
    add(bridge_script("/page.js", painting_), nullptr);
    add(options_.extra_page_script, nullptr);
    return ucm;
}

bool GtkToolkit::start(BridgeHost& bridge) {
    bridge_ = &bridge;
    WebKitWebContext* context = make_context();
    WebKitUserContentManager* ucm = make_content_manager();
    WebKitSettings* settings = webkit_settings_new();
    if (painting_ == Painting::Software)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    bool automation = false;
#ifdef TARNHOLD_TEST_BUILD
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    automation = options_.automation;
#endif
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                         nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    // The page's background: what shows before the first paint and while the page is being made again.
    const GdkRGBA page_background{0x09 / 255.0, 0x0a / 255.0, 0x0d / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &page_background);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkToolkit::on_decide_policy), this);
    g_signal_connect(
        view_, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkToolkit::on_web_process_terminated), this);
    // The page's own close (and WebDriver closing its session) closes the window.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](GtkToolkit* self) {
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
    g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkToolkit::on_button_press), this);
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&GtkToolkit::on_motion), this);
    g_signal_connect(view_, "query-tooltip", G_CALLBACK(&GtkToolkit::on_query_tooltip), this);

    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
    auto away_changed = G_CALLBACK(+[](GtkWidget*, gpointer, GtkToolkit* self) -> gboolean {
        self->report_away();
        return FALSE;
    });
    g_signal_connect(window_, "window-state-event", away_changed, this);
    g_signal_connect(window_, "map-event", away_changed, this);
    g_signal_connect(window_, "unmap-event", away_changed, this);
    g_signal_connect(window_, "notify::is-active", away_changed, this);
    g_signal_connect_swapped(window_, "destroy", G_CALLBACK(+[](GtkToolkit* self) {
                                 self->window_ = nullptr;
                                 self->view_ = nullptr;
                                 self->still_ = nullptr;
                                 self->bridge_->window_closed();
                                 gtk_main_quit();
                             }),
                             this);

    webkit_web_view_load_uri(view_, bridge_->entry_url().c_str());
    // The web process takes a few hundred milliseconds to start: unpack the front end meanwhile, so its
    // requests find everything ready.
    if (!options_.dev_server)
        g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer p) -> gboolean {
                (*static_cast<std::shared_ptr<AssetServer>*>(p))->warm();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<AssetServer>(bridge_->assets()),
            [](gpointer p) { delete static_cast<std::shared_ptr<AssetServer>*>(p); });
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    return true;
}

void GtkToolkit::deliver(const std::string& batch, Task done) {
    if (!view_) {
        post_to_ui(std::move(done));
        return;
    }
    // A GVariant string must be UTF-8; a stray byte from a game's output becomes U+FFFD, not a lost batch.
    const auto size = static_cast<gssize>(batch.size());
    GVariant* text = g_utf8_validate(batch.data(), size, nullptr)
                         ? g_variant_new_string(batch.c_str())
                         : g_variant_new_take_string(g_utf8_make_valid(batch.data(), size));
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert_value(&args, "batch", text);
    webkit_web_view_call_async_javascript_function(
        view_, "return typeof __tarnholdDeliver === 'function' && __tarnholdDeliver(batch);", -1,
        g_variant_dict_end(&args), kBridgeWorld, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Task> done(static_cast<Task*>(data));
            GError* error = nullptr;
            JSCValue* v =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (v) g_object_unref(v);
            if (error) g_error_free(error);
            (*done)();
        },
        new Task(std::move(done)));
}

gboolean GtkToolkit::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!uri || !self->bridge_->allows_navigation(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void GtkToolkit::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    // Ended on purpose while the window rests: the page comes back when the rest is over.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || self->dropped_) return;
    std::fprintf(stderr, "tarnhold: the web process ended (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    // A blank window helps nobody: reload, but do not loop on a page that keeps crashing. The new page is
    // handed the game's status and lines once it listens.
    if (self->crash_reloads_++ < 3 && self->bridge_->page_lost()) webkit_web_view_reload(view);
}

void GtkToolkit::on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    AssetServer& server = **static_cast<std::shared_ptr<AssetServer>*>(data);
    Served served = server.serve(webkit_uri_scheme_request_get_uri(request));
    // The reply reads the cached bytes in place; the GBytes keeps them alive until WebKit is done.
    const std::string& text = *served.body;
    auto* keep = new std::shared_ptr<const std::string>(std::move(served.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        text.data(), text.size(), [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const char* reason = served.status == 200 ? "OK" : served.status == 404 ? "Not Found" : "Internal Server Error";
    const std::string mime(served.mime);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "Content-Security-Policy", server.policy().c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

#ifdef TARNHOLD_TEST_BUILD
void GtkToolkit::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(self->identity_.product_name).c_str());
    webkit_application_info_set_version(info, kLauncherVersionParts[0], kLauncherVersionParts[1],
                                        kLauncherVersionParts[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkToolkit::on_automation_create_view), data);
}

WebKitWebView* GtkToolkit::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    // There is one window; a second browsing context is refused.
    if (self->automation_view_taken_ || !self->view_) return nullptr;
    self->automation_view_taken_ = true;
    return self->view_;
}
#endif

gboolean GtkToolkit::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    std::optional<std::string> text;
    if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    }
    self->bridge_->on_message(text, std::make_shared<GtkReply>(reply, jsc_value_get_context(value)));
    return TRUE;
}

void GtkToolkit::start_dragging() {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    GdkModifierType mask{};
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (gdk) gdk_device_get_state(pointer, gdk, nullptr, &mask);
    // The press is over already (a quick click): a move now would follow the pointer until the next click.
    if (mask & GDK_BUTTON1_MASK) gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

WindowState GtkToolkit::state() const {
    GtkWidget* w = GTK_WIDGET(window_);
    GdkWindow* gdk = gtk_widget_get_window(w);
    const GdkWindowState st = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    WindowState s;
    s.maximized = gtk_window_is_maximized(window_);
    s.minimized = st & GDK_WINDOW_STATE_ICONIFIED;
    s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
    s.focused = gtk_window_is_active(window_);
    s.visible = gtk_widget_is_visible(w);
    s.decorated = gtk_window_get_decorated(window_);
    s.resizable = gtk_window_get_resizable(window_);
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    s.inner = {a.width, a.height};
    if (gdk) {
        GdkRectangle r;
        gdk_window_get_frame_extents(gdk, &r);
        s.outer = {r.width, r.height};
        s.x = r.x;
        s.y = r.y;
    }
    s.scale = gtk_widget_get_scale_factor(w);
    const char* t = gtk_window_get_title(window_);
    s.title = t ? t : "";
    return s;
}

std::optional<Edge> GtkToolkit::edge_at(double x, double y) const {
    if (!window_) return std::nullopt;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(view_), &a);
    return resize_edge_at(x, y, {a.width, a.height}, gtk_window_is_maximized(window_));
}

// Edge lists the edges in GdkWindowEdge's order.
GdkWindowEdge gdk_edge(Edge e) { return static_cast<GdkWindowEdge>(e); }

gboolean GtkToolkit::on_button_press(GtkWidget*, GdkEventButton* ev, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    self->tooltips_held_at_ = std::pair{ev->x_root, ev->y_root};
    if (ev->type != GDK_BUTTON_PRESS || ev->button != 1) return FALSE;
    auto edge = self->edge_at(ev->x, ev->y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(self->window_, gdk_edge(*edge), static_cast<gint>(ev->button),
                                 static_cast<gint>(ev->x_root), static_cast<gint>(ev->y_root), ev->time);
    return TRUE;
}

gboolean GtkToolkit::on_motion(GtkWidget* widget, GdkEventMotion* ev, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    if (self->tooltips_held_at_ && *self->tooltips_held_at_ != std::pair{ev->x_root, ev->y_root})
        self->tooltips_held_at_.reset();
    auto edge = self->edge_at(ev->x, ev->y);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (edge) {
        static constexpr const char* names[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                                "e-resize",  "sw-resize", "s-resize",  "se-resize"};
        GdkCursor* c = gdk_cursor_new_from_name(gtk_widget_get_display(widget), names[static_cast<int>(*edge)]);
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

// Runs before WebKit's own answer; while held, the query ends here with no tooltip.
gboolean GtkToolkit::on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer data) {
    if (!static_cast<GtkToolkit*>(data)->tooltips_held_at_) return FALSE;
    g_signal_stop_emission_by_name(widget, "query-tooltip");
    return FALSE;
}

static_assert(static_cast<int>(Edge::north_west) == GDK_WINDOW_EDGE_NORTH_WEST &&
              static_cast<int>(Edge::north) == GDK_WINDOW_EDGE_NORTH &&
              static_cast<int>(Edge::north_east) == GDK_WINDOW_EDGE_NORTH_EAST &&
              static_cast<int>(Edge::west) == GDK_WINDOW_EDGE_WEST &&
              static_cast<int>(Edge::east) == GDK_WINDOW_EDGE_EAST &&
              static_cast<int>(Edge::south_west) == GDK_WINDOW_EDGE_SOUTH_WEST &&
              static_cast<int>(Edge::south) == GDK_WINDOW_EDGE_SOUTH &&
              static_cast<int>(Edge::south_east) == GDK_WINDOW_EDGE_SOUTH_EAST);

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
    // One window per data folder: starting the launcher again shows the window that is already open.
    auto instance = SingleInstance::claim(shell_data_dir(host, identity.bundle_id, g_get_user_data_dir()));
    if (instance.role() == SingleInstance::Role::raised) return 0;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "tarnhold: cannot start the window shell: no display available\n");
        return 1;
    }
    // The page is dark: what GTK draws for it (a drop-down's open list, the window's own colour before the
    // page paints) follows the dark variant of the theme.
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Both halves of WM_CLASS are the desktop entry's id, so docks and task bars match the window to it
    // (gtk_init would otherwise capitalise the class).
    gdk_set_program_class(std::string(identity.bundle_id).c_str());
    Options opts = options;
    if (!opts.assets) opts.assets = &ui_assets;

    auto toolkit = std::make_shared<GtkToolkit>(opts);
    auto bridge = std::make_shared<BridgeHost>(table, host, opts, toolkit);
    if (!toolkit->start(*bridge)) return 1;

    auto close_window = +[](gpointer d) -> gboolean {
        auto* b = static_cast<GtkToolkit*>(d);
        if (b->window()) gtk_window_close(b->window());
        return G_SOURCE_CONTINUE;
    };
    guint sigint = g_unix_signal_add(SIGINT, close_window, toolkit.get());
    guint sigterm = g_unix_signal_add(SIGTERM, close_window, toolkit.get());
    struct Raise {
        SingleInstance* instance;
        GtkToolkit* toolkit;
    } raise{&instance, toolkit.get()};
    guint raise_watch = 0;
    if (instance.listen_fd() >= 0)
        raise_watch = g_unix_fd_add(
            instance.listen_fd(), G_IO_IN,
            +[](gint, GIOCondition, gpointer d) -> gboolean {
                auto* r = static_cast<Raise*>(d);
                while (r->instance->take_request()) {
                    GtkWindow* w = r->toolkit->window();
                    if (w) {
                        gtk_window_deiconify(w);
                        gtk_window_present(w);
                    }
                    r->instance->answer(w != nullptr);
                }
                return G_SOURCE_CONTINUE;
            },
            &raise);

    gtk_main();

    if (raise_watch) g_source_remove(raise_watch);
    // The window is gone: a new start need not wait for this process's teardown to be shown nothing.
    instance.release();
    g_source_remove(sigint);
    g_source_remove(sigterm);
    if (bridge->running() > 0) {
        // A command still runs (a download, say) and nobody is left to hear its answer.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}

}  // namespace tarnhold::shell
