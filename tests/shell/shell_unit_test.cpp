// The shell's platform-neutral parts: embedded files and the app scheme, the event queue, bridge messages.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <zlib.h>

#include "shell/assets.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/event_queue.hpp"
#include "shell/painting.hpp"
#include "support/files.hpp"

#include <unistd.h>

namespace tarnhold::shell {
namespace {

using json = nlohmann::json;

// Compresses test content with zlib, as the bundle entries expect it. On entry len is the room in
// the buffer, on return the bytes really written, so the final resize cuts off the unused tail.
std::string pack(const std::string& raw) {
    uLongf len = compressBound(static_cast<uLong>(raw.size()));
    std::string out(len, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    out.resize(len);
    return out;
}

// A small bundle held in memory. The entries point into the strings above them, so those strings
// are declared first, must not change afterwards, and the fixture has to outlive any server that
// uses it.
struct Fixture {
    std::string index = pack("<!doctype html><title>x</title>");
    std::string js = pack("export const a = 1;");
    // The length is given because the text contains a zero byte; without it the string would stop
    // after "wOF2" and hold 4 bytes instead of 7.
    std::string font = pack(std::string("wOF2\0\x01\x02", 7));
    std::string empty = pack("");
    // Has no valid zlib header, so unpacking fails and the server's error path can be reached.
    std::string damaged = "not a zlib stream";
    // Each entry holds path, packed bytes, packed size and unpacked size; "export const a = 1;" is
    // 19 characters long, hence the 19. The paths are in ascending order, as in the built-in
    // bundles.
    std::vector<EmbeddedFile> files{
        {"/assets/app.js", js.data(), js.size(), 19},        {"/assets/empty.txt", empty.data(), empty.size(), 0},
        {"/assets/font.woff2", font.data(), font.size(), 7}, {"/broken.css", damaged.data(), damaged.size(), 40},
        {"/index.html", index.data(), index.size(), 31},
    };
    AssetBundle bundle{files.data(), files.size()};
};

// The cases pin down how an address becomes a path: query and fragment are dropped, %2F is
// decoded, and an empty path means the entry page. Dot segments are not resolved, letter case
// counts, and scheme and host must match completely, so "mainx" is refused. A file that exists but
// cannot be unpacked gives 500, not 404.
TEST(AppScheme, ServesBundleFilesByPathWithTheirTypeAndRefusesEverythingElse) {
    Fixture f;
    struct Case {
        const char* uri;
        int status;
        const char* mime;
        std::string body;
    } cases[] = {
        {"app://main/index.html", 200, "text/html; charset=utf-8", "<!doctype html><title>x</title>"},
        {"app://main/", 200, "text/html; charset=utf-8", "<!doctype html><title>x</title>"},
        {"app://main", 200, "text/html; charset=utf-8", "<!doctype html><title>x</title>"},
        {"app://main/index.html?v=2#top", 200, "text/html; charset=utf-8", "<!doctype html><title>x</title>"},
        {"app://main/assets/app.js", 200, "text/javascript; charset=utf-8", "export const a = 1;"},
        {"app://main/assets%2Fapp.js", 200, "text/javascript; charset=utf-8", "export const a = 1;"},
        {"app://main/assets/font.woff2", 200, "font/woff2", std::string("wOF2\0\x01\x02", 7)},
        {"app://main/assets/empty.txt", 200, "text/plain; charset=utf-8", ""},
        {"app://main/missing.js", 404, nullptr, {}},
        {"app://main/assets/../index.html", 404, nullptr, {}},
        {"app://main/ASSETS/app.js", 404, nullptr, {}},
        {"app://other/index.html", 404, nullptr, {}},
        {"app://mainx/index.html", 404, nullptr, {}},
        {"http://main/index.html", 404, nullptr, {}},
        {"app://main/broken.css", 500, nullptr, {}},
    };
    AssetServer server(f.bundle);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        Served s = server.serve(c.uri);
        EXPECT_EQ(s.status, c.status);
        // A refusal carries a body too, so the pointer must be set for every status before it is
        // followed.
        ASSERT_TRUE(s.body);
        // A null type marks the refused cases, where only the status is compared.
        if (c.mime) {
            EXPECT_EQ(s.mime, c.mime);
            EXPECT_EQ(*s.body, c.body);
        }
    }
    EXPECT_NE(server.serve("app://main/broken.css").body->find("is damaged"), std::string::npos);
}

// Requests after the first cost a lookup: every file is unpacked once, and replies share the bytes.
TEST(AppScheme, UnpacksEachFileOnceWhateverTheNumberOfRequests) {
    Fixture f;
    AssetServer server(f.bundle);
    Served a = server.serve("app://main/assets/app.js");
    Served b = server.serve("app://main/assets/app.js?v=2");
    // Comparing addresses rather than contents shows that both replies share one buffer, and that
    // the query does not make a second cache entry.
    EXPECT_EQ(a.body.get(), b.body.get());
    EXPECT_EQ(server.decompressions(), 1u);
    (void)server.serve("app://main/broken.css");
    (void)server.serve("app://main/broken.css");
    // The failed unpacking is remembered as well: two requests for the damaged file raise the
    // count by one, from 1 to 2.
    EXPECT_EQ(server.decompressions(), 2u);
    // Warming unpacks just what is still missing: two of the five files were tried above, so the
    // count ends at 5, not 7.
    server.warm();
    EXPECT_EQ(server.decompressions(), f.files.size());
    EXPECT_EQ(server.serve("app://main/").body.get(), server.serve("app://main/index.html").body.get());
    EXPECT_EQ(server.decompressions(), f.files.size());

    // Many threads asking at once still unpack once and all get the same bytes.
    AssetServer fresh(f.bundle);
    // The server is new, so the threads compete for the very first unpacking. Each writes only its
    // own slot of seen, which therefore needs no lock, and the slots are read after all threads
    // have joined.
    std::vector<std::thread> threads;
    std::vector<const std::string*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = fresh.serve("app://main/index.html").body.get(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(fresh.decompressions(), 1u);
}

// Only the entry page's own inline scripts may run, by hash; a script put into the page later has none.
TEST(AppScheme, ThePolicyAllowsExactlyTheEntrysInlineScripts) {
    // Four scripts, two with src and two inline. The upper-case tag must be recognised too, and
    // the line breaks and spaces around alert(1) belong to the hashed text.
    const std::string html =
        "<!doctype html><head><script type=\"module\" src=\"./a.js\"></script></head><body>"
        "<SCRIPT>\n      alert(1);\n    </SCRIPT><script src='b.js'></script><script type=\"module\">x</script>"
        "<p>script</p></body>";
    const std::string policy = content_security_policy(html);
    // The first part holds both hashes in page order up to the closing semicolon, so an extra
    // source between or after them would fail the search.
    for (const char* part : {"script-src 'self' 'sha256-oELvphcr/vl2VRIz6hVNe+Bonf0Hp64l7HmjUDQqSU8=' "
                             "'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE=';",
                             "default-src 'self';", "object-src 'none'", "base-uri 'none'", "frame-src 'none'",
                             "form-action 'none'", "img-src 'self' * data: blob:;", "connect-src 'self' *;"})
        EXPECT_NE(policy.find(part), std::string::npos) << part << "\n" << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
    // Searching from inside the second hash onwards finds any third one, such as a hash wrongly
    // made for a script with src.
    EXPECT_EQ(policy.find("sha256-", policy.find("LXEW")), std::string::npos) << "only the two inline scripts";
    EXPECT_NE(content_security_policy("<p>no scripts</p>").find("script-src 'self';"), std::string::npos);

    // The server's policy comes from its own entry page.
    const std::string packed = pack(html);
    std::vector<EmbeddedFile> files{{"/index.html", packed.data(), packed.size(), html.size()}};
    AssetServer server(AssetBundle{files.data(), files.size()});
    EXPECT_EQ(server.policy(), policy);
    // Working out the policy reads the entry page without adding to the counter, which covers only
    // files unpacked for the cache.
    EXPECT_EQ(server.decompressions(), 0u) << "the cache is untouched until the first request";
}

// The extension is what follows the last dot of the last path segment, in any letter case:
// "/a.js.map" counts as map, while the dot in "/dir.v2/noext" belongs to a directory and gives the
// fallback type.
TEST(AppScheme, MimeTypesByExtension) {
    std::map<std::string, std::string> cases = {
        {"/a.css", "text/css; charset=utf-8"},
        {"/a.mjs", "text/javascript; charset=utf-8"},
        {"/icon.ico", "image/x-icon"},
        {"/logo.PNG", "image/png"},
        {"/f.woff", "font/woff"},
        {"/x.svg", "image/svg+xml"},
        {"/a.js.map", "application/json"},
        {"/noext", "application/octet-stream"},
        {"/dir.v2/noext", "application/octet-stream"},
        {"/x.exe", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

// Checks the data linked into the executable rather than a fixture. An entry that is out of order,
// listed twice, damaged or recorded with a wrong unpacked size fails here under its own path.
TEST(EmbeddedFiles, BuiltInBundlesAreSortedAndIntact) {
    for (const AssetBundle* b : {&ui_assets, &bridge_scripts}) {
        ASSERT_GT(b->count, 0u);
        for (std::size_t i = 0; i < b->count; ++i) {
            const EmbeddedFile& f = b->files[i];
            SCOPED_TRACE(std::string(f.path));
            // The first entry has no predecessor. The strict comparison also rules out duplicate
            // paths.
            if (i) {
                EXPECT_LT(b->files[i - 1].path, f.path);
            }
            // The lookup must return the entry itself, not merely one with equal contents.
            EXPECT_EQ(b->find(f.path), &f);
            auto raw = decompress(f);
            ASSERT_TRUE(raw) << raw.error();
            EXPECT_EQ(raw->size(), f.size);
        }
    }
    AssetServer server(ui_assets);
    Served index = server.serve("app://main/index.html");
    EXPECT_EQ(index.status, 200);
    EXPECT_NE(index.body->find("<html"), std::string::npos);
    // The page asks for .woff2 only: the .woff fallbacks would be dead weight in the executable.
    for (std::size_t i = 0; i < ui_assets.count; ++i)
        EXPECT_FALSE(ui_assets.files[i].path.ends_with(".woff")) << ui_assets.files[i].path;
    EXPECT_NE(bridge_scripts.find("/page.js"), nullptr);
    EXPECT_NE(bridge_scripts.find("/isolated.js"), nullptr);
}

// push() answers true when the caller has to schedule a drain, and false while one is already on
// its way. The limits of take_batch() are a number of events and a number of bytes, and whichever
// is reached first ends the batch.
TEST(EventQueue, BatchesInOrderWithinLimitsAndAsksForOneDrainAtATime) {
    EventQueue q;
    EXPECT_TRUE(q.push("e", "0"));  // first push schedules a drain
    for (int i = 1; i < 10; ++i) EXPECT_FALSE(q.push("e", std::to_string(i)));

    auto b1 = q.take_batch({4, 1 << 20});
    ASSERT_EQ(b1.size(), 4u);
    // "e" plus one digit plus 8 makes 10 bytes, so a cap of 30 lets three events through although
    // the count limit is 100.
    auto b2 = q.take_batch({100, 3 * 10});  // each event counts name + payload + 8 bytes: 10
    ASSERT_EQ(b2.size(), 3u);
    auto b3 = q.take_batch();
    ASSERT_EQ(b3.size(), 3u);
    std::vector<std::string> got;
    for (auto* b : {&b1, &b2, &b3})
        for (auto& e : *b) got.push_back(e.payload_json);
    EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));

    EXPECT_FALSE(q.push("e", "late"));  // drain still scheduled: it has not seen the queue empty yet
    EXPECT_EQ(q.take_batch().size(), 1u);
    // Only a take that finds nothing ends the drain. A consumer must therefore go on until it gets
    // an empty batch; if it stops earlier, later pushes still answer false and nobody comes for
    // them.
    EXPECT_TRUE(q.take_batch().empty());  // releases the schedule
    EXPECT_TRUE(q.push("e", "again"));

    // An event larger than the byte cap still goes out, alone.
    EventQueue big;
    // 1 + 5000 + 8 bytes are far over the cap of 1000. If such an event were held back, it would
    // block the queue for good, so it goes out alone and the small one follows in the next batch.
    big.push("e", std::string(5000, 'x'));
    big.push("e", "1");
    EXPECT_EQ(big.take_batch({100, 1000}).size(), 1u);
    EXPECT_EQ(big.take_batch({100, 1000}).size(), 1u);
}

// Producers on several threads, a consumer that drains only when asked: nothing may be lost or
// reordered per thread, and no push may be stranded without a drain coming for it.
TEST(EventQueue, ConcurrentProducersLoseNothingAndKeepPerThreadOrder) {
    EventQueue q;
    std::mutex m;
    std::condition_variable cv;
    // Drains asked for and not yet begun, guarded by m. A counter rather than a flag, because a
    // new request can arrive while the consumer is still finishing the last one.
    int requests = 0;
    std::atomic<bool> producers_done{false};
    std::map<std::string, std::vector<int>> seen;

    std::thread consumer([&] {
        for (;;) {
            {
                std::unique_lock lk(m);
                cv.wait(lk, [&] { return requests > 0 || producers_done; });
                // The end is accepted only with no request outstanding, so a drain asked for just
                // before the producers finished is still carried out.
                if (requests == 0 && producers_done) return;
                --requests;
            }
            // Taking until the batch is empty is what lets the next push ask again. The small
            // limit of 37 spreads the events over many batches, so pushes and takes overlap often.
            for (auto batch = q.take_batch({37, 1 << 20}); !batch.empty(); batch = q.take_batch({37, 1 << 20}))
                for (auto& e : batch) seen[e.name].push_back(std::stoi(e.payload_json));
        }
    });
    std::vector<std::thread> producers;
    constexpr int kPer = 20000;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPer; ++i) {
                // The push happens outside m, so the queue's own locking is what gets tested; m
                // protects only the request count.
                if (q.push("t" + std::to_string(t), std::to_string(i))) {
                    std::lock_guard lk(m);
                    ++requests;
                    cv.notify_one();
                }
            }
        });
    }
    for (auto& p : producers) p.join();
    {
        std::lock_guard lk(m);
        // Set under the mutex although it is atomic: otherwise the change could fall between the
        // consumer's check and its wait, and the wake-up would be lost.
        producers_done = true;
        cv.notify_one();
    }
    // After this join the consumer no longer touches seen, so the checks below read it without a
    // lock.
    consumer.join();
    EXPECT_EQ(q.size(), 0u);
    ASSERT_EQ(seen.size(), 4u);
    for (auto& [name, values] : seen) {
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kPer)) << name;
        // Each producer counted up from 0, so the value at every position must equal its index; a
        // lost, doubled or swapped event shows up at once.
        for (int i = 0; i < kPer; ++i) ASSERT_EQ(values[i], i) << name;
    }
}

// Each event becomes a pair of name and payload. Payloads are already JSON text and go in as
// values, so progress stays a number and is not wrapped in a string; an empty payload becomes null
// to keep the array valid.
TEST(EventDelivery, TheBatchIsOneJsonArrayWhateverThePayloads) {
    std::vector<QueuedEvent> batch = {
        {"game:log", json("> Загрузка модов... \"quoted\" </script> \u2028 line\nnext").dump()},
        {"game:progress", R"({"step":"Java","progress":8,"currentFile":"jre.tar.gz"})"},
        {"game:status", R"("IDLE")"},
        {"test:empty", ""},
    };
    json parsed = json::parse(batch_json(batch));
    ASSERT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed[0][0], "game:log");
    EXPECT_EQ(parsed[0][1], "> Загрузка модов... \"quoted\" </script> \u2028 line\nnext");
    EXPECT_EQ(parsed[1][1]["progress"], 8);
    EXPECT_EQ(parsed[2][1], "IDLE");
    EXPECT_EQ(parsed[3], json::array({"test:empty", nullptr}));
}

TEST(BridgeMessages, ParsesRequestsAndRefusesMalformedOnes) {
    auto ok =
        parse_request(R"({"id":3,"kind":"invoke","name":"save_settings","args":{"settings":{"ram_mb":4096,"a":1}}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, BridgeRequest::Kind::invoke);
    EXPECT_EQ(ok->name, "save_settings");
    EXPECT_EQ(ok->args.dump(), R"({"settings":{"ram_mb":4096,"a":1}})");  // key order kept

    auto win = parse_request(R"({"id":1,"kind":"window","name":"isMaximized"})");
    ASSERT_TRUE(win);
    EXPECT_EQ(win->kind, BridgeRequest::Kind::window);
    // Left-out args become an empty object, so a command need not tell "missing" from "empty".
    EXPECT_TRUE(win->args.is_object() && win->args.empty());
    EXPECT_TRUE(parse_request(R"({"kind":"invoke","name":"x","args":null})"));

    // The refused forms: no JSON object, a missing or non-text name, an unknown kind, and args
    // that are an array or a string, even a string that itself contains JSON.
    for (const char* bad :
         {"", "[]", "nope", R"({"kind":"invoke"})", R"({"kind":"shell","name":"x"})", R"({"kind":"invoke","name":5})",
          R"({"kind":"invoke","name":"x","args":[1]})", R"({"kind":"invoke","name":"x","args":"{}"})"}) {
        EXPECT_FALSE(parse_request(bad)) << bad;
    }
}

// A deep value would overflow the stack when the command's arguments are copied: refused up front.
TEST(BridgeMessages, DeepOrHugeMessagesAreRefusedWithAReason) {
    // 100000 open brackets with their closing ones: well-formed JSON, so the depth alone is the
    // reason for refusing it.
    const std::string deep = R"({"kind":"invoke","name":"save_settings","args":{"settings":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}}";
    auto r = parse_request(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bridge message refused: JSON nested deeper than 64 levels");
    // Flat but over 5 MiB long, so here the size is the reason. Only the start of the error is
    // compared, as the rest depends on the length.
    const std::string huge =
        R"({"kind":"invoke","name":"x","args":{"a":")" + std::string(5 * 1024 * 1024, 'a') + "\"}}";
    auto big = parse_request(huge);
    ASSERT_FALSE(big);
    EXPECT_TRUE(big.error().starts_with("bridge message refused: JSON text of ")) << big.error();
    // Brackets inside texts do not count.
    EXPECT_TRUE(parse_request(R"({"kind":"invoke","name":"x","args":{"a":")" + std::string(1000, '[') + "\"}}"));
}

TEST(BridgeMessages, RepliesKeepTextsAndValuesExactly) {
    EXPECT_EQ(reply_error("Ошибка: нет доступа"), R"({"ok":false,"error":"Ошибка: нет доступа"})");
    EXPECT_EQ(reply_ok(nullptr), R"({"ok":true,"value":null})");
    // The ordered type keeps "step" before "progress"; the plain json type sorts its keys and
    // would turn them round.
    nlohmann::ordered_json v = {{"step", "x"}, {"progress", 5}};
    EXPECT_EQ(reply_ok(v), R"({"ok":true,"value":{"step":"x","progress":5}})");
    // Invalid UTF-8 in an OS text must not make the reply unparseable.
    json bad = json::parse(reply_error(std::string("path \xff\xfe end")));
    // Each invalid byte is replaced by its own U+FFFD, which is EF BF BD in UTF-8, so two bad
    // bytes give two marks and the text around them survives.
    EXPECT_EQ(bad["error"], "path \xEF\xBF\xBD\xEF\xBF\xBD end");
}

// The order of precedence: a recognised forced name wins over everything, then a libgl value that
// is switched on, then the presence of a GPU. An unknown or empty forced name is ignored, and "0"
// or an empty libgl value does not count as switched on.
TEST(Painting, SoftwareWithoutAGpuUnlessToldOtherwise) {
    struct Case {
        const char* forced;
        const char* libgl;
        bool gpu;
        Painting want;
    };
    const Case cases[] = {
        {nullptr, nullptr, true, Painting::Composited},    {nullptr, nullptr, false, Painting::Software},
        {nullptr, "1", true, Painting::Software},          {nullptr, "true", true, Painting::Software},
        {nullptr, "0", true, Painting::Composited},        {nullptr, "", false, Painting::Software},
        {"composited", "1", false, Painting::Composited},  {"software", nullptr, true, Painting::Software},
        {"nonsense", nullptr, true, Painting::Composited}, {"", nullptr, false, Painting::Software},
    };
    // The message replaces null texts with "(unset)", because a null char pointer must not be
    // streamed.
    for (const Case& c : cases)
        EXPECT_EQ(choose_painting(c.forced, c.libgl, c.gpu), c.want)
            << (c.forced ? c.forced : "(unset)") << " / " << (c.libgl ? c.libgl : "(unset)") << " / gpu " << c.gpu;
    EXPECT_EQ(painting_name(Painting::Software), "software");
    EXPECT_EQ(painting_name(Painting::Composited), "composited");
}

TEST(Painting, OnlyAnOpenableRenderNodeCountsAsAGpu) {
    test::TempDir dir;
    // A directory that does not exist means no GPU and is not an error.
    EXPECT_FALSE(gpu_render_node_available(dir.path() / "missing"));
    test::write_file(dir.path() / "card0", "");  // a display node, not a render node
    EXPECT_FALSE(gpu_render_node_available(dir.path()));
    // An empty ordinary file is enough here: the name and whether it can be opened decide.
    test::write_file(dir.path() / "renderD128", "");
    EXPECT_TRUE(gpu_render_node_available(dir.path()));
    std::filesystem::permissions(dir.path() / "renderD128", std::filesystem::perms::none);
    // Root passes the permission check even with all bits cleared, so the refusal can only be
    // tested as another user.
    if (::geteuid() != 0) {  // root opens it anyway
        EXPECT_FALSE(gpu_render_node_available(dir.path()));
    }
}

}  // namespace
}  // namespace tarnhold::shell
