/*
 * Computes SHA-256, SHA-1 and HMAC-SHA-256 through OpenSSL and returns them as lower-case hex.
 * Text is hashed in one call, while files are streamed through one shared reader that differs only
 * in the digest type passed in. The comparison function is meant for such hex texts and is
 * case-sensitive, so callers bring both sides to lower case first.
 */
#include "platform/crypto.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include "platform/text.hpp"

namespace tarnhold {
namespace {

// Writes two characters per byte, high half first: 0xAF gives a (10) and then f (15). A 32-byte
// digest becomes 64 characters.
std::string to_hex(const unsigned char* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    return out;
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return to_hex(md, len);
}

namespace {

// Reads in 64 KiB pieces, so memory use does not depend on the file's size. An empty file is not
// an error and yields the digest of no data.
std::expected<std::string, std::string> file_digest_hex(const std::filesystem::path& file, const EVP_MD* md_type) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), md_type, nullptr);
    std::unique_ptr<char[]> buf(new char[1 << 16]);
    for (;;) {
        ssize_t n = ::read(fd, buf.get(), 1 << 16);
        if (n < 0) {
            // A read interrupted by a signal is repeated; it says nothing about the file.
            if (errno == EINTR) continue;
            // Saved before close(), which may overwrite errno.
            int e = errno;
            ::close(fd);
            return std::unexpected(os_error_text(e));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    return to_hex(md, len);
}

}  // namespace

std::expected<std::string, std::string> sha256_file_hex(const std::filesystem::path& file) {
    return file_digest_hex(file, EVP_sha256());
}

std::expected<std::string, std::string> sha1_file_hex(const std::filesystem::path& file) {
    return file_digest_hex(file, EVP_sha1());
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), md, &len);
    return to_hex(md, len);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // A length difference returns at once, so only the content is compared in constant time, not
    // the length.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarnhold
