/*
 * Pins down how invalid UTF-8 is replaced in strings and paths, and which sequences the validity
 * check accepts.
 */
#include <gtest/gtest.h>

#include "platform/text.hpp"

using namespace tarnhold;

TEST(Text, LossyConversion) {
    EXPECT_EQ(utf8_lossy("plain ascii"), "plain ascii");
    EXPECT_EQ(utf8_lossy("Привет"), "Привет");
    EXPECT_EQ(utf8_lossy("a\xff"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // Replacement goes byte by byte: two bad bytes give two U+FFFD marks, not one for the whole
    // sequence.
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "overlong forms are invalid";
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "truncated sequence";
    EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/\xfe.jar")), "/tmp/\xEF\xBF\xBD.jar");
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")) << "surrogates are invalid";
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
}
