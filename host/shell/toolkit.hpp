#pragma once
// The seam between the portable bridge host (bridge_host.hpp) and a window toolkit.
//
// BridgeHost owns everything a shell needs once: bridge message dispatch, one thread per command, the
// origin and navigation policy, event batching with one delivery in flight, the window-operation
// table (names, arguments, answers, pixel scaling), the shell's data folder and the bridge scripts to
// inject. A toolkit shell (gtk/ now, a WKWebView one next) owns only the toolkit calls:
//
//  1. Window: one window from MainWindowConfig/AppIdentity (frameless, minimum size, centred, resizable,
//     icon from app_icon_png()), holding one web view. Frameless resizing from the view's outer
//     resize_border pixels where the toolkit does not do it itself (resize_edge_at()).
//  2. Web view: persistent website data under shell_data_dir() (the front end's local storage must
//     survive restarts). Load BridgeHost::entry_url().
//  3. App scheme: register kAppScheme (secure, CORS-enabled) and answer every request with
//     BridgeHost::assets().serve(uri): status, mime as Content-Type, the body bytes as they are,
//     "Cache-Control: no-cache".
//  4. Scripts at document start, top frame only, only on pages matching script_match_pattern(origin):
//     bridge_script("/isolated.js") into an isolated world named kBridgeWorld, which alone carries the
//     reply-able message handler kMessageHandler; bridge_script("/page.js") and
//     Options::extra_page_script into the page's own world.
//  5. Messages of kMessageHandler: BridgeHost::on_message(text, reply) with the message as text
//     (std::nullopt when it is not a string) and a Reply that resolves the page's promise with a string.
//  6. Navigation: every navigation of any frame BridgeHost::allows_navigation(uri) refuses is cancelled;
//     new windows are never opened.
//  7. When the window is gone: BridgeHost::window_closed(), then end the event loop. SIGINT/SIGTERM and
//     the page's own window.close() close the window.
//  8. The primitives of Toolkit below.
//  9. Whenever the window's minimised, hidden or focused state changes: BridgeHost::window_away(away).
// 10. When the page's process ends other than by drop_page(): load the page again only if
//     BridgeHost::page_lost() says so (and not over and over); otherwise the host asks with restore_page().
// Test builds may add automation hooks (WebDriver); release builds must not contain them.
#include <chrono>
#include <functional>
#include <string>

namespace tarnhold::shell {

// Answers one call of the page. Created, answered and destroyed on the UI thread only.
class Reply {
public:
    virtual ~Reply() = default;
    // Resolves the page's postMessage promise with this text (a reply_ok/reply_error JSON text).
    virtual void answer(const std::string& text) = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// A snapshot of the window in logical pixels (the host multiplies by scale for the page).
struct WindowState {
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool focused = false;
    bool visible = false;
    bool decorated = false;
    bool resizable = false;
    Size inner;        // the content area
    Size outer;        // including any frame
    int x = 0, y = 0;  // outer position on screen
    int scale = 1;
    std::string title;
};

class Toolkit {
public:
    virtual ~Toolkit() = default;

    // Any thread. Runs fn later on the UI thread, in posting order, never inline. Tasks posted after the
    // event loop has ended may never run (and are then never destroyed either).
    virtual void post(std::function<void()> fn) = 0;

    // Everything below: UI thread only.

    // Hands a batch of events (a JSON array text) to the page: calls __tarnholdDeliver(batch) in the kBridgeWorld
    // world with the text as a string argument, never as script source (a script per batch would be compiled
    // and kept by the engine). done runs on the UI thread once the call is over, whether it worked or not (no
    // page, reloading).
    virtual void deliver(const std::string& batch, std::function<void()> done) = 0;
    // The top-level page's address now; empty when there is no page.
    virtual std::string page_uri() const = 0;

    // False once the window is gone; no window primitive is called then.
    virtual bool has_window() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    virtual void close() = 0;
    // Moves the window with the pointer, but only while the primary button is still held.
    virtual void start_dragging() = 0;
    virtual void focus() = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual WindowState state() const = 0;

    // Runs fn on the UI thread once `delay` has passed (the rest timer); a toolkit without timers never does.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) {
        (void)delay;
        (void)fn;
    }
    // The window starts or ends resting (rest.hpp): give the engine's memory back.
    virtual void set_resting(bool resting) { (void)resting; }
    // Resting, once the page has heard it (its events are held): end the page and its process, which is not a
    // crash, showing something quiet in its place (the page's look, never a blank or white view). False when
    // this toolkit keeps its page; then nothing else changes.
    virtual bool drop_page() { return false; }
    // After a dropped or lost page: load the page again. The new page tells when it listens
    // (BridgeHost::page_listening()) and is then handed what the old one showed.
    virtual void restore_page() {}
    // The page made again has been handed what the old one showed and draws it with its next frame: whatever
    // stood in for it meanwhile goes.
    virtual void page_back() {}
};

}  // namespace tarnhold::shell
