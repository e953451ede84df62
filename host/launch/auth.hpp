#pragma once
// Launch authorization: the signed verify request that gets the launch ticket.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold {

// HMAC-SHA256 of "uuid:timestamp:key" under key, 64 lower-case hex digits.
std::string launch_signature(std::string_view uuid, std::uint64_t timestamp_ms, std::string_view signing_key);
// {"signature":...,"timestamp":...,"userId":...}, compact, keys in that order.
std::string verify_launch_body(std::string_view uuid, std::uint64_t timestamp_ms, std::string_view signing_key);

// A ticket is accepted only when it is a non-empty string of at most this many printable ASCII characters.
inline constexpr std::size_t kMaxLaunchTicketBytes = 4096;
inline constexpr std::string_view kNoTicketError = "Сервер авторизации не выдал тикет сессии";
inline constexpr std::string_view kBadTicketError = "Сервер авторизации выдал недопустимый тикет сессии";

// First stage of a launch. Success: the ticket (never empty). Failure: logs
// "❌ Ошибка авторизации лаунчера: " + reason, sends status "IDLE", returns the reason.
std::expected<std::string, std::string> request_launch_ticket(const HostContext& host, const AppHandle& app,
                                                              std::string_view uuid, std::string_view backend_base);

}  // namespace tarnhold
