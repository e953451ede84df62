/*
 * Checks SHA-256 and HMAC digests against known vectors, file hashing against in-memory hashing,
 * and an equality test that must also reject inputs of different lengths.
 */
#include <gtest/gtest.h>

#include "platform/crypto.hpp"
#include "support/files.hpp"

using namespace tarnhold;

TEST(Crypto, KnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // RFC 4231 test case 2.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    test::TempDir w;
    // 1 << 20 is 1,048,576 bytes, so both hashing routes must agree on a full megabyte and not
    // just on short strings.
    std::string big(1 << 20, 'a');
    test::write_file(w.path() / "big", big);
    EXPECT_EQ(sha256_file_hex(w.path() / "big"), sha256_hex(big));
    auto missing = sha256_file_hex(w.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}
