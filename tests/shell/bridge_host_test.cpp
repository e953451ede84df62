// The portable bridge host driven through a fake toolkit: no toolkit, no window. The test thread plays
// the UI thread and runs what the host posts to it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/desktop.hpp"
#include "shell/bridge_host.hpp"
#include "support/posted_task_toolkit.hpp"

namespace tarnhold::shell {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Drives a real BridgeHost against a fake window and page. Messages enter through World::send,
// commands run on their own threads, and their answers come back while run_until runs posted tasks
// on the test thread. Events take another path: they are batched, handed to deliver, and the next
// batch waits until finish_delivery. Both fakes note the thread they are used on, so a test can
// check that UI work stayed on the UI thread. Latch holds a command at a known point, and World's
// destructor opens it before waiting for the threads to end.
class FakeToolkit : public PostedTaskToolkit {
public:
    // Tests overwrite this to play a call that comes from another page.
    std::string uri = "app://main/index.html";
    bool window = true;
    // Returned as it stands: maximize and the other primitives only record their call, so a test
    // that needs a changed state must set it here itself.
    WindowState window_state;
    std::vector<std::string> calls;             // window primitives, in order
    std::vector<std::string> batches;           // delivered, in order
    std::deque<std::function<void()>> pending;  // deliveries not finished yet

    // Stores done instead of calling it, which keeps the delivery in flight for as long as the
    // test likes. Calling it here would hide a host that starts a second delivery too early.
    void deliver(const std::string& batch, std::function<void()> done) override {
        check_ui_thread();
        batches.push_back(batch);
        pending.push_back(std::move(done));
    }
    std::string page_uri() const override { return uri; }
    bool has_window() const override { return window; }
    void minimize() override { record("minimize"); }
    void maximize() override { record("maximize"); }
    void unmaximize() override { record("unmaximize"); }
    void close() override { record("close"); }
    void start_dragging() override { record("start_dragging"); }
    void focus() override { record("focus"); }
    void set_title(const std::string& title) override { record("set_title " + title); }
    WindowState state() const override { return window_state; }

    void drop_unfinished() {
        pending.clear();
        drop_posted();
    }
    // Finishes the oldest delivery, as the web view would.
    void finish_delivery() {
        // Needs a delivery in flight, since front on an empty deque is undefined. The callback is
        // taken off the queue before it runs because it may lead to the next deliver, which pushes
        // onto the same queue.
        auto done = std::move(pending.front());
        pending.pop_front();
        done();
    }

    // Taken when the toolkit is built, so a World has to be created on the thread that later runs
    // the posted tasks.
    std::thread::id ui_thread = std::this_thread::get_id();
    bool off_ui_thread = false;  // anything UI-only ran elsewhere

private:
    // Window primitives share one list, so a test can compare their order as well as their names.
    void record(std::string call) {
        check_ui_thread();
        calls.push_back(std::move(call));
    }
    void check_ui_thread() {
        if (std::this_thread::get_id() != ui_thread) off_ui_thread = true;
    }
};

// Shared between World and the replies, so a reply that is released late still has somewhere to
// note its thread. The list is in order of answering, which need not be the order of sending.
struct Answers {
    std::vector<json> list;
    bool off_ui_thread = false;
};

// Checks the thread on destruction as well as on answer, because letting go of a reply is UI work
// too: a command thread that drops the last reference is caught even if the answer itself was
// posted correctly.
class FakeReply : public Reply {
public:
    explicit FakeReply(std::shared_ptr<Answers> answers) : answers_(std::move(answers)) {}
    ~FakeReply() override { check(); }
    void answer(const std::string& text) override {
        check();
        // json::parse throws on text that is not JSON, so a malformed answer never enters the
        // list.
        answers_->list.push_back(json::parse(text));
    }

private:
    void check() {
        if (std::this_thread::get_id() != ui_) answers_->off_ui_thread = true;
    }
    std::shared_ptr<Answers> answers_;
    // The thread that builds the reply counts as the UI thread; send builds it on the test thread.
    std::thread::id ui_ = std::this_thread::get_id();
};

// The events of one delivery script, as the page would parse them.
json delivered(const std::string& batch) { return json::parse(batch); }

// A gate that opens once and stays open, so it does not matter whether release or wait comes
// first. Waiting ends after 60 seconds at the latest and then gives false, so a broken test fails
// instead of hanging.
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard lk(m);
        open = true;
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock lk(m);
        // The predicate is tested under the lock before sleeping and after each wake-up, so
        // neither an earlier release nor a spurious wake-up gives a wrong result.
        return cv.wait_for(lk, 60s, [&] { return open; });
    }
};

// A host with a small command table, wired to the fakes. The latch is made first because the
// handlers copy its pointer, and the table is filled before the host receives it.
struct World {
    explicit World(Options options = {}, BatchLimits limits = {}) {
        latch = std::make_shared<Latch>();
        // Hands its arguments back untouched, so the answer shows what the handler received, such
        // as {} for a message without args.
        table.add("echo", [](const json& args, CallContext&) -> CommandResult { return args; });
        table.add("fail", [](const json&, CallContext&) -> CommandResult {
            return std::unexpected("Ошибка: нет доступа к папке «tarnhold»");
        });
        // Covers the path where a handler throws instead of returning an error: the exception's
        // text has to come back as the answer and the thread must not take the process down.
        table.add("throw",
                  [](const json&, CallContext&) -> CommandResult { throw std::runtime_error("handler blew up"); });
        // Numbers its events per tag, so count 3 with tag "p" emits n = 0, 1, 2 and a gap or swap
        // shows up at the receiver. It answers only after the last emit.
        table.add("emit", [](const json& args, CallContext& call) -> CommandResult {
            const int count = args.value("count", 0);
            for (int i = 0; i < count; ++i) call.app.emit("test:seq", json{{"tag", args.value("tag", "a")}, {"n", i}});
            return json(count);
        });
        // Emits before it waits: once the event arrives, a test knows that the command is running
        // and about to block. The answer tells an opened latch from one that timed out.
        table.add("hold", [l = latch](const json&, CallContext& call) -> CommandResult {
            call.app.emit("test:held", json("waiting"));
            return json(l->wait() ? "released" : "timeout");
        });
        table.add("maximize_window", [](const json&, CallContext& call) -> CommandResult {
            if (auto r = maximize_window(*call.window); !r) return std::unexpected(r.error());
            return json(nullptr);
        });
        // Waits before it touches the window, which gives a test time to close the window in
        // between.
        table.add("minimize_after_release", [l = latch](const json&, CallContext& call) -> CommandResult {
            l->wait();
            if (auto r = minimize_window(*call.window); !r) return std::unexpected(r.error());
            return json(nullptr);
        });
        host = std::make_shared<BridgeHost>(table, HostContext{Config{}, Platform::linux_x64(), Environment{}}, options,
                                            toolkit, limits);
    }
    ~World() {
        latch->release();  // no command thread is left waiting
        // Waiting has to run posted tasks meanwhile, since a command may be blocked on work it
        // handed to the UI thread. A plain join here could wait forever.
        toolkit->run_until([&] { return host->running() == 0; });
        // As a toolkit does when its view goes: deliveries still open and tasks never run are dropped
        // (they hold the event pump, which holds the toolkit).
        toolkit->drop_unfinished();
    }

    // Sends a message; the answer's index in answers->list.
    void send(const std::optional<std::string>& text) { host->on_message(text, std::make_shared<FakeReply>(answers)); }
    // Sends one message and runs posted tasks until the list grows, then returns the newest
    // answer. That is the answer to this message only if no other pending command can answer in
    // the meantime. If nothing comes, the expectation fails and the result is a null json.
    json call(const std::string& kind, const std::string& name, json args = json::object()) {
        const std::size_t before = answers->list.size();
        send(json{{"kind", kind}, {"name", name}, {"args", std::move(args)}}.dump());
        EXPECT_TRUE(toolkit->run_until([&] { return answers->list.size() > before; }));
        return answers->list.size() > before ? answers->list.back() : json();
    }

    CommandTable table;
    std::shared_ptr<Latch> latch;
    std::shared_ptr<FakeToolkit> toolkit = std::make_shared<FakeToolkit>();
    std::shared_ptr<Answers> answers = std::make_shared<Answers>();
    // Declared last, so it is destroyed first, while the table, latch, toolkit and answers still
    // exist.
    std::shared_ptr<BridgeHost> host;
};

// The two answer shapes the page can get: ok false with an error text, or ok true with a value. A
// command without a result still carries value null.
json error(const std::string& text) { return json{{"ok", false}, {"error", text}}; }
json ok(const json& value) { return json{{"ok", true}, {"value", value}}; }

TEST(BridgeHost, AnswersEachMessageWithTheResultOrThePlainErrorText) {
    World w;
    // The message object, the args object and 200 arrays make 202 levels, well past the limit of
    // 64. The text is valid JSON, so it is the depth that gets it refused.
    const std::string deep =
        R"({"kind":"invoke","name":"echo","args":{"a":)" + std::string(200, '[') + std::string(200, ']') + "}}";
    struct Case {
        std::optional<std::string> message;
        json answer;
    } cases[] = {
        {R"({"kind":"invoke","name":"echo","args":{"text":"Привет","n":1.5,"l":[1,null,true]}})",
         ok({{"text", "Привет"}, {"n", 1.5}, {"l", {1, nullptr, true}}})},
        {R"({"kind":"invoke","name":"echo"})", ok(json::object())},
        {R"({"kind":"invoke","name":"fail","args":{}})", error("Ошибка: нет доступа к папке «tarnhold»")},
        {R"({"kind":"invoke","name":"throw","args":{}})", error("handler blew up")},
        {R"({"kind":"invoke","name":"no_such_command","args":{}})", error("command no_such_command not found")},
        {R"({"kind":"invoke","name":"ECHO","args":{}})", error("command ECHO not found")},
        {R"({"kind":"invoke","name":"echo","args":5})", error("arguments of echo must be a JSON object")},
        {R"({"kind":"window","name":"fly","args":{}})", error("window operation fly not found")},
        {R"({"kind":"window","name":"isMaximized"})", ok(false)},
        {std::nullopt, error("malformed bridge message")},
        {"not json", error("malformed bridge message")},
        {R"({"kind":"shell","name":"echo"})", error("malformed bridge message")},
        {deep, error("bridge message refused: JSON nested deeper than 64 levels")},
    };
    // The cases separate two kinds of failure. A known kind with an unknown name gets an error
    // naming it, and the match is case-sensitive, so ECHO is not echo. A missing text, broken JSON
    // or the unknown kind "shell" gets the one malformed text. Missing args count as {}, but args
    // of 5 are refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.value_or("(not a string)"));
        // The list keeps growing over the cases, so each one waits for growth from its own
        // starting size.
        const std::size_t before = w.answers->list.size();
        w.send(c.message);
        ASSERT_TRUE(w.toolkit->run_until([&] { return w.answers->list.size() > before; }));
        EXPECT_EQ(w.answers->list.back(), c.answer);
    }
    // Counting waits until no command is running, so that a second answer from a slow thread would
    // be included.
    EXPECT_TRUE(w.toolkit->run_until([&] { return w.host->running() == 0; }));
    EXPECT_EQ(w.answers->list.size(), std::size(cases));  // one answer per message, no more
    EXPECT_FALSE(w.answers->off_ui_thread) << "a reply was answered or released off the UI thread";
}

TEST(BridgeHost, OnlyTheAppsOwnPageIsAnsweredAndFramesNeverLeaveItsOrigin) {
    // The two modes swap roles: the origin that is the app's own in one is a foreign page in the
    // other.
    for (bool dev : {false, true}) {
        SCOPED_TRACE(dev ? "dev server" : "embedded");
        Options o;
        o.dev_server = dev;
        World w(o);
        const std::string origin = dev ? "http://127.0.0.1:5173" : "app://main";
        EXPECT_EQ(w.host->origin(), origin);
        EXPECT_EQ(w.host->entry_url(), dev ? "http://127.0.0.1:5173/" : "app://main/index.html");

        struct Page {
            std::string uri;
            bool answered;
            bool navigable;
        } pages[] = {
            {origin + "/index.html", true, true},
            {origin + "/", true, true},
            {origin + "/a?b#c", true, true},
            {origin, false, true},
            {"about:blank", false, true},
            {"about:srcdoc", false, true},
            {"", false, false},
            {origin + "x/index.html", false, false},
            {origin + ".evil.com/", false, false},
            {dev ? "app://main/index.html" : "http://127.0.0.1:5173/", false, false},
            {"https://example.com/", false, false},
            {"javascript:alert(1)", false, false},
            {"data:text/html,<p>x</p>", false, false},
            {"file:///etc/passwd", false, false},
        };
        for (const auto& p : pages) {
            SCOPED_TRACE(p.uri);
            EXPECT_EQ(w.host->allows_navigation(p.uri), p.navigable);
            w.toolkit->uri = p.uri;
            // A refusal is an answer too, so the page's call ends with an error instead of staying
            // open.
            const json answer = w.call("invoke", "echo", {{"x", 1}});
            EXPECT_EQ(answer,
                      p.answered ? ok({{"x", 1}}) : error("refused: the caller is not the launcher's own page"));
        }
    }
    // User scripts match by host without the port: the port is pinned by the navigation policy.
    EXPECT_EQ(script_match_pattern("app://main"), "app://main/*");
    EXPECT_EQ(script_match_pattern("http://127.0.0.1:5173"), "http://127.0.0.1/*");
}

// Each command runs on its own thread: events and other calls get through while one is pending.
TEST(BridgeHost, CommandsRunOnTheirOwnThreadsWhileEventsAndOtherCallsFlow) {
    World w;
    w.send(json{{"kind", "invoke"}, {"name", "hold"}}.dump());
    // The batch can only come from hold, which emits before it blocks, so from here on the command
    // is known to be running.
    ASSERT_TRUE(w.toolkit->run_until([&] { return !w.toolkit->batches.empty(); }));
    EXPECT_EQ(delivered(w.toolkit->batches[0]), json::parse(R"([["test:held","waiting"]])"));
    EXPECT_EQ(w.host->running(), 1);
    EXPECT_TRUE(w.answers->list.empty());

    // The held event's delivery is still unfinished at this point, so the answer also shows that
    // replies do not queue behind events.
    EXPECT_EQ(w.call("invoke", "echo", {{"n", 2}}), ok({{"n", 2}}));  // answered while hold waits
    w.latch->release();
    ASSERT_TRUE(w.toolkit->run_until([&] { return w.answers->list.size() == 2; }));
    // Second in the list although sent first, because echo finished while hold was waiting.
    EXPECT_EQ(w.answers->list[1], ok("released"));
    EXPECT_TRUE(w.toolkit->run_until([&] { return w.host->running() == 0; }));
    EXPECT_FALSE(w.answers->off_ui_thread);
}

TEST(EventPump, OneEvaluationInFlightBatchesCappedOrderKeptNothingLost) {
    // Small limits force many batches: 6000 numbered events at no more than 100 each need at least
    // 60 deliveries.
    World w({}, BatchLimits{.max_events = 100, .max_bytes = 4000});
    // Two producers at once, plus events emitted from the test's own thread.
    w.send(json{{"kind", "invoke"}, {"name", "emit"}, {"args", {{"count", 3000}, {"tag", "p"}}}}.dump());
    w.send(json{{"kind", "invoke"}, {"name", "emit"}, {"args", {{"count", 3000}, {"tag", "q"}}}}.dump());
    // Both commands answer before any delivery has been finished, so emit must queue its events
    // and not wait for the page.
    ASSERT_TRUE(w.toolkit->run_until([&] { return w.answers->list.size() == 2; }));
    w.host->app().emit("game:log", std::string(5000, 'x'));  // larger than a batch: goes alone

    // The next number expected for each tag. The two producers may interleave freely, so order is
    // checked within a tag only; operator[] starts a new tag at 0.
    std::map<std::string, int> next;
    std::size_t events = 0, big = 0;
    // 3000 events for each of the two tags and one oversized log line make 6001.
    while (events < 6001) {
        ASSERT_TRUE(w.toolkit->run_until([&] { return !w.toolkit->pending.empty(); })) << events;
        ASSERT_EQ(w.toolkit->pending.size(), 1u) << "a second delivery started before the first finished";
        json batch = delivered(w.toolkit->batches.back());
        ASSERT_FALSE(batch.empty());
        EXPECT_LE(batch.size(), 100u);
        // The byte limit counts the whole batch as JSON text. A single event above 4000 bytes is
        // let through alone, since it could otherwise never be sent.
        EXPECT_TRUE(batch.dump().size() <= 4000 || batch.size() == 1) << batch.dump().size();
        for (const auto& e : batch) {
            if (e[0] == "game:log") {
                EXPECT_EQ(e[1].get<std::string>().size(), 5000u);
                ++big;
            } else {
                // Compares with the expected number and then advances it, so a lost, doubled or
                // swapped event fails at the spot.
                EXPECT_EQ(e[1]["n"], next[e[1]["tag"]]++) << "out of order";
            }
            ++events;
        }
        // Only this lets the host start the next batch; without it the loop would wait in vain for
        // new work.
        w.toolkit->finish_delivery();
    }
    EXPECT_EQ(events, 6001u);
    EXPECT_EQ(big, 1u);
    EXPECT_EQ(next, (std::map<std::string, int>{{"p", 3000}, {"q", 3000}}));
    // With the queue drained, the last finish must not start an empty delivery.
    w.toolkit->run_posted();
    EXPECT_TRUE(w.toolkit->pending.empty());

    // Once the window is gone nothing more is delivered: neither what waited behind the delivery in
    // flight nor what comes later.
    w.host->app().emit("game:log", json("delivered"));
    ASSERT_TRUE(w.toolkit->run_until([&] { return !w.toolkit->pending.empty(); }));
    w.host->app().emit("game:log", json("waiting"));
    // Taken while "delivered" is in flight and "waiting" is queued behind it, so any later growth
    // means something was sent after the close.
    const std::size_t batches = w.toolkit->batches.size();
    w.host->window_closed();
    // The web view may report the end of a delivery after the window has closed; the callback must
    // cope with that and send nothing more.
    w.toolkit->finish_delivery();
    w.host->app().emit("game:log", json("late"));
    w.toolkit->run_posted();
    EXPECT_EQ(w.toolkit->batches.size(), batches);
    EXPECT_TRUE(w.toolkit->pending.empty());
    EXPECT_FALSE(w.toolkit->off_ui_thread);
}

TEST(WindowOps, EveryOperationMapsToItsPrimitiveOrAnswersInPhysicalPixels) {
    World w;
    auto& b = *w.toolkit;
    // The sizes here are logical and the answers physical: with scale 2 an inner size of 1180 by
    // 740 is answered as 2360 by 1480, and position 30, 40 as 60, 80. Inner and outer differ by 2,
    // so mixing them up would show.
    b.window_state = WindowState{.maximized = true,
                                 .minimized = false,
                                 .fullscreen = true,
                                 .focused = true,
                                 .visible = true,
                                 .decorated = false,
                                 .resizable = true,
                                 .inner = {1180, 740},
                                 .outer = {1182, 742},
                                 .x = 30,
                                 .y = 40,
                                 .scale = 2,
                                 .title = "Tarnhold Launcher"};
    struct Case {
        std::string op;
        json args;
        json answer;
        std::vector<std::string> calls;
    } cases[] = {
        {"minimize", json::object(), ok(nullptr), {"minimize"}},
        {"maximize", json::object(), ok(nullptr), {"maximize"}},
        {"unmaximize", json::object(), ok(nullptr), {"unmaximize"}},
        {"startDragging", json::object(), ok(nullptr), {"start_dragging"}},
        {"setFocus", json::object(), ok(nullptr), {"focus"}},
        {"setTitle", {{"title", "Загрузка"}}, ok(nullptr), {"set_title Загрузка"}},
        {"setTitle", json::object(), error("invalid args `title` for command `setTitle`: expected a string"), {}},
        {"setTitle", {{"title", 5}}, error("invalid args `title` for command `setTitle`: expected a string"), {}},
        {"isMaximized", json::object(), ok(true), {}},
        {"isMinimized", json::object(), ok(false), {}},
        {"isFullscreen", json::object(), ok(true), {}},
        {"isFocused", json::object(), ok(true), {}},
        {"isVisible", json::object(), ok(true), {}},
        {"isDecorated", json::object(), ok(false), {}},
        {"isResizable", json::object(), ok(true), {}},
        {"innerSize", json::object(), ok({{"width", 2360}, {"height", 1480}}), {}},
        {"outerSize", json::object(), ok({{"width", 2364}, {"height", 1484}}), {}},
        {"outerPosition", json::object(), ok({{"x", 60}, {"y", 80}}), {}},
        {"scaleFactor", json::object(), ok(2), {}},
        {"title", json::object(), ok("Tarnhold Launcher"), {}},
        {"close", json::object(), ok(nullptr), {"close"}},
        {"Minimize", json::object(), error("window operation Minimize not found"), {}},
    };
    std::set<std::string> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        b.calls.clear();
        EXPECT_EQ(w.call("window", c.op, c.args), c.answer);
        // An operation may answer first and act in a posted task, as close does, so the recorded
        // calls are compared only after the posted tasks have run.
        b.run_posted();
        EXPECT_EQ(b.calls, c.calls);
        covered.insert(c.op);
    }
    // Checks against the host's own list of names, so an operation added there without a case here
    // fails the test.
    for (auto name : window_op_names()) EXPECT_TRUE(covered.contains(std::string(name))) << name << " is untested";

    // close answers before it closes: the page waiting for the answer goes with the window.
    b.calls.clear();
    // Uses send and not call, because call runs posted tasks and could carry out the close before
    // the order can be seen. The answer must therefore be there as soon as on_message returns.
    w.send(json{{"kind", "window"}, {"name", "close"}}.dump());
    EXPECT_EQ(w.answers->list.back(), ok(nullptr));
    EXPECT_TRUE(b.calls.empty());
    b.run_posted();
    EXPECT_EQ(b.calls, std::vector<std::string>{"close"});

    // With the window gone even a plain query gets an error, not a stale state.
    b.window = false;
    EXPECT_EQ(w.call("window", "isMaximized"), error("the launcher window is closed"));
    EXPECT_FALSE(b.off_ui_thread);
}

// Commands reach the window from their own thread; the work is done on the UI thread.
TEST(WindowOps, CommandsReachTheWindowThroughTheUiThreadAndLearnWhenItIsGone) {
    World w;
    w.toolkit->window_state.maximized = false;
    // The command thread waits for the UI thread here, and the wait inside call is what runs its
    // task.
    EXPECT_EQ(w.call("invoke", "maximize_window"), ok(nullptr));
    // The fake does not change its own state, so the test plays the window having become
    // maximized; the same command must now undo it.
    w.toolkit->window_state.maximized = true;
    EXPECT_EQ(w.call("invoke", "maximize_window"), ok(nullptr));  // the toggle rule
    EXPECT_EQ(w.toolkit->calls, (std::vector<std::string>{"maximize", "unmaximize"}));
    EXPECT_FALSE(w.toolkit->off_ui_thread);

    // The window goes while a command is about to use it: the command gets the text, not a hang.
    w.send(json{{"kind", "invoke"}, {"name", "minimize_after_release"}}.dump());
    // The window goes before the latch opens, so the command cannot reach it while it is still
    // there, however the threads are scheduled.
    w.host->window_closed();
    w.toolkit->window = false;
    w.latch->release();
    // Two answers came from the calls above, so this command's answer is the third.
    ASSERT_TRUE(w.toolkit->run_until([&] { return w.answers->list.size() == 3; }));
    EXPECT_EQ(w.answers->list.back(), error("the launcher window is closed"));
}

TEST(WindowOps, ResizeEdgesOfAFramelessWindow) {
    const Size view{1180, 740};
    struct Case {
        double x, y;
        std::optional<Edge> edge;
    } cases[] = {
        {0, 0, Edge::north_west},      {1179, 0, Edge::north_east}, {0, 739, Edge::south_west},
        {1179, 739, Edge::south_east}, {600, 0, Edge::north},       {600, 5.9, Edge::north},
        {600, 6, std::nullopt},        {600, 739, Edge::south},     {600, 734, Edge::south},
        {600, 733.9, std::nullopt},    {0, 300, Edge::west},        {1174, 300, Edge::east},
        {1173.5, 300, std::nullopt},   {600, 300, std::nullopt},
    };
    // The border is 6 wide and measured from each side. At the top 5.9 still resizes and 6 does
    // not; at the bottom 740 - 6 = 734 does and 733.9 does not; on the right the limit is 1174.
    // Where two borders meet, the corner wins over either side.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(resize_edge_at(c.x, c.y, view, false), c.edge);
        EXPECT_EQ(resize_edge_at(c.x, c.y, view, true), std::nullopt);  // maximized windows do not resize
    }
}

TEST(ShellData, TheWebViewKeepsItsDataInTheShellsOwnFolder) {
    // Starts from an empty environment and adds one variable at a time, so each step shows the new
    // one overruling the one before: fallback, then home with .local/share, then xdg_data_home,
    // which wins although home is still set.
    HostContext host{Config{}, Platform::linux_x64(), Environment{}};
    EXPECT_EQ(shell_data_dir(host, "com.tarnhold.launcher", "/fallback"), "/fallback/com.tarnhold.launcher");
    host.env.home = "/home/p";
    EXPECT_EQ(shell_data_dir(host, "com.tarnhold.launcher", "/fallback"), "/home/p/.local/share/com.tarnhold.launcher");
    host.env.xdg_data_home = "/data";
    EXPECT_EQ(shell_data_dir(host, "com.tarnhold.launcher", "/fallback"), "/data/com.tarnhold.launcher");

    // The bridge scripts travel with the portable host; a missing one is empty, not an error.
    EXPECT_NE(bridge_script("/isolated.js").find(kMessageHandler), std::string::npos);
    EXPECT_FALSE(bridge_script("/page.js").empty());
    EXPECT_TRUE(bridge_script("/nope.js").empty());
}

}  // namespace
}  // namespace tarnhold::shell
