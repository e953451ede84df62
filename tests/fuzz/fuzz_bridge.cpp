// The page-to-host message decoder and the replies: any text gives a request or a refusal.
#include <cstdint>
#include <string_view>

#include "shell/bridge_protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnhold::shell;
    auto r = parse_request(std::string_view(reinterpret_cast<const char*>(data), size));
    if (r) {
        if (!r->args.is_object()) __builtin_trap();
        // What the host answers goes back through the same JSON writer, with a copy of the arguments.
        nlohmann::ordered_json copy = r->args;
        (void)reply_ok(copy);
        (void)reply_error(r->name);
    } else {
        (void)reply_error(r.error());
    }
    return 0;
}
