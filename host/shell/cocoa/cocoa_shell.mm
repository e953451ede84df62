// The desktop shell on macOS: an AppKit window + WKWebView. Only the toolkit calls live here; the bridge
// itself is BridgeHost's (toolkit.hpp describes the split). Objective-C++ with ARC.
#import <Cocoa/Cocoa.h>
#import <WebKit/WebKit.h>

#include <dispatch/dispatch.h>
#include <malloc/malloc.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/text.hpp"
#include "shell/bridge_host.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#ifdef TARNHOLD_TEST_BUILD
#include "shell/smoke.hpp"
#endif

namespace tarnhold::shell {
class CocoaToolkit;
}

namespace {

using tarnhold::shell::CocoaToolkit;
using ReplyBlock = void (^)(id _Nullable reply, NSString* _Nullable error);

NSString* ns(std::string_view text) {
    NSString* s = [[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding];
    if (s) return s;
    // A stray byte from a game's output becomes U+FFFD, not a lost batch.
    const std::string valid = tarnhold::utf8_lossy(text);
    return [[NSString alloc] initWithBytes:valid.data() length:valid.size() encoding:NSUTF8StringEncoding];
}

std::optional<std::string> to_std(NSString* s) {
    if (!s) return std::nullopt;
    NSData* bytes = [s dataUsingEncoding:NSUTF8StringEncoding];
    if (!bytes) return std::nullopt;  // lone surrogates
    return std::string(static_cast<const char*>(bytes.bytes), bytes.length);
}

}  // namespace

// Borderless windows refuse the key and main status by default; the launcher's one window needs both.
@interface TarnholdWindow : NSWindow
@end

@implementation TarnholdWindow
- (BOOL)canBecomeKeyWindow {
    return YES;
}
- (BOOL)canBecomeMainWindow {
    return YES;
}
@end

// Answers every request of the app scheme from the embedded bundle.
@interface TarnholdSchemeHandler : NSObject <WKURLSchemeHandler>
- (instancetype)initWithAssets:(std::shared_ptr<tarnhold::shell::AssetServer>)assets;
@end

// The window's, the web view's and the application's delegate, all forwarded to the toolkit.
@interface TarnholdDelegate : NSObject <NSApplicationDelegate,
                                        NSWindowDelegate,
                                        WKNavigationDelegate,
                                        WKUIDelegate,
                                        WKScriptMessageHandlerWithReply,
                                        WKScriptMessageHandler>
- (instancetype)initWithToolkit:(CocoaToolkit*)toolkit;
@end

namespace tarnhold::shell {

namespace {

using Task = std::function<void()>;

// Always deferred, in posting order, from any thread: the main queue runs on the main thread's run loop.
void post_to_ui(Task fn) {
    auto task = std::make_shared<Task>(std::move(fn));
    dispatch_async(dispatch_get_main_queue(), ^{ (*task)(); });
}

// A pending postMessage of the page; WebKit wants every reply handler called exactly once.
class CocoaReply : public Reply {
public:
    explicit CocoaReply(ReplyBlock reply) : reply_(reply) {}
    ~CocoaReply() override {
        if (reply_) reply_(nil, @"the launcher dropped the call");
    }
    void answer(const std::string& text) override {
        if (!reply_) return;
        ReplyBlock r = reply_;
        reply_ = nil;
        r(ns(text), nil);
    }

private:
    ReplyBlock reply_;
};

// The shell's own data on macOS (the instance lock and socket): Application Support, keyed by the bundle id.
std::filesystem::path mac_data_dir(const HostContext& host, std::string_view bundle_id) {
    std::filesystem::path home =
        host.env.home ? *host.env.home : std::filesystem::path(to_std(NSHomeDirectory()).value_or(""));
    return home / "Library" / "Application Support" / bundle_id;
}

// "app://main", "http://127.0.0.1:5173": the form BridgeHost::origin() has.
std::string origin_of(WKSecurityOrigin* o) {
    if (!o) return {};
    std::string out = to_std(o.protocol).value_or("") + "://" + to_std(o.host).value_or("");
    if (o.port != 0) out += ":" + std::to_string(o.port);
    return out;
}

#ifdef TARNHOLD_TEST_BUILD
constexpr auto kSmokePatience = std::chrono::seconds(120);
#endif

}  // namespace

class CocoaToolkit : public Toolkit {
public:
    explicit CocoaToolkit(const Options& options) : options_(options) {}

    bool start(BridgeHost& bridge);
    TarnholdDelegate* delegate() const { return delegate_; }
    int exit_code() const { return exit_code_; }

    void post(Task fn) override { post_to_ui(std::move(fn)); }
    void deliver(const std::string& batch, Task done) override;
    std::string page_uri() const override { return view_ ? to_std(view_.URL.absoluteString).value_or("") : ""; }
    bool has_window() const override { return window_ != nil; }
    void minimize() override { [window_ miniaturize:nil]; }
    void maximize() override {
        if (!window_.isZoomed) [window_ zoom:nil];
    }
    void unmaximize() override {
        if (window_.isZoomed) [window_ zoom:nil];
    }
    // Not performClose: a window without a close button only beeps at it.
    void close() override { [window_ close]; }
    void start_dragging() override;
    void focus() override { show(); }
    void set_title(const std::string& title) override { window_.title = ns(title); }
    WindowState state() const override;
    void after(std::chrono::milliseconds delay, Task fn) override;
    void set_resting(bool resting) override;
    // WKWebView has no public call that ends its web process: the page stays and only its timers sleep
    // (WebKit throttles a hidden or covered view). drop_page() keeps the default, false.
    void restore_page() override;

    // From the delegate, main thread.
    bool show();
    void window_gone();
    void report_away();
    void on_message(WKScriptMessage* message, ReplyBlock reply);
    bool allows_navigation(WKNavigationAction* action) const;
    void page_process_ended();
    void page_loaded() { view_.hidden = NO; }
    void page_closed() {
        if (window_) [window_ close];
    }
    void quit();
#ifdef TARNHOLD_TEST_BUILD
    void on_smoke_report(WKScriptMessage* message);
#endif

private:
    void add_script(WKUserContentController* ucc, const std::string& source, WKContentWorld* world);
    void set_icon();
#ifdef TARNHOLD_TEST_BUILD
    void smoke_done(const std::expected<nlohmann::ordered_json, std::string>& verdict);
#endif

    Options options_;
    AppIdentity identity_;
    MainWindowConfig config_;
    BridgeHost* bridge_ = nullptr;  // lives for the whole event loop
    TarnholdDelegate* delegate_ = nil;
    TarnholdSchemeHandler* scheme_ = nil;
    WKContentWorld* bridge_world_ = nil;
    TarnholdWindow* window_ = nil;
    WKWebView* view_ = nil;
    id mouse_monitor_ = nil;
    NSEvent* last_down_ = nil;  // the press a drag of the page's title bar starts from
    int crash_reloads_ = 0;
    std::optional<bool> away_;  // as last told to the bridge
    int exit_code_ = 0;
#ifdef TARNHOLD_TEST_BUILD
    std::string smoke_sent_;  // the event payload the page is to send back; empty once judged
    bool smoke_event_sent_ = false;
#endif
};

void CocoaToolkit::add_script(WKUserContentController* ucc, const std::string& source, WKContentWorld* world) {
    if (source.empty()) return;
    // WKUserScript knows no match patterns: the main frame never leaves the app's origin (navigation policy),
    // and the bridge answers only a message of the app's own top frame.
    WKUserScript* script = [[WKUserScript alloc] initWithSource:ns(source)
                                                  injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                               forMainFrameOnly:YES
                                                 inContentWorld:world];
    [ucc addUserScript:script];
}

void CocoaToolkit::set_icon() {
    // A bundle has its .icns; an unbundled test binary shows the front end's icon in the Dock.
    if ([[NSBundle mainBundle] objectForInfoDictionaryKey:@"CFBundleIconFile"]) return;
    auto png = app_icon_png(bridge_->assets()->bundle());
    if (!png) return;
    NSData* data = [NSData dataWithBytes:png->data() length:png->size()];
    if (NSImage* image = [[NSImage alloc] initWithData:data]) NSApp.applicationIconImage = image;
}

bool CocoaToolkit::start(BridgeHost& bridge) {
    bridge_ = &bridge;
    delegate_ = [[TarnholdDelegate alloc] initWithToolkit:this];
    bridge_world_ = [WKContentWorld worldWithName:ns(kBridgeWorld)];

    WKWebViewConfiguration* config = [[WKWebViewConfiguration alloc] init];
    // The configuration is copied when the view is made: the app scheme must be registered before.
    scheme_ = [[TarnholdSchemeHandler alloc] initWithAssets:bridge.assets()];
    [config setURLSchemeHandler:scheme_ forURLScheme:ns(kAppScheme)];
    // Local storage (the front end's session) must survive restarts. WKWebView before macOS 14 cannot be given
    // a folder: its persistent store lives under ~/Library/WebKit/<bundle id>, the launcher's own.
    config.websiteDataStore = [WKWebsiteDataStore defaultDataStore];

    WKUserContentController* ucc = config.userContentController;
    // The native handler lives in an isolated world: page scripts and foreign frames never see it.
    [ucc addScriptMessageHandlerWithReply:delegate_ contentWorld:bridge_world_ name:ns(kMessageHandler)];
    add_script(ucc, bridge_script("/isolated.js"), bridge_world_);
    add_script(ucc, bridge_script("/page.js"), WKContentWorld.pageWorld);
    add_script(ucc, options_.extra_page_script, WKContentWorld.pageWorld);
#ifdef TARNHOLD_TEST_BUILD
    if (!options_.smoke_file.empty()) {
        exit_code_ = 1;  // until the verdict says otherwise: a window closed before it is no pass
        smoke_sent_ = "smoke-" + std::to_string(::getpid()) + "-" +
                      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        [ucc addScriptMessageHandler:delegate_ contentWorld:WKContentWorld.pageWorld name:ns(kSmokeHandler)];
        add_script(ucc, smoke_page_script(), WKContentWorld.pageWorld);
        after(kSmokePatience, [this] {
            if (!smoke_sent_.empty())
                smoke_done(std::unexpected(smoke_event_sent_ ? "no report from the page in time"
                                                             : "the page never said it listens"));
        });
    }
#endif

    const NSRect frame = NSMakeRect(0, 0, config_.width, config_.height);
    // No system title bar or frame: the page draws its own; the window still resizes from its edges.
    window_ = [[TarnholdWindow alloc] initWithContentRect:frame
                                                styleMask:NSWindowStyleMaskBorderless | NSWindowStyleMaskResizable |
                                                          NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskClosable
                                                  backing:NSBackingStoreBuffered
                                                    defer:NO];
    window_.releasedWhenClosed = NO;
    window_.title = ns(config_.title);
    window_.identifier = ns(config_.label);
    window_.contentMinSize = NSMakeSize(config_.min_width, config_.min_height);
    window_.hasShadow = YES;
    window_.opaque = YES;
    window_.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
    // The page's background: what shows before the first paint (the view stays hidden until its page loaded).
    window_.backgroundColor = [NSColor colorWithSRGBRed:0x09 / 255.0 green:0x0a / 255.0 blue:0x0d / 255.0 alpha:1.0];
    window_.delegate = delegate_;
    // Centred at first start; later starts put it back where the player left it.
    [window_ center];
    [window_ setFrameAutosaveName:ns(config_.label)];

    view_ = [[WKWebView alloc] initWithFrame:window_.contentView.bounds configuration:config];
    view_.autoresizingMask = NSViewWidthSizable | NSViewHeightSizable;
    view_.navigationDelegate = delegate_;
    view_.UIDelegate = delegate_;
    view_.hidden = YES;
    window_.contentView = view_;
    // Keys reach the page's fields before any click.
    [window_ makeFirstResponder:view_];
    set_icon();

    // The page asks to drag its title bar only after the press reached it: keep that press for
    // performWindowDragWithEvent:, and forget it once the button is up.
    mouse_monitor_ =
        [NSEvent addLocalMonitorForEventsMatchingMask:NSEventMaskLeftMouseDown | NSEventMaskLeftMouseUp
                                              handler:^NSEvent*(NSEvent* event) {
                                                if (event.window && event.window == window_)
                                                    last_down_ = event.type == NSEventTypeLeftMouseDown ? event : nil;
                                                return event;
                                              }];

    NSURL* entry = [NSURL URLWithString:ns(bridge_->entry_url())];
    [view_ loadRequest:[NSURLRequest requestWithURL:entry]];
    // The web process takes a moment to start: unpack the front end meanwhile (the server is thread-safe).
    if (!options_.dev_server) {
        std::shared_ptr<AssetServer> assets = bridge_->assets();
        dispatch_async(dispatch_get_global_queue(QOS_CLASS_UTILITY, 0), ^{ assets->warm(); });
    }
    [window_ makeKeyAndOrderFront:nil];
    [NSApp activateIgnoringOtherApps:YES];
    return true;
}

void CocoaToolkit::deliver(const std::string& batch, Task done) {
    if (!view_) {
        post_to_ui(std::move(done));
        return;
    }
    auto task = std::make_shared<Task>(std::move(done));
    // The batch is an argument of the call, never script source (the engine would compile and keep each one).
    NSDictionary<NSString*, id>* args = @{@"batch" : ns(batch)};
    [view_ callAsyncJavaScript:@"return typeof __tarnholdDeliver === 'function' && __tarnholdDeliver(batch);"
                     arguments:args
                       inFrame:nil
                inContentWorld:bridge_world_
             completionHandler:^(id _Nullable result, NSError* _Nullable error) {
               (void)result;
               (void)error;
               (*task)();
             }];
}

void CocoaToolkit::after(std::chrono::milliseconds delay, Task fn) {
    auto task = std::make_shared<Task>(std::move(fn));
    const auto ns_delay = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ns_delay)), dispatch_get_main_queue(),
                   ^{ (*task)(); });
}

void CocoaToolkit::set_resting(bool resting) {
    // The UI process hands its freed heap back to the system.
    if (resting) malloc_zone_pressure_relief(nullptr, 0);
}

void CocoaToolkit::restore_page() {
    if (!view_) return;
    [view_ loadRequest:[NSURLRequest requestWithURL:[NSURL URLWithString:ns(bridge_->entry_url())]]];
}

void CocoaToolkit::start_dragging() {
    // The press is over already (a quick click): a drag now would have nothing to follow.
    if (!last_down_ || ([NSEvent pressedMouseButtons] & 1) == 0) return;
    [window_ performWindowDragWithEvent:last_down_];
}

WindowState CocoaToolkit::state() const {
    WindowState s;
    const NSWindowStyleMask mask = window_.styleMask;
    s.maximized = window_.isZoomed;
    s.minimized = window_.isMiniaturized;
    s.fullscreen = (mask & NSWindowStyleMaskFullScreen) != 0;
    s.focused = window_.isKeyWindow;
    s.visible = window_.isVisible;
    s.decorated = (mask & NSWindowStyleMaskTitled) != 0;
    s.resizable = (mask & NSWindowStyleMaskResizable) != 0;
    const NSRect outer = window_.frame;
    const NSRect inner = [window_ contentRectForFrameRect:outer];
    s.inner = {static_cast<int>(inner.size.width), static_cast<int>(inner.size.height)};
    s.outer = {static_cast<int>(outer.size.width), static_cast<int>(outer.size.height)};
    // AppKit counts from the bottom of the primary screen, the page from the top.
    NSArray<NSScreen*>* screens = [NSScreen screens];
    const CGFloat top = screens.count > 0 ? NSMaxY(screens[0].frame) : NSMaxY(outer);
    s.x = static_cast<int>(outer.origin.x);
    s.y = static_cast<int>(top - NSMaxY(outer));
    s.scale = static_cast<int>(window_.backingScaleFactor);
    s.title = to_std(window_.title).value_or("");
    return s;
}

bool CocoaToolkit::show() {
    if (!window_) return false;
    if (window_.isMiniaturized) [window_ deminiaturize:nil];
    [NSApp unhide:nil];
    [NSApp activateIgnoringOtherApps:YES];
    [window_ makeKeyAndOrderFront:nil];
    return true;
}

// Away: minimised, hidden, covered or without the focus. Told to the bridge on every change.
void CocoaToolkit::report_away() {
    if (!window_) return;
    const bool away = !window_.isVisible || window_.isMiniaturized || !window_.isKeyWindow || NSApp.isHidden ||
                      (window_.occlusionState & NSWindowOcclusionStateVisible) == 0;
    if (away_ == away) return;
    away_ = away;
    bridge_->window_away(away);
}

void CocoaToolkit::window_gone() {
    if (!window_) return;
    if (mouse_monitor_) [NSEvent removeMonitor:mouse_monitor_];
    mouse_monitor_ = nil;
    last_down_ = nil;
    [view_ stopLoading];
    view_.navigationDelegate = nil;
    view_.UIDelegate = nil;
    // AppKit is still inside the window's close: it goes once that is over.
    NSWindow* closing = window_;
    dispatch_async(dispatch_get_main_queue(), ^{ (void)closing; });
    window_ = nil;
    view_ = nil;
    bridge_->window_closed();
    // stop: ends run only after the next event; the window's close may have come from no event at all.
    [NSApp stop:nil];
    [NSApp postEvent:[NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                        location:NSZeroPoint
                                   modifierFlags:0
                                       timestamp:0
                                    windowNumber:0
                                         context:nil
                                         subtype:0
                                           data1:0
                                           data2:0]
             atStart:NO];
}

void CocoaToolkit::on_message(WKScriptMessage* message, ReplyBlock reply) {
    auto answer = std::make_shared<CocoaReply>(reply);
    // Only the app's own top frame: BridgeHost checks the page's address as well.
    if (!message.frameInfo.isMainFrame || origin_of(message.frameInfo.securityOrigin) != bridge_->origin()) {
        answer->answer(reply_error("refused: the caller is not the launcher's own page"));
        return;
    }
    std::optional<std::string> text;
    if ([message.body isKindOfClass:[NSString class]]) text = to_std(static_cast<NSString*>(message.body));
#ifdef TARNHOLD_TEST_BUILD
    const bool listening = !smoke_sent_.empty() && !smoke_event_sent_ && text && is_listening_note(*text);
#endif
    bridge_->on_message(text, answer);
#ifdef TARNHOLD_TEST_BUILD
    if (listening) {
        smoke_event_sent_ = true;
        bridge_->app().emit(kSmokeEvent, nlohmann::ordered_json(smoke_sent_));
    }
#endif
}

bool CocoaToolkit::allows_navigation(WKNavigationAction* action) const {
    // No target frame: a new window, which is never opened.
    if (!action.targetFrame) return false;
    auto uri = to_std(action.request.URL.absoluteString);
    return uri && bridge_->allows_navigation(*uri);
}

void CocoaToolkit::page_process_ended() {
    std::fprintf(stderr, "tarnhold: the web process ended\n");
    // A blank window helps nobody: reload, but do not loop on a page that keeps crashing. The new page is
    // handed the game's status and lines once it listens.
    if (view_ && crash_reloads_++ < 3 && bridge_->page_lost()) [view_ reload];
}

void CocoaToolkit::quit() {
    if (window_) [window_ close];
    if (bridge_->running() > 0) {
        // A command still runs (a download, say) and nobody is left to hear its answer; exit() would tear
        // down what its thread still uses.
        std::fflush(nullptr);
        std::_Exit(exit_code_);
    }
}

#ifdef TARNHOLD_TEST_BUILD
void CocoaToolkit::on_smoke_report(WKScriptMessage* message) {
    if (smoke_sent_.empty() || !message.frameInfo.isMainFrame ||
        origin_of(message.frameInfo.securityOrigin) != bridge_->origin())
        return;
    std::optional<std::string> text;
    if ([message.body isKindOfClass:[NSString class]]) text = to_std(static_cast<NSString*>(message.body));
    smoke_done(text ? judge_smoke(*text, smoke_sent_) : std::unexpected("the page's report is not a string"));
}

void CocoaToolkit::smoke_done(const std::expected<nlohmann::ordered_json, std::string>& verdict) {
    smoke_sent_.clear();
    std::ofstream(options_.smoke_file, std::ios::binary | std::ios::trunc) << smoke_result(verdict);
    std::fprintf(stderr, "tarnhold: smoke test %s\n", verdict ? "passed" : verdict.error().c_str());
    exit_code_ = verdict ? 0 : 1;
    if (window_) [window_ close];
}
#endif

}  // namespace tarnhold::shell

@implementation TarnholdSchemeHandler {
    std::shared_ptr<tarnhold::shell::AssetServer> _assets;
}

- (instancetype)initWithAssets:(std::shared_ptr<tarnhold::shell::AssetServer>)assets {
    if ((self = [super init])) _assets = std::move(assets);
    return self;
}

- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)task {
    (void)webView;
    NSURL* url = task.request.URL;
    tarnhold::shell::Served served = _assets->serve(to_std(url.absoluteString).value_or(""));
    NSDictionary<NSString*, NSString*>* headers = @{
        @"Content-Type" : ns(served.mime),
        @"Cache-Control" : @"no-cache",
        @"Content-Security-Policy" : ns(_assets->policy()),
    };
    NSHTTPURLResponse* response = [[NSHTTPURLResponse alloc] initWithURL:url
                                                              statusCode:served.status
                                                             HTTPVersion:@"HTTP/1.1"
                                                            headerFields:headers];
    [task didReceiveResponse:response];
    // The reply reads the cached bytes in place; the block keeps them alive until WebKit is done.
    std::shared_ptr<const std::string> body = served.body;
    NSData* data = [[NSData alloc] initWithBytesNoCopy:const_cast<char*>(body->data())
                                                length:body->size()
                                           deallocator:^(void* bytes, NSUInteger length) {
                                             (void)bytes;
                                             (void)length;
                                             (void)body;
                                           }];
    [task didReceiveData:data];
    [task didFinish];
}

- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)task {
    // Every task is answered in full before start returns: nothing is left to stop.
    (void)webView;
    (void)task;
}

@end

@implementation TarnholdDelegate {
    CocoaToolkit* _toolkit;  // outlives the event loop
}

- (instancetype)initWithToolkit:(CocoaToolkit*)toolkit {
    if ((self = [super init])) _toolkit = toolkit;
    return self;
}

// Application.

// ⌘Q, the Dock's Quit and a logout: the window closes as it does from the page, then AppKit ends the process.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
    (void)sender;
    _toolkit->quit();
    return NSTerminateNow;
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
    (void)sender;
    (void)flag;
    _toolkit->show();
    return NO;
}

- (void)applicationDidHide:(NSNotification*)notification {
    (void)notification;
    _toolkit->report_away();
}

- (void)applicationDidUnhide:(NSNotification*)notification {
    (void)notification;
    _toolkit->report_away();
}

// Window.

- (void)windowWillClose:(NSNotification*)notification {
    (void)notification;
    _toolkit->window_gone();
}

- (void)windowDidMiniaturize:(NSNotification*)notification {
    (void)notification;
    _toolkit->report_away();
}

- (void)windowDidDeminiaturize:(NSNotification*)notification {
    (void)notification;
    _toolkit->report_away();
}

- (void)windowDidBecomeKey:(NSNotification*)notification {
    (void)notification;
    _toolkit->report_away();
}

- (void)windowDidResignKey:(NSNotification*)notification {
    (void)notification;
    _toolkit->report_away();
}

- (void)windowDidChangeOcclusionState:(NSNotification*)notification {
    (void)notification;
    _toolkit->report_away();
}

// Web view.

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
    (void)webView;
    decisionHandler(_toolkit->allows_navigation(navigationAction) ? WKNavigationActionPolicyAllow
                                                                  : WKNavigationActionPolicyCancel);
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
    (void)webView;
    (void)navigation;
    _toolkit->page_loaded();
}

- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
    (void)webView;
    _toolkit->page_process_ended();
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
    (void)webView;
    (void)configuration;
    (void)navigationAction;
    (void)windowFeatures;
    return nil;
}

// The page's own window.close().
- (void)webViewDidClose:(WKWebView*)webView {
    (void)webView;
    _toolkit->page_closed();
}

// Messages.

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message
                 replyHandler:(void (^)(id _Nullable reply, NSString* _Nullable errorMessage))replyHandler {
    (void)userContentController;
    _toolkit->on_message(message, replyHandler);
}

- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message {
    (void)userContentController;
#ifdef TARNHOLD_TEST_BUILD
    _toolkit->on_smoke_report(message);
#else
    (void)message;
#endif
}

@end

namespace tarnhold::shell {

namespace {

NSMenuItem* add_item(NSMenu* menu, NSString* title, SEL action, NSString* key) {
    return [menu addItemWithTitle:title action:action keyEquivalent:key];
}

// The application menu and an Edit menu: without Edit's items ⌘C, ⌘V and the rest do nothing in the
// page's fields. Russian, like the rest of the launcher.
NSMenu* main_menu(NSString* name) {
    NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];

    NSMenu* app = [[NSMenu alloc] initWithTitle:name];
    add_item(app, [@"О программе " stringByAppendingString:name], @selector(orderFrontStandardAboutPanel:), @"");
    [app addItem:[NSMenuItem separatorItem]];
    add_item(app, [@"Скрыть " stringByAppendingString:name], @selector(hide:), @"h");
    [app addItem:[NSMenuItem separatorItem]];
    add_item(app, [@"Завершить " stringByAppendingString:name], @selector(terminate:), @"q");
    [bar addItemWithTitle:name action:nil keyEquivalent:@""].submenu = app;

    NSMenu* edit = [[NSMenu alloc] initWithTitle:@"Правка"];
    add_item(edit, @"Отменить", @selector(undo:), @"z");
    NSMenuItem* redo = add_item(edit, @"Повторить", @selector(redo:), @"z");
    redo.keyEquivalentModifierMask = NSEventModifierFlagCommand | NSEventModifierFlagShift;
    [edit addItem:[NSMenuItem separatorItem]];
    add_item(edit, @"Вырезать", @selector(cut:), @"x");
    add_item(edit, @"Скопировать", @selector(copy:), @"c");
    add_item(edit, @"Вставить", @selector(paste:), @"v");
    add_item(edit, @"Выбрать все", @selector(selectAll:), @"a");
    [bar addItemWithTitle:@"Правка" action:nil keyEquivalent:@""].submenu = edit;
    return bar;
}

// SIGINT and SIGTERM close the window, on the main queue, like the GTK shell's signal sources.
dispatch_source_t on_signal(int signo, CocoaToolkit* toolkit) {
    ::signal(signo, SIG_IGN);
    dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(signo), 0,
                                                      dispatch_get_main_queue());
    dispatch_source_set_event_handler(source, ^{
      if (toolkit->has_window()) toolkit->close();
    });
    dispatch_resume(source);
    return source;
}

}  // namespace

int run(const CommandTable& table, const HostContext& host, const Options& options) {
    @autoreleasepool {
        const AppIdentity identity;
        // One window per data folder: starting the launcher again shows the window that is already open.
        auto instance = SingleInstance::claim(mac_data_dir(host, identity.bundle_id));
        if (instance.role() == SingleInstance::Role::raised) return 0;

        NSApplication* app = [NSApplication sharedApplication];
        // An unbundled test binary would otherwise start without a Dock icon, a menu bar or the focus.
        [app setActivationPolicy:NSApplicationActivationPolicyRegular];
        app.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
        app.mainMenu = main_menu(ns(identity.product_name));

        Options opts = options;
        if (!opts.assets) opts.assets = &ui_assets;
        auto toolkit = std::make_shared<CocoaToolkit>(opts);
        auto bridge = std::make_shared<BridgeHost>(table, host, opts, toolkit);
        if (!toolkit->start(*bridge)) return 1;
        app.delegate = toolkit->delegate();  // weak: the toolkit keeps it

        dispatch_source_t sigint = on_signal(SIGINT, toolkit.get());
        dispatch_source_t sigterm = on_signal(SIGTERM, toolkit.get());
        dispatch_source_t raise = nil;
        if (instance.listen_fd() >= 0) {
            raise = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(instance.listen_fd()), 0,
                                           dispatch_get_main_queue());
            SingleInstance* asked = &instance;
            CocoaToolkit* shown = toolkit.get();
            dispatch_source_set_event_handler(raise, ^{
              while (asked->take_request()) asked->answer(shown->show());
            });
            dispatch_resume(raise);
        }

        [app run];

        if (raise) dispatch_source_cancel(raise);
        // The window is gone: a new start need not wait for this process's teardown to be shown nothing.
        instance.release();
        dispatch_source_cancel(sigint);
        dispatch_source_cancel(sigterm);
        const int code = toolkit->exit_code();
        if (bridge->running() > 0) {
            // A command still runs (a download, say) and nobody is left to hear its answer.
            std::fflush(nullptr);
            std::_Exit(code);
        }
        return code;
    }
}

}  // namespace tarnhold::shell
