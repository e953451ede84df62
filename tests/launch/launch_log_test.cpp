// The launch's log on disk ends with what went wrong, in the words the player was shown.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/commands.hpp"
#include "core/session_log.hpp"
#include "support/http_peer.hpp"
#include "support/worlds.hpp"

namespace tarnhold::test {
namespace {

std::vector<std::string> launch_log_lines(const fs::path& game_dir) {
    const auto logs = session_logs(game_dir / "logs");
    if (logs.size() != 1) return {"<" + std::to_string(logs.size()) + " logs>"};
    std::vector<std::string> lines;
    std::istringstream in(read_file(logs[0]));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LaunchLog, EndsWithTheLaunchsFinalError) {
    // A backend that only grants the ticket: the launch gets as far as Forge and fails there.
    Peer peer([](httplib::Server& s) {
        s.Post("/api/launcher/verify-launch", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"success":true,"launchTicket":"0123456789abcdef0123"})", "application/json");
        });
    });
    World w;
    w.host.config.backend_url = peer.base();
    w.host.config.sources = {peer.base() + "/mojang", peer.base() + "/forge", peer.base() + "/central",
                             peer.base() + "/temurin", peer.base() + "/agent.jar"};
    const nlohmann::ordered_json params = {
        {"username", "Steve"},    {"uuid", "0f8c-11aa"},        {"access_token", "tok"}, {"ram_mb", 4096},
        {"java_path", "/bin/sh"}, {"backend_url", peer.base()}, {"profile", "apex"}};
    const CommandTable table = make_command_table();
    CallContext call{w.host, w.app, nullptr};
    auto r = table.dispatch("launch_minecraft", {{"params", params}}, call);
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    const std::string error = r->error();
    EXPECT_TRUE(error.starts_with("curl failed with status ")) << error;

    const auto lines = launch_log_lines(w.game_dir());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "> Загрузка и установка Minecraft 1.20.1 Forge 47.3.0...");
    EXPECT_EQ(lines.back(), "Ошибка при запуске игры: " + error);
    // The page was told through the call's rejection, not by another console line.
    const auto page = w.sink->logs();
    EXPECT_EQ(page.back(), "> Загрузка и установка Minecraft 1.20.1 Forge 47.3.0...");
}

}  // namespace
}  // namespace tarnhold::test
