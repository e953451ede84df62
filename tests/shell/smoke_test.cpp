// The macOS window smoke test's verdict: what the page reports after its event and get_settings round trips.
#include <gtest/gtest.h>

#include <string>

#include "shell/bridge_protocol.hpp"
#include "shell/smoke.hpp"

namespace tarnhold::shell {
namespace {

using json = nlohmann::ordered_json;

// Written out again inside the raw-string reports and the result-file check below, so a new value
// here has to be copied there too.
constexpr const char* kSent = "smoke-42-7";

// An aggregate filled by position. The report is a std::string because some rows join it from
// pieces.
struct Case {
    const char* name;
    std::string report;
    // Matched anywhere in the error, so the wording around it may change.
    const char* error_part;  // nullptr: the verdict passes
};

TEST(SmokeVerdict, JudgesThePagesReport) {
    // Key order matters: the passing row compares settings_keys as an array, in this same order.
    const std::string settings = R"({"ram_mb":4096,"java_path":"","backend_url":"https://b","profile":"apex"})";
    const Case cases[] = {
        {"both round trips", R"({"echo":"smoke-42-7","settings":)" + settings + "}", nullptr},
        {"another event payload", R"({"echo":"smoke-42-8","settings":)" + settings + "}", "not as the text sent"},
        {"no event", R"({"settings":)" + settings + "}", "came back as nothing"},
        {"settings null", R"({"echo":"smoke-42-7","settings":null})", "answered no object"},
        {"settings without ram_mb", R"({"echo":"smoke-42-7","settings":{"profile":"apex"}})", "no ram_mb"},
        {"ram_mb a text", R"({"echo":"smoke-42-7","settings":{"ram_mb":"4096"}})", "no ram_mb"},
        {"the page's own failure", R"({"error":"window operation x not found"})", "the page failed: window operation"},
        {"not JSON", "echo", "not a JSON object"},
        {"a JSON array", "[]", "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The near miss ends in 8 where kSent ends in 7, so a check of the prefix alone would
        // wrongly pass it.
        auto verdict = judge_smoke(c.report, kSent);
        if (!c.error_part) {
            // ASSERT leaves the whole test here, as reading a verdict that holds an error would be
            // undefined; later rows then do not run.
            ASSERT_TRUE(verdict.has_value()) << verdict.error();
            EXPECT_EQ((*verdict)["event"], kSent);
            EXPECT_EQ((*verdict)["settings_keys"], json::parse(R"(["ram_mb","java_path","backend_url","profile"])"));
        } else {
            ASSERT_FALSE(verdict.has_value());
            EXPECT_NE(verdict.error().find(c.error_part), std::string::npos) << verdict.error();
        }
    }
}

TEST(SmokeVerdict, ResultFileSaysOkOrTheError) {
    const json passed = json::parse(smoke_result(json{{"event", kSent}}));
    // Parsing both sides ignores spacing, but ordered_json objects compare in key order, so "ok"
    // must come first.
    EXPECT_EQ(passed, json::parse(R"({"ok":true,"event":"smoke-42-7"})"));
    const json failed = json::parse(smoke_result(std::unexpected(std::string("the page never said it listens"))));
    EXPECT_EQ(failed, json::parse(R"({"ok":false,"error":"the page never said it listens"})"));
}

// The two rejected JSON notes each differ from the accepted one in a single field, name or kind.
// The bare word is no JSON at all and must give false without throwing.
TEST(SmokeVerdict, OnlyThePagesListeningNoteCounts) {
    EXPECT_TRUE(is_listening_note(R"({"id":3,"kind":"page","name":"listening"})"));
    EXPECT_FALSE(is_listening_note(R"({"id":3,"kind":"page","name":"linesCleared"})"));
    EXPECT_FALSE(is_listening_note(R"({"id":3,"kind":"invoke","name":"listening"})"));
    EXPECT_FALSE(is_listening_note("listening"));
}

}  // namespace
}  // namespace tarnhold::shell
