#pragma once
// The authlib-injector skin agent: fetched into the game directory, and the backend's Yggdrasil
// endpoint probed once per launch, before the command line is built.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold {

// <game>/bin/authlib-injector.jar
std::filesystem::path authlib_injector_path(const std::filesystem::path& game_dir);
// <backend base>/yggdrasil
std::string yggdrasil_endpoint(std::string_view backend_base);

// Fetches <game>/bin/authlib-injector.jar when missing (backend CDN, then the configured release URL),
// digest-checked. Never fails; a failed download just leaves the agent out.
void ensure_authlib_injector(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir,
                             std::string_view backend_base);

// True only when the endpoint's final HTTP status (redirects followed) is 200.
bool probe_yggdrasil(const HostContext& host, std::string_view endpoint);

// "-javaagent:<agent>=<backend base>/yggdrasil" when the agent exists and the endpoint answers,
// with the matching log line; nothing otherwise. Always probes.
std::optional<std::string> authlib_agent_argument(const HostContext& host, const AppHandle& app,
                                                  std::string_view backend_base,
                                                  const std::filesystem::path& agent_file);

}  // namespace tarnhold
