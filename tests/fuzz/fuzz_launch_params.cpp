// The launch command's argument record from any JSON the page could send.
#include <cstdint>
#include <string_view>

#include "core/json_input.hpp"
#include "launch/params.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnhold;
    auto parsed =
        parse_json_limited(std::string_view(reinterpret_cast<const char*>(data), size), kMaxBridgeMessageBytes);
    if (!parsed) return 0;
    auto p = launch_params_from_json(*parsed);
    // An accepted record must keep the memory size within 32 bits: 4294967295 passes, 4294967296
    // traps.
    if (p && p->ram_mb > 0xFFFFFFFFu) __builtin_trap();
    // The same message is also tried as an envelope, decoding whatever type of value sits under
    // its params member.
    if (parsed->is_object()) {
        if (auto it = parsed->find("params"); it != parsed->end()) (void)launch_params_from_json(*it);
    }
    return 0;
}
