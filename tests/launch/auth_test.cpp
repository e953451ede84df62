// Launch authorization, the Yggdrasil probe and the skin agent against a real local peer.
#include <cerrno>
#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "launch/auth.hpp"
#include "launch/authlib.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold {
namespace {

using namespace test;

const std::string kKey = "0123456789abcdefghijklmnopqrstuv";  // ToolWorld's signing key
// A progress event as the sink records it: the event's name, a colon and its JSON. Every ticket
// request begins with this one, whatever follows.
const std::string kProgress5 = R"(progress:{"step":"Проверка официального лаунчера...","progress":5})";
// Stands for the jar in all tests here. The content need not be a real archive, because the code
// under test compares digests.
const std::string kAgentJar = "agent-jar-bytes";

TEST(LaunchSignature, KnownVectorsAndBodyForm) {
    // Reference values computed with Python's hmac module over "user-42:<ts>:<key>".
    EXPECT_EQ(launch_signature("user-42", 1700000000000, kKey),
              "4a25aec5b2f4e49ff4e0d1411571d345cf44df57c8fdbf356484cd1433572486");
    EXPECT_EQ(launch_signature("user-42", 1700000000001, kKey),
              "3b5b36be945ef642e0c8b4f40f04c7ffd06dcd64a19a3706d8a62225f299a164");
    // Compared as text: keys in alphabetical order, no blanks, and the timestamp as a number
    // instead of a string.
    EXPECT_EQ(verify_launch_body("user-42", 1700000000000, kKey),
              R"({"signature":"4a25aec5b2f4e49ff4e0d1411571d345cf44df57c8fdbf356484cd1433572486",)"
              R"("timestamp":1700000000000,"userId":"user-42"})");
}

void verify_routes(httplib::Server& s) {
    // The key is the first segment of the request path, so a test picks a reply through its base
    // address. The two tickets of 4096 and 4097 characters sit on either side of the length limit.
    const std::map<std::string, std::pair<std::string, std::string>> replies = {
        {"ok", {R"({"launchTicket":"ticket-1","success":true})", "application/json"}},
        {"error-wins", {R"({"success":true,"error":"x"})", "application/json"}},
        {"string-true", {R"({"success":"true","launchTicket":"t"})", "application/json"}},
        {"no-ticket", {R"({"success":true})", "application/json"}},
        {"number-ticket", {R"({"success":true,"launchTicket":42})", "application/json"}},
        {"refused", {R"({"success":false})", "application/json"}},
        {"array", {R"([true])", "application/json"}},
        {"html", {"<html><body>502 Bad Gateway</body></html>", "text/html"}},
        {"empty", {"", "application/json"}},
        {"empty-ticket", {R"({"success":true,"launchTicket":""})", "application/json"}},
        {"null-ticket", {R"({"success":true,"launchTicket":null})", "application/json"}},
        {"max-ticket", {R"({"success":true,"launchTicket":")" + std::string(4096, 'a') + R"("})", "application/json"}},
        {"long-ticket", {R"({"success":true,"launchTicket":")" + std::string(4097, 'a') + R"("})", "application/json"}},
        {"huge-ticket",
         {R"({"success":true,"launchTicket":")" + std::string(200000, 'a') + R"("})", "application/json"}},
        {"newline-ticket", {R"({"success":true,"launchTicket":"ab\ncd"})", "application/json"}},
        {"cyrillic-ticket", {R"({"success":true,"launchTicket":"тикет"})", "application/json"}},
    };
    // The map is copied into the handler, which is called long after this function has returned.
    s.Post(".*", [replies](const httplib::Request& req, httplib::Response& res) {
        // For "/ok/api/launcher/verify-launch" the second slash is at 3, so this takes two
        // characters from position 1: "ok".
        const std::string first = req.path.substr(1, req.path.find('/', 1) - 1);
        auto it = replies.find(first);
        if (it == replies.end() || !req.path.ends_with("/api/launcher/verify-launch")) {
            res.status = 404;
            return;
        }
        res.set_content(it->second.first, it->second.second);
    });
}

TEST(RequestLaunchTicket, RepliesRefusalsAndEvents) {
    Peer peer(verify_routes);
    // An empty body is reported as a parse error, a different message from the one for a server
    // that did not answer at all.
    const std::string empty_input =
        "Неверный ответ сервера авторизации: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
        "error while parsing value - unexpected end of input";
    struct Case {
        std::string name, base;
        bool ok;
        std::string expect;  // ticket, or the error's beginning
    };
    // The order of the checks shows here. An "error" member wins over success, and success must be
    // the boolean true. A ticket that is absent, null, empty or no string counts as not issued.
    // One that is too long, has a line break or is not ASCII counts as inadmissible. Exit status 7
    // is curl's code for a failed connection.
    const std::vector<Case> cases = {
        {"ticket", peer.url("/ok"), true, "ticket-1"},
        {"trailing slash on the base", peer.url("/ok/"), true, "ticket-1"},
        {"success true with error x", peer.url("/error-wins"), false, "x"},
        {"success as a string", peer.url("/string-true"), false, "Сервер отклонил цифровую подпись лаунчера"},
        {"success false", peer.url("/refused"), false, "Сервер отклонил цифровую подпись лаунчера"},
        {"reply not an object", peer.url("/array"), false, "Сервер отклонил цифровую подпись лаунчера"},
        {"no ticket", peer.url("/no-ticket"), false, "Сервер авторизации не выдал тикет сессии"},
        {"ticket not a string", peer.url("/number-ticket"), false, "Сервер авторизации не выдал тикет сессии"},
        {"ticket null", peer.url("/null-ticket"), false, "Сервер авторизации не выдал тикет сессии"},
        {"empty ticket", peer.url("/empty-ticket"), false, "Сервер авторизации не выдал тикет сессии"},
        {"ticket of 4096 characters", peer.url("/max-ticket"), true, std::string(4096, 'a')},
        {"ticket of 4097 characters", peer.url("/long-ticket"), false,
         "Сервер авторизации выдал недопустимый тикет сессии"},
        {"ticket of 200000 characters", peer.url("/huge-ticket"), false,
         "Сервер авторизации выдал недопустимый тикет сессии"},
        {"ticket with a line break", peer.url("/newline-ticket"), false,
         "Сервер авторизации выдал недопустимый тикет сессии"},
        {"ticket not ASCII", peer.url("/cyrillic-ticket"), false, "Сервер авторизации выдал недопустимый тикет сессии"},
        {"HTML page", peer.url("/html"), false, "Неверный ответ сервера авторизации: [json.exception.parse_error.101]"},
        {"empty reply", peer.url("/empty"), false, empty_input},
        // No reply is not a reply that fails to parse.
        {"nothing listening", refused_url(), false, "Сервер авторизации не ответил (curl exit status: 7)"},
        {"not an http address", "-K/etc/passwd", false, "Refusing to fetch '-K/etc/passwd/api/launcher/verify-launch'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so that the recorded events belong to this call alone.
        ToolWorld w;
        auto r = request_launch_ticket(w.host, w.app, "user-42", c.base);
        ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
        const auto trace = w.sink->wire_trace();
        if (c.ok) {
            EXPECT_EQ(*r, c.expect);
            // The complete list of events on success: the ticket itself is not written to the log,
            // only that it was received.
            EXPECT_EQ(trace, (std::vector<std::string>{
                                 kProgress5, "log:> Цифровая подпись лаунчера подтверждена (Тикет сессии получен)."}));
        } else {
            EXPECT_TRUE(r.error().starts_with(c.expect)) << r.error();
            // Messages with a fixed wording must match to the last character. For the others, such
            // as parse errors whose tail comes from the JSON library, the beginning is enough.
            if (c.expect == "x" || c.expect.starts_with("Сервер авторизации")) {
                EXPECT_EQ(r.error(), c.expect);
            }
            // On failure the order is progress, the reason, then the IDLE status. The logged
            // reason is the same text the caller gets back.
            EXPECT_EQ(trace, (std::vector<std::string>{kProgress5, "log:❌ Ошибка авторизации лаунчера: " + r.error(),
                                                       "status:IDLE"}));
        }
        // The signing key may not show up in any event, on success or on failure.
        for (const auto& t : trace) EXPECT_EQ(t.find(kKey), std::string::npos);
    }
}

TEST(RequestLaunchTicket, SignedBodyAsTheBackendReceivesIt) {
    Peer peer(verify_routes);
    ToolWorld w;
    // Milliseconds since the epoch, the unit of the timestamp in the body, so the two can be
    // compared directly.
    auto now = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    };
    // Read before and after the calls, these two values bracket every timestamp that may appear in
    // the requests.
    const std::uint64_t before = now();
    // The quotes in the user id must be escaped in the JSON. Two calls are made so that their
    // signatures can be compared.
    ASSERT_TRUE(request_launch_ticket(w.host, w.app, "3f1c-\"uuid\"", peer.url("/ok")));
    ASSERT_TRUE(request_launch_ticket(w.host, w.app, "3f1c-\"uuid\"", peer.url("/ok")));
    const std::uint64_t after = now();

    const auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 2u);
    // Pins the raw text: 64 lower-case hexadecimal digits, a timestamp without quotes, and the id
    // with its quotes escaped. Parsing the JSON alone would not show these differences.
    const std::regex form(R"(^\{"signature":"[0-9a-f]{64}","timestamp":[0-9]+,"userId":"3f1c-\\"uuid\\""\}$)");
    std::vector<std::string> signatures;
    for (const auto& s : seen) {
        EXPECT_EQ(s.method, "POST");
        EXPECT_EQ(s.path, "/ok/api/launcher/verify-launch");
        EXPECT_EQ(s.headers.find("Content-Type")->second, "application/json");
        EXPECT_TRUE(std::regex_match(s.body, form)) << s.body;
        // The key serves to compute the signature and must not travel in the body itself.
        EXPECT_EQ(s.body.find(kKey), std::string::npos);
        const auto body = nlohmann::json::parse(s.body);
        const auto ts = body["timestamp"].get<std::uint64_t>();
        EXPECT_GE(ts, before);
        EXPECT_LE(ts, after);
        // The backend's check: same uuid and timestamp under the shared key give the same signature.
        EXPECT_EQ(s.body, verify_launch_body("3f1c-\"uuid\"", ts, kKey));
        signatures.push_back(body["signature"]);
    }
    // Two calls can fall into the same millisecond, and then equal signatures are correct. They
    // must differ only if the timestamps do.
    if (nlohmann::json::parse(seen[0].body)["timestamp"] != nlohmann::json::parse(seen[1].body)["timestamp"]) {
        EXPECT_NE(signatures[0], signatures[1]);
    }
}

TEST(RequestLaunchTicket, CurlThatCannotStart) {
    // A world with an empty tool list, so curl cannot be found and starting it fails with ENOENT.
    // No connection is attempted, and the address is only a placeholder.
    ToolWorld w(std::vector<std::string>{});
    auto r = request_launch_ticket(w.host, w.app, "u", "http://127.0.0.1:9");
    ASSERT_FALSE(r);
    // The system's own error text is part of the message, which sets this case apart from curl
    // running and ending with an exit status.
    const std::string reason = "Не удалось проверить цифровую подпись лаунчера: " + os_error_text(ENOENT);
    EXPECT_EQ(r.error(), reason);
    // The same three events as for any refusal, so the interface returns to IDLE here too.
    EXPECT_EQ(w.sink->wire_trace(),
              (std::vector<std::string>{kProgress5, "log:❌ Ошибка авторизации лаунчера: " + reason, "status:IDLE"}));
}

void yggdrasil_routes(httplib::Server& s) {
    s.Get("/y200/yggdrasil",
          [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); });
    s.Get("/y204/yggdrasil", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
    // The target has no route, so following this redirect ends in a 404.
    s.Get("/yredir/yggdrasil", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/nowhere", 301); });
    // This redirect leads to the route that answers 200, so a probe that follows it succeeds.
    s.Get("/yhop/yggdrasil", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/y200/yggdrasil"); });
    s.Get("/cdn-ok/cdn/bin/authlib-injector.jar",
          [](const httplib::Request&, httplib::Response& r) { r.set_content(kAgentJar, "application/java-archive"); });
    // A successful reply with other bytes: the HTTP status says nothing about it, only the digest
    // does.
    s.Get("/cdn-bad/cdn/bin/authlib-injector.jar",
          [](const httplib::Request&, httplib::Response& r) { r.set_content("tampered", "application/java-archive"); });
    s.Get("/release/authlib-injector-1.2.5.jar",
          [](const httplib::Request&, httplib::Response& r) { r.set_content(kAgentJar, "application/java-archive"); });
    s.Get("/release-bad/authlib-injector-1.2.5.jar",
          [](const httplib::Request&, httplib::Response& r) { r.set_content("tampered", "application/java-archive"); });
}

TEST(ProbeYggdrasil, OnlyAFinal200Counts) {
    Peer peer(yggdrasil_routes);
    struct Case {
        std::string name, url, fake_curl;
        bool reachable;
    };
    // The status that counts is the one after all redirects. A script in fake_curl replaces curl
    // and prints a status directly: " 200" with blanks around it is accepted, while "2000" is not,
    // so the trimmed text is compared whole. The host "h" is never contacted.
    const std::vector<Case> cases = {
        {"200", peer.url("/y200/yggdrasil"), "", true},
        {"redirect to a 200", peer.url("/yhop/yggdrasil"), "", true},
        {"204", peer.url("/y204/yggdrasil"), "", false},
        {"redirect to a 404", peer.url("/yredir/yggdrasil"), "", false},
        {"connection refused", refused_url() + "/yggdrasil", "", false},
        {"200 with blanks around it", "http://h/yggdrasil", "printf ' 200\\n'", true},
        {"2000 is not 200", "http://h/yggdrasil", "printf '2000'", false},
        {"not an http address", "-o/tmp/x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolWorld w;
        // Cases without a script use the real curl against the local peer.
        if (!c.fake_curl.empty()) w.fake_tool("curl", c.fake_curl);
        EXPECT_EQ(probe_yggdrasil(w.host, c.url), c.reachable);
    }
    ToolWorld none(std::vector<std::string>{});
    // Without curl the server counts as unreachable; the probe has no error of its own to report.
    EXPECT_FALSE(probe_yggdrasil(none.host, peer.url("/y200/yggdrasil")));

    // The first request seen comes from the first case. It shows the headers by which a server can
    // recognise the launcher.
    const auto first = peer.seen().front();
    EXPECT_EQ(first.headers.find("User-Agent")->second, "TarnholdLauncher/1.0.0");
    EXPECT_EQ(first.headers.find("X-Tarnhold-Launcher")->second, "official");
}

TEST(AuthlibInjector, FetchOnceDigestCheckedNeverFails) {
    const std::string log = "log:> Загрузка authlib-injector для авторизации скинов...";
    struct Case {
        std::string name, backend, release;
        bool present_before, present_after;
        std::vector<std::string> trace;
        std::vector<std::string> paths;  // requests the peer saw
        std::string before = kAgentJar;  // what lies there when present_before
    };
    // The backend's CDN is tried first and the release address only if that gives no jar with the
    // right digest. An intact jar causes neither a request nor a log line, while a damaged one is
    // announced and replaced. When both sources fail, no event beyond the first log line appears.
    const std::vector<Case> cases = {
        {"from the backend CDN", "/cdn-ok", "/release", false, true, {log}, {"/cdn-ok/cdn/bin/authlib-injector.jar"}},
        {"CDN missing, release serves",
         "/none",
         "/release",
         false,
         true,
         {log},
         {"/none/cdn/bin/authlib-injector.jar", "/release/authlib-injector-1.2.5.jar"}},
        {"tampered CDN, release serves",
         "/cdn-bad",
         "/release",
         false,
         true,
         {log},
         {"/cdn-bad/cdn/bin/authlib-injector.jar", "/release/authlib-injector-1.2.5.jar"}},
        {"both tampered",
         "/cdn-bad",
         "/release-bad",
         false,
         false,
         {log},
         {"/cdn-bad/cdn/bin/authlib-injector.jar", "/release-bad/authlib-injector-1.2.5.jar"}},
        {"already there", "/cdn-ok", "/release", true, true, {}, {}},
        {"there but damaged: fetched again",
         "/cdn-ok",
         "/release",
         true,
         true,
         {"log:> authlib-injector повреждён и будет загружен заново.", log},
         {"/cdn-ok/cdn/bin/authlib-injector.jar"},
         "older agent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolWorld w;
        // A server of its own for each case, so that the requests seen are exactly those of this
        // call.
        Peer own(yggdrasil_routes);
        w.host.config.sources.authlib_injector = own.url(c.release + "/authlib-injector-1.2.5.jar");
        // The expected digest is that of kAgentJar, so a "tampered" reply or an "older agent" on
        // disk cannot match.
        w.host.config.digests["authlib_injector"] = sha256_hex(kAgentJar);
        const fs::path jar = authlib_injector_path(w.game_dir());
        EXPECT_EQ(jar, w.game_dir() / "bin" / "authlib-injector.jar");
        if (c.present_before) write_file(jar, c.before);
        // There is no result to check: a failed download does not stop a launch. The outcome shows
        // only in the file, the events and the requests.
        ensure_authlib_injector(w.host, w.app, w.game_dir(), own.url(c.backend));
        EXPECT_EQ(fs::exists(jar), c.present_after);
        if (c.present_after) EXPECT_EQ(read_file(jar), kAgentJar);
        if (!c.present_after) {
            // After two rejected downloads the directory must hold nothing, neither a jar nor a
            // partial file under another name.
            EXPECT_EQ(dir_names(jar.parent_path()), std::vector<std::string>{});
        }
        EXPECT_EQ(w.sink->wire_trace(), c.trace);
        std::vector<std::string> paths;
        for (const auto& s : own.seen()) paths.push_back(s.path);
        // Compares order as well as content: CDN before release, and no second attempt at either.
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(AgentArgument, ProbesAlwaysAttachesOnlyWhenReachable) {
    Peer peer(yggdrasil_routes);
    struct Case {
        std::string name, base;
        bool agent_present;
        std::optional<std::string> arg;  // {G} = game directory, {B} = backend base
        std::vector<std::string> trace;
    };
    // Only a reachable server together with a jar on disk gives the argument. With the jar but a
    // 204 reply, the launch goes on without it and the log says so. Without the jar there is no
    // event at all, whatever the server answers.
    const std::vector<Case> cases = {
        {"reachable with agent",
         peer.url("/y200"),
         true,
         "-javaagent:{G}/bin/authlib-injector.jar={B}/yggdrasil",
         {"log:> Yggdrasil подключен: {B}/yggdrasil"}},
        {"204 with agent",
         peer.url("/y204"),
         true,
         std::nullopt,
         {"log:> Внимание: Yggdrasil сервер недоступен по сети. Запуск в локальном режиме без инжектора."}},
        {"reachable without agent", peer.url("/y200"), false, std::nullopt, {}},
        {"refused without agent", refused_url(), false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolWorld w;
        const fs::path jar = authlib_injector_path(w.game_dir());
        if (c.agent_present) write_file(jar, kAgentJar);
        // Fills in the placeholders, since the game directory and the port are known only at run
        // time. Each search starts at the beginning again, so a replacement must not contain its
        // own placeholder.
        auto sub = [&](std::string s) {
            for (auto [from, to] :
                 {std::pair{std::string("{G}"), w.game_dir().string()}, std::pair{std::string("{B}"), c.base}})
                for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
            return s;
        };
        // The peer serves all cases and keeps counting, so only the difference from this value
        // tells what the current call did.
        const size_t probes_before = peer.seen().size();
        auto arg = authlib_agent_argument(w.host, w.app, c.base, jar);
        EXPECT_EQ(arg.has_value(), c.arg.has_value());
        // Both sides are checked because the line before only records a mismatch and lets the test
        // go on.
        if (arg && c.arg) {
            EXPECT_EQ(*arg, sub(*c.arg));
        }
        std::vector<std::string> want;
        for (const auto& t : c.trace) want.push_back(sub(t));
        EXPECT_EQ(w.sink->wire_trace(), want);
        // An address that refuses connections never reaches the peer, so its count says nothing
        // there. For the others exactly one probe is expected, including the case where no jar
        // exists and the result is not used.
        if (c.base.starts_with(peer.url())) {  // probed even without agent
            EXPECT_EQ(peer.seen().size(), probes_before + 1);
        }
    }
}

}  // namespace
}  // namespace tarnhold
