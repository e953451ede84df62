/*
 * Produces random tokens, digests and password records as lower-case hex text on top of OpenSSL.
 * The helpers in the unnamed namespace work on raw bytes, and the public functions turn their
 * results into text with to_hex. hash_password writes the salt and iteration count into the record
 * itself, and verify_password reads them back to repeat the derivation, so the two must agree on
 * field order, separators and the 32-byte hash. A failing random, PBKDF2 or HMAC call throws,
 * while a malformed password record simply does not verify.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>
#include <vector>

namespace tarnhold::devserver {
namespace {

std::string to_hex(const unsigned char* data, std::size_t len) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (std::size_t i = 0; i < len; ++i) {
        // The high four bits come first: 0xa7 becomes 'a' and then '7'.
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0f];
    }
    return out;
}

std::vector<unsigned char> random_bytes(std::size_t n) {
    std::vector<unsigned char> buf(n);
    if (n > 0 && RAND_bytes(buf.data(), static_cast<int>(n)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return buf;
}

std::vector<unsigned char> pbkdf2(std::string_view password, const std::vector<unsigned char>& salt, int iterations) {
    std::vector<unsigned char> out(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out.size()),
                          out.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // from_chars stops at a bad digit without reporting an error, so "1g" would pass as 1.
        // Comparing the end pointer makes sure both digits were used.
        if (ec != std::errc{} || p != hex.data() + i + 2) return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    auto buf = random_bytes(bytes);
    return to_hex(buf.data(), buf.size());
}

std::string random_uuid() {
    auto b = random_bytes(16);
    // The masks keep the random low bits and set the version and variant: a byte of 0xff becomes
    // 0x4f here and 0xbf at index 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    std::string hex = to_hex(b.data(), b.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return to_hex(md, sizeof md);
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), md, &len)) {
        throw std::runtime_error("HMAC failed");
    }
    // The buffer fits the largest digest, so only the first len bytes are meaningful; for SHA-256
    // that is 32.
    return to_hex(md, len);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hash_password(std::string_view password, int iterations) {
    // A fresh salt for each call gives two accounts with the same password different records.
    auto salt = random_bytes(16);
    auto hash = pbkdf2(password, salt, iterations);
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + to_hex(salt.data(), salt.size()) + "$" +
           to_hex(hash.data(), hash.size());
}

bool verify_password(std::string_view password, std::string_view stored) {
    constexpr std::string_view prefix = "pbkdf2-sha256$";
    if (!stored.starts_with(prefix)) return false;
    stored.remove_prefix(prefix.size());
    auto d1 = stored.find('$');
    if (d1 == std::string_view::npos) return false;
    auto d2 = stored.find('$', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    int iterations = 0;
    auto it = stored.substr(0, d1);
    auto [p, ec] = std::from_chars(it.data(), it.data() + it.size(), iterations);
    // A count with trailing text such as "12x" is refused by the pointer test. The upper bound
    // keeps a damaged record from tying up the thread in an enormous derivation.
    if (ec != std::errc{} || p != it.data() + it.size() || iterations < 1 || iterations > 10'000'000) {
        return false;
    }
    std::vector<unsigned char> salt;
    if (!from_hex(stored.substr(d1 + 1, d2 - d1 - 1), salt) || salt.empty()) return false;
    auto expected = stored.substr(d2 + 1);
    // A 32-byte hash is 64 hex digits; another length cannot match, so the costly derivation is
    // skipped.
    if (expected.size() != 64) return false;
    auto hash = pbkdf2(password, salt, iterations);
    // to_hex writes lower-case digits, so the stored hash has to be lower-case as well.
    return constant_time_equal(to_hex(hash.data(), hash.size()), expected);
}

}  // namespace tarnhold::devserver
