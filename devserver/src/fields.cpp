/*
 * Cleans, compares and checks short texts such as account fields, hosts and URLs, with no state
 * and no I/O. Character tests go through unsigned char, since std::isspace and its kin are
 * undefined for negative values, which UTF-8 bytes give where char is signed.
 */
#include "fields.hpp"

#include <algorithm>
#include <cctype>

namespace tarnhold::devserver {

std::string trim(std::string s) {
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::ranges::find_if(s, not_space));
    // base() of the reverse iterator points just past the last non-space character; a blank string
    // is already empty here.
    s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
    return s;
}

std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string without_hyphens(std::string s) {
    // AB-12 and ab12 both become ab12.
    std::erase(s, '-');
    return lower(s);
}

std::optional<std::string> string_field(const ojson& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool valid_username(const std::string& name) {
    return name.size() >= 3 && name.size() <= 16 &&
           std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

bool valid_password(const std::string& pw) { return pw.size() >= 6 && pw.size() <= 128; }

bool valid_email(const std::string& email) {
    if (email.empty()) return true;
    if (email.size() > 254 || std::ranges::any_of(email, [](unsigned char c) { return std::isspace(c); })) return false;
    auto at = email.find('@');
    if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
    auto dot = email.find('.', at + 2);
    return dot != std::string::npos && dot + 1 < email.size();
}

bool valid_telegram(const std::string& name) {
    return !name.empty() && name.size() <= 64 &&
           std::ranges::all_of(name, [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string url_host(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return {};
    auto path = url.find('/', scheme_end + 3);
    return url.substr(0, path);
}

}  // namespace tarnhold::devserver
