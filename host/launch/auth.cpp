/*
 * Obtains the launch ticket from the backend before the game starts. request_launch_ticket reports
 * to the interface and leaves the exchange to verify, which signs the user id and current time,
 * posts them through curl and examines the reply. Each failure comes back as a text for the
 * player; only a reply with a usable ticket succeeds.
 */
#include "launch/auth.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/json_input.hpp"
#include "launch/progress.hpp"
#include "launch/tools.hpp"
#include "platform/crypto.hpp"
#include "platform/text.hpp"

namespace tarnhold {

// The timestamp enters the text in decimal, so id "ab" at 1500 gives "ab:1500:" followed by the
// key. The whole text is then hashed with that same key.
std::string launch_signature(std::string_view uuid, std::uint64_t timestamp_ms, std::string_view signing_key) {
    const std::string signed_text =
        std::string(uuid) + ":" + std::to_string(timestamp_ms) + ":" + std::string(signing_key);
    return hmac_sha256_hex(signing_key, signed_text);
}

// The timestamp sent must be the very one that was signed, which is why a single parameter feeds
// both. Invalid UTF-8 in the id is replaced instead of making dump throw.
std::string verify_launch_body(std::string_view uuid, std::uint64_t timestamp_ms, std::string_view signing_key) {
    nlohmann::ordered_json body;
    body["signature"] = launch_signature(uuid, timestamp_ms, signing_key);
    body["timestamp"] = timestamp_ms;
    body["userId"] = std::string(uuid);
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

std::uint64_t now_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 counts as 0; a plain cast would wrap the negative value to a huge
    // one.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<std::string, std::string> verify(const HostContext& host, std::string_view uuid,
                                               std::string_view backend_base) {
    const std::string url = without_trailing_slashes(backend_base) + "/api/launcher/verify-launch";
    if (!is_http_url(url)) return std::unexpected(non_http_url_error(url));

    const std::string body = verify_launch_body(uuid, now_ms(), host.config.signing_key);
    std::vector<std::string> argv = curl_command(CurlReply::Json, "5");
    argv.insert(argv.end(), {"-X", "POST", "-H", "Content-Type: application/json", "-d", body, url});
    auto run = run_json_request(host, argv);
    if (!run) return std::unexpected("Не удалось проверить цифровую подпись лаунчера: " + run.error());
    // Checked ahead of the exit status, so an oversized reply gets its own message however curl
    // ended.
    if (reply_too_large(*run)) return std::unexpected("Неверный ответ сервера авторизации: " + reply_too_large_text());
    // No reply at all (unreachable, timed out, cut off) is not a reply that fails to parse.
    if (!run->status.success())
        return std::unexpected("Сервер авторизации не ответил (curl " + run->status.describe() + ")");

    auto parsed = parse_json_limited(utf8_lossy(run->out), kMaxJsonReplyBytes);
    if (!parsed) return std::unexpected("Неверный ответ сервера авторизации: " + parsed.error());
    const nlohmann::ordered_json& reply = *parsed;
    if (reply.is_object()) {
        // A string "error" takes precedence, even beside "success": true, and its text is passed
        // on as the server wrote it.
        if (auto err = reply.find("error"); err != reply.end() && err->is_string())
            return std::unexpected(err->get<std::string>());
        // Only the boolean true counts; "true" as a string or 1 falls through to the refusal at
        // the end.
        if (auto ok = reply.find("success"); ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
            auto ticket = reply.find("launchTicket");
            if (ticket == reply.end() || !ticket->is_string() || ticket->get_ref<const std::string&>().empty())
                return std::unexpected(std::string(kNoTicketError));
            const std::string& text = ticket->get_ref<const std::string&>();
            // The ticket becomes one argument of the game's command line: keep it short and plain.
            const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
            if (text.size() > kMaxLaunchTicketBytes || !printable) return std::unexpected(std::string(kBadTicketError));
            return text;
        }
    }
    // Reached by a reply that is not an object, or one with neither an error text nor a true
    // "success".
    return std::unexpected(std::string("Сервер отклонил цифровую подпись лаунчера"));
}

}  // namespace

// On failure the status goes back to IDLE, after the reason is logged, and the error is also
// returned for the caller to stop on. On success the status is left alone, since the launch is
// still under way.
std::expected<std::string, std::string> request_launch_ticket(const HostContext& host, const AppHandle& app,
                                                              std::string_view uuid, std::string_view backend_base) {
    emit_progress(app, "Проверка официального лаунчера...", progress::kAuthorize);
    auto ticket = verify(host, uuid, backend_base);
    if (!ticket) {
        emit_log(app, "❌ Ошибка авторизации лаунчера: " + ticket.error());
        emit_status(app, "IDLE");
        return ticket;
    }
    emit_log(app, "> Цифровая подпись лаунчера подтверждена (Тикет сессии получен).");
    return ticket;
}

}  // namespace tarnhold
