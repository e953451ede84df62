#pragma once
// The portable half of every shell: what the page's bridge reaches, independent of the window toolkit.
// The toolkit half implements Toolkit (toolkit.hpp).
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "core/context.hpp"
#include "shell/assets.hpp"
#include "shell/toolkit.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/event_queue.hpp"
#include "shell/painting.hpp"
#include "shell/rest.hpp"
#include "shell/shell.hpp"
#include "shell/window_ops.hpp"

namespace tarnhold::shell {

// Events from any thread into the page, in order, one delivery per batch and at most one delivery in
// flight so a flood cannot pile up batches in the web process.
class EventPump : public std::enable_shared_from_this<EventPump> {
public:
    explicit EventPump(std::shared_ptr<Toolkit> toolkit, BatchLimits limits = {})
        : toolkit_(std::move(toolkit)), limits_(limits) {}

    void push(std::string_view name, std::string payload_json);  // any thread
    // Any thread. Later events wait (event_queue.hpp) until release(), which sends them ahead of `then`.
    void hold();
    void release(std::string_view then_name, std::string then_payload_json);
    // Any thread. Ends the hold for a new page: the state it needs first (event_queue.hpp), then the held events.
    void hand_over(std::optional<QueuedEvent> then);
    void clear_lines() { queue_.clear_lines(); }
    // UI thread. Runs fn on the UI thread once every event not held has been handed to the page.
    void when_delivered(std::function<void()> fn);
    void close();  // UI thread; later events are dropped

private:
    void drain();

    std::shared_ptr<Toolkit> toolkit_;
    BatchLimits limits_;
    EventQueue queue_;
    std::atomic<bool> closed_{false};
    bool in_flight_ = false;                                // UI thread only
    std::vector<std::function<void()>> delivered_waiters_;  // UI thread only
};

class RestKeeper;

class BridgeHost : public std::enable_shared_from_this<BridgeHost> {
public:
    // Command threads may outlive the caller's table and context: the host keeps its own copies.
    BridgeHost(const CommandTable& table, const HostContext& host, const Options& options,
               std::shared_ptr<Toolkit> toolkit, BatchLimits limits = {});

    // The origin the page lives on and the address to load first.
    const std::string& origin() const { return origin_; }
    std::string entry_url() const;
    const std::shared_ptr<AssetServer>& assets() const { return assets_; }
    const HostContext& host() const { return *host_; }

    // UI thread. Answers a message of the page's bridge: at once for refusals and window operations,
    // from a command's own thread (marshalled back) for commands.
    void on_message(const std::optional<std::string>& text, std::shared_ptr<Reply> reply);
    // Frames never leave the origin; about:blank/about:srcdoc are where script-built iframes live.
    bool allows_navigation(std::string_view uri) const;
    // UI thread. One of the page's window operations by name (window_ops.hpp).
    std::expected<nlohmann::ordered_json, std::string> window_op(std::string_view op,
                                                                 const nlohmann::ordered_json& args);
    // UI thread, once: the window is gone; commands still running get the closed-window error.
    void window_closed();
    // UI thread. The player left the window (minimised, hidden, not focused) or came back to it.
    void window_away(bool away);
    bool resting() const;  // UI thread
    // UI thread. A page (made again after drop_page() or a lost page) has subscribed to the host's events.
    void page_listening();
    // UI thread. The page's process ended on its own (crashed): true when the toolkit should load the page
    // again now; otherwise the host asks for it (restore_page()) when the rest is over.
    bool page_lost();

    // Any thread. The sink handed to commands: events go to the page.
    const AppHandle& app() const { return app_; }
    int running() const { return running_.load(); }
    bool closed() const { return closed_.load(); }

private:
    void start_command(BridgeRequest req, std::shared_ptr<Reply> reply);
    std::expected<nlohmann::ordered_json, std::string> page_note(std::string_view name);

    std::shared_ptr<const CommandTable> table_;
    std::shared_ptr<const HostContext> host_;
    std::shared_ptr<Toolkit> toolkit_;
    std::shared_ptr<EventPump> pump_;
    std::shared_ptr<RestKeeper> rest_;  // before app_, whose sink reports the game's status to it
    AppHandle app_;
    std::string origin_;
    bool dev_server_ = false;
    std::shared_ptr<AssetServer> assets_;
    std::atomic<bool> closed_{false};
    std::atomic<int> running_{0};
};

// Where the web view keeps its own data (local storage): $XDG_DATA_HOME/ID, else ~/.local/share/ID, else
// below the toolkit's fallback.
std::filesystem::path shell_data_dir(const HostContext& host, std::string_view bundle_id,
                                     const std::filesystem::path& fallback);

// The user-script match pattern for an origin: patterns know no ports, so "http://127.0.0.1:5173" becomes
// "http://127.0.0.1/*". Navigation never leaves the origin itself, and answers go only to a page on it.
std::string script_match_pattern(std::string_view origin);

// One of the bridge scripts (js/), unpacked; empty when missing. The page learns how it is painted.
std::string bridge_script(std::string_view path, Painting painting = Painting::Composited);

// The window icon (PNG bytes) from the front end's bundle, if it has one.
std::optional<std::string> app_icon_png(const AssetBundle& assets);

}  // namespace tarnhold::shell
