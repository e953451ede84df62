#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarnhold::devserver {

using ojson = nlohmann::ordered_json;

std::string trim(std::string s);
std::string lower(std::string s);
// ASCII letters in any case, without making either text anew: lookups run over every account.
bool same_ignoring_case(std::string_view a, std::string_view b);
// Account ids compare without hyphens and in any letter case.
std::string without_hyphens(std::string s);

// The text under `key` of a JSON object; nothing when it is missing or not a string.
std::optional<std::string> string_field(const ojson& body, const char* key);

// Account fields, shared by sign-up and the admin editor.
inline constexpr const char* kUsernameRule =
    "Никнейм должен содержать от 3 до 16 символов: латинские буквы, цифры или _";
inline constexpr const char* kPasswordRule = "Пароль должен содержать от 6 до 128 символов";
bool valid_username(const std::string& name);
bool valid_password(const std::string& pw);
bool valid_email(const std::string& email);  // empty: no address, allowed
bool valid_telegram(const std::string& name);

// An IPv6 literal in brackets, anything else as it is.
std::string url_host(const std::string& host);
// "scheme://authority" of an absolute URL; empty when it has no scheme.
std::string origin_of(const std::string& url);

}  // namespace tarnhold::devserver
