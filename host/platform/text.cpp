/*
 * Text helpers for bytes from outside: UTF-8 checking and repair, OS error messages, trimming,
 * replacing and lower-casing. utf8_lossy and is_valid_utf8 walk the input with the same
 * valid_sequence, so they agree on what is valid.
 */
#include <cctype>
#include "platform/text.hpp"

#include <cstring>

namespace tarnhold {
namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is invalid.
size_t valid_sequence(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    // The range of the second byte, narrowed below for four lead bytes: E0 and F0 would otherwise
    // admit overlong forms, ED surrogates, and F4 values above U+10FFFF. C0 and C1 could start
    // only overlong forms and are refused outright.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid; this also keeps the reads below in
    // range.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = valid_sequence(bytes, i);
        if (n == 0) {
            // One replacement per bad byte, then a fresh start at the next: E2 82 followed by "A"
            // gives two replacements and the "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        size_t n = valid_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string path_to_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

std::string os_error_text(int err) {
    char buf[256];
    // The GNU form of strerror_r returns the message, which need not be in buf, so the returned
    // pointer is what counts.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(err) + ")";
}

std::string trim(std::string_view s) {
    // Unicode white space encoded in UTF-8 beyond ASCII.
    static const std::string_view wide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    auto ascii_ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // Each round removes one character from the front, ASCII or wide, until a round removes
    // nothing; mixed runs are handled this way. The second loop does the same at the back.
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        if (ascii_ws(s.front())) {
            s.remove_prefix(1);
            changed = true;
            continue;
        }
        for (auto w : wide)
            if (s.starts_with(w)) {
                s.remove_prefix(w.size());
                changed = true;
                break;
            }
    }
    changed = true;
    while (changed && !s.empty()) {
        changed = false;
        if (ascii_ws(s.back())) {
            s.remove_suffix(1);
            changed = true;
            continue;
        }
        for (auto w : wide)
            if (s.ends_with(w)) {
                s.remove_suffix(w.size());
                changed = true;
                break;
            }
    }
    return std::string(s);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    // The search resumes behind the inserted text, so a replacement containing `from` cannot loop:
    // "a" to "aa" turns "aba" into "aabaa".
    for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
}

std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::string ascii_lower(std::string s) {
    // tolower is undefined for negative values, which bytes above 0x7F would be where char is
    // signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace tarnhold
