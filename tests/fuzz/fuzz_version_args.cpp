// Version files and the argument list built from them: any pair of files gives an argument list
// (members of the wrong type count as absent), never a crash.
#include <cstdint>
#include <string_view>

#include "core/json_input.hpp"
#include "launch/args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarnhold;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // The input holds the Forge file, a NUL, then the vanilla file.
    const size_t cut = all.find('\0');
    const std::string_view forge_text = all.substr(0, cut);
    const std::string_view vanilla_text = cut == std::string_view::npos ? std::string_view("{}") : all.substr(cut + 1);
    auto forge = parse_json_limited_unordered(forge_text, kMaxJsonFileBytes);
    auto vanilla = parse_json_limited_unordered(vanilla_text, kMaxJsonFileBytes);
    if (!forge || !vanilla) return 0;
    static const HostContext host{Config{}, Platform::macos_arm64(), Environment{}};
    static const LaunchGameParams params{
        "Steve",     "5d2a9e47-8c31-4f0b-b6e2-71a4c9d03f12", "token", 2048, std::nullopt, "https://b.example",
        std::nullopt};
    LaunchArgumentInputs in;
    in.game_dir = "/nonexistent-tarnhold-fuzz";
    in.forge = &*forge;
    in.vanilla = &*vanilla;
    in.params = &params;
    in.ticket = "ticket";
    auto args = assemble_launch_arguments(host, in);
    if (args.size() < 20) __builtin_trap();
    if (forge->is_object())
        if (auto libs = forge->find("libraries"); libs != forge->end())
            for (const auto& lib : *libs) (void)library_allowed(lib, host.platform);
    return 0;
}
