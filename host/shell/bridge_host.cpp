#include "shell/bridge_host.hpp"

#include "core/version.hpp"
#include "platform/text.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace tarnhold::shell {

namespace {

using json = nlohmann::ordered_json;

}  // namespace

// The rest decision and its actions; the event sink of every command (any thread) reports the game's status.
// Where the toolkit can, the resting page is ended altogether and made again when the rest is over; the new
// page is handed what the old one showed once it listens.
class RestKeeper : public std::enable_shared_from_this<RestKeeper> {
public:
    RestKeeper(std::shared_ptr<Toolkit> toolkit, std::shared_ptr<EventPump> pump, std::chrono::milliseconds after)
        : toolkit_(std::move(toolkit)), pump_(std::move(pump)), after_(after) {}

    void game(bool running) {  // any thread
        toolkit_->post([self = shared_from_this(), running] { self->step(self->watch_.game(running)); });
    }
    void away(bool away) { step(watch_.away(away)); }  // UI thread
    bool resting() const { return watch_.resting(); }
    void close() { closed_ = true; }

    // UI thread, from here on.
    void listening() {
        if (closed_ || page_ != Page::loading) return;  // the first page, or one that said so already
        page_ = Page::live;
        auto shown = [toolkit = std::weak_ptr<Toolkit>(toolkit_)] {
            if (auto t = toolkit.lock()) t->page_back();
        };
        if (watch_.resting()) {
            // The player left again while it loaded: it hears what it missed, then rests like the old one.
            pump_->hand_over(std::nullopt);
            pump_->when_delivered(shown);
            begin_rest();
            return;
        }
        std::optional<QueuedEvent> then;
        if (dropped_for_rest_) then = QueuedEvent{std::string(kRestEvent), rest_payload(false)};
        dropped_for_rest_ = false;
        pump_->hand_over(std::move(then));
        pump_->when_delivered(shown);
    }
    bool lost() {
        if (closed_) return false;
        if (page_ == Page::dropped) return false;
        if (page_ == Page::live) {
            pump_->hold();  // already holding while resting
            if (watch_.resting()) {
                page_ = Page::dropped;
                dropped_for_rest_ = true;
                return false;  // made again when the rest is over, like a dropped one
            }
        }
        page_ = Page::loading;
        return true;
    }

private:
    enum class Page { live, dropped, loading };

    static std::string rest_payload(bool resting) { return json{{"resting", resting}}.dump(); }

    void begin_rest() {
        // In line with the game's lines. While resting, the events wait here: the page shows none of them,
        // and each batch handed over would be script work and heap in the web process for nothing.
        pump_->push(kRestEvent, rest_payload(true));
        pump_->hold();
        // Once the page has heard it, the toolkit may end the page altogether.
        pump_->when_delivered([self = weak_from_this()] {
            auto k = self.lock();
            if (!k || k->closed_ || !k->watch_.resting() || k->page_ != Page::live) return;
            if (k->toolkit_->drop_page()) {
                k->page_ = Page::dropped;
                k->dropped_for_rest_ = true;
            }
        });
    }

    void step(RestWatch::Step s) {
        if (closed_) return;
        if (s.arm)
            toolkit_->after(after_, [self = weak_from_this(), ticket = *s.arm] {
                if (auto k = self.lock()) k->step(k->watch_.elapsed(ticket));
            });
        if (!s.resting) return;
        if (*s.resting) {
            // A page still loading rests once it listens.
            if (page_ == Page::live) begin_rest();
        } else if (page_ == Page::dropped) {
            // The held events and the rest's end go to the new page once it listens.
            page_ = Page::loading;
            toolkit_->restore_page();
        } else if (page_ == Page::live) {
            // They go in, in order, just before the page hears that the rest is over.
            pump_->release(kRestEvent, rest_payload(false));
        }
        toolkit_->set_resting(*s.resting);
    }

    std::shared_ptr<Toolkit> toolkit_;
    std::shared_ptr<EventPump> pump_;
    std::chrono::milliseconds after_;
    RestWatch watch_;  // UI thread only
    Page page_ = Page::live;
    bool dropped_for_rest_ = false;  // the new page is to hear that the rest is over
    bool closed_ = false;
};

namespace {

class PumpSink : public EventSink {
public:
    PumpSink(std::shared_ptr<EventPump> pump, std::shared_ptr<RestKeeper> rest)
        : pump_(std::move(pump)), rest_(std::move(rest)) {}
    void emit(std::string_view event, const std::string& payload_json) override {
        if (event == "game:status")
            if (auto running = game_running_from_status(payload_json)) rest_->game(*running);
        pump_->push(event, payload_json);
    }

private:
    std::shared_ptr<EventPump> pump_;
    std::shared_ptr<RestKeeper> rest_;
};

// A WindowOps for command threads: every call runs on the UI thread and waits for its answer.
class MarshalledWindow : public WindowOps {
public:
    MarshalledWindow(std::shared_ptr<BridgeHost> host, std::shared_ptr<Toolkit> toolkit)
        : host_(std::move(host)), toolkit_(std::move(toolkit)) {}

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
        toolkit_->post([host = std::weak_ptr<BridgeHost>(host_), promise, op] {
            auto h = host.lock();
            if (!h || h->closed())
                promise->set_value(std::unexpected(kWindowClosed));
            else
                promise->set_value(h->window_op(op, json::object()));
        });
        // The loop may already have ended, and then nothing will ever answer.
        while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
            if (host_->closed()) return std::unexpected(kWindowClosed);
        return answer.get();
    }

    std::shared_ptr<BridgeHost> host_;
    std::shared_ptr<Toolkit> toolkit_;
};

}  // namespace

void EventPump::push(std::string_view name, std::string payload_json) {
    if (closed_.load()) return;
    if (queue_.push(name, std::move(payload_json))) toolkit_->post([self = shared_from_this()] { self->drain(); });
}

void EventPump::hold() { queue_.hold(); }

void EventPump::release(std::string_view then_name, std::string then_payload_json) {
    if (closed_.load()) return;
    if (queue_.release(then_name, std::move(then_payload_json)))
        toolkit_->post([self = shared_from_this()] { self->drain(); });
}

void EventPump::hand_over(std::optional<QueuedEvent> then) {
    if (closed_.load()) return;
    if (queue_.hand_over(std::move(then))) toolkit_->post([self = shared_from_this()] { self->drain(); });
}

void EventPump::when_delivered(std::function<void()> fn) {
    delivered_waiters_.push_back(std::move(fn));
    toolkit_->post([self = shared_from_this()] { self->drain(); });
}

void EventPump::close() { closed_ = true; }

void EventPump::drain() {
    if (in_flight_) return;  // the finishing delivery drains again
    auto batch = queue_.take_batch(limits_);
    if (batch.empty() || closed_.load()) {
        auto waiters = std::move(delivered_waiters_);
        delivered_waiters_.clear();
        for (auto& fn : waiters) fn();
        return;
    }
    in_flight_ = true;
    // No page to take them (reloading, closing): those events are lost, the next batch goes on.
    toolkit_->deliver(batch_json(batch), [self = shared_from_this()] {
        self->in_flight_ = false;
        self->drain();
    });
}

BridgeHost::BridgeHost(const CommandTable& table, const HostContext& host, const Options& options,
                       std::shared_ptr<Toolkit> toolkit, BatchLimits limits)
    : table_(std::make_shared<const CommandTable>(table)),
      host_(std::make_shared<const HostContext>(host)),
      toolkit_(std::move(toolkit)),
      pump_(std::make_shared<EventPump>(toolkit_, limits)),
      rest_(std::make_shared<RestKeeper>(toolkit_, pump_, options.rest_after)),
      app_(std::make_shared<PumpSink>(pump_, rest_)),
      origin_(options.dev_server ? std::string(kDevServerOrigin) : std::string(kAppOrigin)),
      dev_server_(options.dev_server),
      assets_(std::make_shared<AssetServer>(options.assets ? *options.assets : ui_assets)) {}

void BridgeHost::window_away(bool away) { rest_->away(away); }

bool BridgeHost::resting() const { return rest_->resting(); }

void BridgeHost::page_listening() { rest_->listening(); }

bool BridgeHost::page_lost() { return rest_->lost(); }

std::expected<json, std::string> BridgeHost::page_note(std::string_view name) {
    if (name == kPageListening)
        page_listening();
    else if (name == kPageLinesCleared)
        pump_->clear_lines();
    else
        return std::unexpected("page note " + std::string(name) + " not known");
    return json(nullptr);
}

std::string BridgeHost::entry_url() const { return origin_ + (dev_server_ ? "/" : std::string(kEntryPath)); }

bool BridgeHost::allows_navigation(std::string_view u) const {
    return u.starts_with(origin_ + "/") || u == origin_ || u == "about:blank" || u == "about:srcdoc";
}

void BridgeHost::on_message(const std::optional<std::string>& text, std::shared_ptr<Reply> reply) {
    // Only the app's own page gets answers; the bridge world is injected nowhere else, this is the backstop.
    if (!toolkit_->page_uri().starts_with(origin_ + "/")) {
        reply->answer(reply_error("refused: the caller is not the launcher's own page"));
        return;
    }
    if (!text) {
        reply->answer(reply_error("malformed bridge message"));
        return;
    }
    auto req = parse_request(*text);
    if (!req) {
        reply->answer(reply_error(req.error()));
        return;
    }
    if (req->kind == BridgeRequest::Kind::page) {
        auto r = page_note(req->name);
        reply->answer(r ? reply_ok(*r) : reply_error(r.error()));
        return;
    }
    if (req->kind == BridgeRequest::Kind::window) {
        auto r = window_op(req->name, req->args);
        reply->answer(r ? reply_ok(*r) : reply_error(r.error()));
        return;
    }
    if (!table_->contains(req->name)) {
        reply->answer(reply_error(unknown_command_text(req->name)));
        return;
    }
    start_command(std::move(*req), std::move(reply));
}

void BridgeHost::start_command(BridgeRequest req, std::shared_ptr<Reply> reply) {
    // The reply is answered and released on the UI thread only: the task posted by finish holds the last
    // reference.
    auto finish = [toolkit = toolkit_](std::shared_ptr<Reply> r, std::string text) {
        toolkit->post([r = std::move(r), text = std::move(text)] { r->answer(text); });
    };
    auto window = std::make_shared<MarshalledWindow>(shared_from_this(), toolkit_);
    // Every command on its own thread: the UI keeps drawing and events keep flowing while it runs.
    try {
        ++running_;
        std::thread([self = shared_from_this(), window, req = std::move(req), reply, finish]() mutable {
            std::string text;
            try {
                CallContext call{*self->host_, self->app_, window.get()};
                auto result = self->table_->dispatch(req.name, req.args, call);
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
            finish(std::move(reply), std::move(text));
            --self->running_;
        }).detach();
    } catch (const std::exception& e) {
        --running_;
        finish(std::move(reply), reply_error(std::string("cannot start the command: ") + e.what()));
    }
}

std::expected<json, std::string> BridgeHost::window_op(std::string_view op, const json& args) {
    return run_window_op(toolkit_, op, args);
}

void BridgeHost::window_closed() {
    closed_ = true;
    rest_->close();
    pump_->close();
}

std::filesystem::path shell_data_dir(const HostContext& host, std::string_view bundle_id,
                                     const std::filesystem::path& fallback) {
    if (host.env.xdg_data_home) return *host.env.xdg_data_home / bundle_id;
    if (host.env.home) return *host.env.home / ".local" / "share" / bundle_id;
    return fallback / bundle_id;
}

std::string script_match_pattern(std::string_view origin) {
    std::string allow(origin);
    if (auto colon = allow.rfind(':'); colon != std::string::npos && colon > allow.find("://") + 2) allow.resize(colon);
    return allow + "/*";
}

std::string bridge_script(std::string_view path, Painting painting) {
    const EmbeddedFile* f = bridge_scripts.find(path);
    if (!f) return {};
    auto text = decompress(*f);
    if (!text) return {};
    // The page's marker carries the launcher's version, which lives in the build configuration.
    replace_all(*text, "@TARNHOLD_VERSION@", kLauncherVersion);
    replace_all(*text, "@TARNHOLD_PAINTING@", painting_name(painting));
    return *text;
}

std::optional<std::string> app_icon_png(const AssetBundle& assets) {
    const EmbeddedFile* f = assets.find("/icon.png");
    if (!f) return std::nullopt;
    auto png = decompress(*f);
    if (!png) return std::nullopt;
    return *png;
}

}  // namespace tarnhold::shell
