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

// First stage of a launch. Success: the ticket (possibly empty). Failure: logs
// "❌ Ошибка авторизации лаунчера: " + reason, sends status "IDLE", returns the reason.
std::expected<std::string, std::string> request_launch_ticket(const HostContext& host, const AppHandle& app,
                                                              std::string_view uuid, std::string_view backend_base);

}  // namespace tarnhold
