/*
 * Gives a test its own directory tree, which is deleted when the World goes out of scope. The root
 * is made first, the host context is built around a home inside it, and the constructor then
 * creates that home. The game directory is just a path until something such as write_file creates
 * it.
 */
#pragma once
// A throwaway world for host tests: a temp HOME and a context that points at it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/context.hpp"

namespace tarnhold::test {

inline std::filesystem::path make_temp_dir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarnhold-test-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp failed");
    return p;
}

inline Config test_config() {
    Config c;
    c.backend_url = "https://backend.example";
    c.game_server = "mc.example:25565";
    return c;
}

struct World {
    std::filesystem::path root = make_temp_dir();
    HostContext host{test_config(), Platform::linux_x64(), Environment{root / "home", std::nullopt, "/usr/bin:/bin"}};

    World() { std::filesystem::create_directories(root / "home"); }
    ~World() {
        std::error_code ec;
        // A test may have taken permissions off the root; without them removal would fail.
        std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path game_dir() const { return root / "home/.local/share/tarnhold"; }
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tarnhold::test
