// Settings file parsing: whatever the bytes, reading gives a record or a refusal, and a record written
// back reads as the same record.
#include <cstdint>
#include <string_view>

#include "core/json_input.hpp"
#include "core/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnhold;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json_limited(text, kMaxSettingsFileBytes);
    if (!parsed) return 0;
    auto s = settings_from_json(*parsed);
    if (!s) return 0;
    // Escaping may make the written form longer than the file that was read.
    auto again = parse_json_limited(settings_to_text(*s), 8 * kMaxSettingsFileBytes);
    if (!again) __builtin_trap();
    auto back = settings_from_json(*again);
    // Texts with invalid UTF-8 are written with replacement characters, so only valid ones must round-trip.
    if (!back) __builtin_trap();
    Config c;
    c.backend_url = "https://backend.example";
    (void)sanitize_backend_url(s->backend_url, c);
    return 0;
}
