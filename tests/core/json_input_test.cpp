// Outsized or deep JSON is refused before it is parsed.
#include <gtest/gtest.h>

#include "core/json_input.hpp"

using namespace tarnhold;

// Depth 64 is the last one accepted. Brackets inside a string do not count, even after an escaped
// quote, so a scan that ignored strings or escapes would fail the third case. The size cases hold
// only spaces, yet the error is about size; 17 * 1024 * 1024 gives the 17825792 in the message.
TEST(JsonLimits, DepthAndSizeAreBoundedBeforeParsing) {
    struct Case {
        std::string text;
        size_t max_bytes;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {std::string(64, '[') + std::string(64, ']'), 1000, ""},
        {std::string(65, '[') + std::string(65, ']'), 1000, "JSON nested deeper than 64 levels"},
        {R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[{"})", 1000, ""},
        {std::string(20, ' '), 10, "JSON text of 20 bytes exceeds the 10 bytes limit"},
        {std::string(17 * 1024 * 1024, ' '), kMaxJsonReplyBytes, "JSON text of 17825792 bytes exceeds the 16 MB limit"},
    };
    for (const auto& c : cases) {
        auto r = check_json_limits(c.text, c.max_bytes);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.text.substr(0, 80) << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << c.text.substr(0, 80);
            EXPECT_EQ(r.error(), c.error);
        }
    }
}
