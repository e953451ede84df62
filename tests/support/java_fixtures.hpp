#pragma once
// Java fixtures compiled on demand (javac and jar from the machine's JDK), cached for the test run.
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/crypto.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"

namespace tarnhold::test {

// Compiles one Java source (class Main) into a runnable jar; cached per source text for the test run.
inline fs::path java_fixture_jar(const std::string& name, const std::string& source) {
    static std::mutex m;
    std::lock_guard lk(m);
    static const fs::path cache = run_scoped_dir("l2-java");
    const fs::path dir = cache / (name + "-" + sha256_hex(source).substr(0, 12));
    const fs::path jar = dir / (name + ".jar");
    if (fs::exists(jar)) return jar;
    write_file(dir / "src" / "Main.java", source);
    auto javac = run_collect({"javac", "-d", (dir / "classes").string(), (dir / "src" / "Main.java").string()});
    if (!javac || !javac->status.success())
        throw std::runtime_error("javac failed: " + (javac ? javac->err : javac.error()));
    auto jar_run = run_collect(
        {"jar", "--create", "--file", jar.string(), "--main-class", "Main", "-C", (dir / "classes").string(), "."});
    if (!jar_run || !jar_run->status.success())
        throw std::runtime_error("jar failed: " + (jar_run ? jar_run->err : jar_run.error()));
    return jar;
}

inline std::string file_sha256(const fs::path& p) { return sha256_hex(read_file(p)); }

}  // namespace tarnhold::test
