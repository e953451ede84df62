#pragma once
// Launch authorization (signed verify request -> launch ticket) and the authlib-injector skin agent.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/context.hpp"
#include "app/events.hpp"

namespace tarnhold {

// <game>/bin/authlib-injector.jar
std::filesystem::path authlib_injector_path(const std::filesystem::path& game_dir);
// <backend base>/yggdrasil
std::string yggdrasil_endpoint(std::string_view backend_base);

// HMAC-SHA256 of "uuid:timestamp:key" under key, 64 lower-case hex digits.
std::string launch_signature(std::string_view uuid, std::uint64_t timestamp_ms, std::string_view signing_key);
// {"signature":...,"timestamp":...,"userId":...}, compact, keys in that order.
std::string verify_launch_body(std::string_view uuid, std::uint64_t timestamp_ms, std::string_view signing_key);

// First stage of a launch. Success: the ticket (possibly empty). Failure: logs
// "❌ Ошибка авторизации лаунчера: " + reason, sends status "IDLE", returns the reason.
std::expected<std::string, std::string> request_launch_ticket(const HostContext& host, const AppHandle& app,
                                                              std::string_view uuid, std::string_view backend_base);

// Fetches <game>/bin/authlib-injector.jar when missing (backend CDN, then the configured release URL),
// digest-checked. Never fails; a failed download just leaves the agent out.
void ensure_authlib_injector(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir,
                             std::string_view backend_base);

// True only when the endpoint's final HTTP status (redirects followed) is 200.
bool probe_yggdrasil(const HostContext& host, std::string_view endpoint);

// "-javaagent:<agent>=<backend base>/yggdrasil" when the agent exists and the endpoint answers,
// with the matching log line; nothing otherwise. Always probes.
std::optional<std::string> authlib_agent_argument(const HostContext& host, const AppHandle& app,
                                                  std::string_view backend_base,
                                                  const std::filesystem::path& agent_file);

}  // namespace tarnhold
