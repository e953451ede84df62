#pragma once
// Temp folders and whole-file helpers shared by every C++ suite (standard library only, so the dev
// backend's suites use it too).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

namespace tarnhold::test {

namespace fs = std::filesystem;

// A fresh folder below the system's temp folder, named "tarnhold-<tag>-XXXXXX".
inline fs::path make_temp_dir(const std::string& tag = "test") {
    std::string tmpl = (fs::temp_directory_path() / ("tarnhold-" + tag + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// A temp folder removed with everything in it when the object goes.
class TempDir {
public:
    explicit TempDir(const std::string& tag = "test") : path_(make_temp_dir(tag)) {}
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A temp folder that lives until the test program ends (shared fixtures, compiled jars).
inline fs::path run_scoped_dir(const std::string& tag) {
    struct Holder {
        std::vector<fs::path> dirs;
        ~Holder() {
            std::error_code ec;
            for (const auto& d : dirs) fs::remove_all(d, ec);
        }
    };
    static Holder holder;
    holder.dirs.push_back(make_temp_dir(tag));
    return holder.dirs.back();
}

// Creates the parent folders; replaces what was there.
inline void write_file(const fs::path& p, const std::string& text, bool executable = false) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    if (executable) fs::permissions(p, static_cast<fs::perms>(0755));
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
inline std::vector<std::string> dir_names(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tarnhold::test
