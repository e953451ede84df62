#pragma once
// The build profile's files: the backend's manifest brought into the game directory.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold {

// Files fetched at once during a sync: behind a CDN that takes 50 ms a reply, eight left a hundred small
// files under 8x faster than one after another.
inline constexpr std::size_t kModSyncParallel = 12;

// Logged, followed by the reason, when the manifest cannot be read: the files were not checked.
inline constexpr std::string_view kManifestUncheckedLine = "> Набор модов не проверен: ";

// G/profiles/PROFILE/ holds the launcher's own files of a profile (mods/..., config/...) while another
// one is chosen; G/profiles/installed.json records which files the launcher put in place, for which
// profile.
inline constexpr std::string_view kProfilesDir = "profiles";
// Where the sync's downloads are written (and continued after a cut) before they are moved into place.
inline constexpr std::string_view kStagingDir = ".downloads";

// Brings the profile's files in the game directory up to date with the backend's manifest; never fails.
// A file whose download fails is tried once more; those still missing are logged one per line
// ("> Не удалось загрузить {path}: {reason}") after the downloads, with a summary line.
// Files are fetched several at once; each file's progress and log line are still sent in manifest
// order, when its download begins.
// Before that, the launcher's own files in mods/ that the manifest does not list go to the store of the
// profile they were installed for (as does another profile's version of a listed file), and listed files
// that are missing come back from a store when they match (no download). The player's own files are
// never moved.
// While host.stop is set, no new file is begun; those begun finish and count.
struct ModSyncSummary {
    std::size_t listed = 0;    // files of the manifest that passed the rules
    std::size_t in_place = 0;  // found up to date, or brought back from a store
    std::size_t fetched = 0;
    std::size_t failed = 0;      // still missing after the second try
    bool stopped = false;        // host.stop ended the sync before every file was seen to
    std::string manifest_error;  // the manifest could not be read: nothing was checked
};
// Told, with the counts so far, when a file's download begins (its path), when one lands and once
// the files have been looked at (""). Called on the sync's own thread.
using ModSyncObserver = std::function<void(const ModSyncSummary&, std::string_view file)>;

// One manifest entry that passed the rules (a web address, a path inside the game directory and
// outside the launcher's own areas), its URL already rewritten.
struct ModpackFile {
    std::size_t index = 0;  // in the manifest, skipped entries counted
    std::string path;       // relative to the game directory
    std::string url;
    std::uint64_t size = 0;  // 0 when the manifest gives none
    std::string sha256;      // empty when the manifest gives none
};
struct ModpackManifest {
    std::vector<ModpackFile> files;
    std::size_t entries = 0;  // all entries of the manifest, skipped ones included
};
// The profile's manifest from the backend; the error is the reason the files cannot be checked.
std::expected<ModpackManifest, std::string> read_modpack_manifest(const HostContext& host,
                                                                  std::string_view backend_base,
                                                                  std::string_view profile);
// Reads the manifest, then brings the files up to date (above).
ModSyncSummary sync_modpack(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir,
                            std::string_view backend_base, std::string_view profile,
                            const ModSyncObserver& observer = {});
// The same against a manifest already read: a check that found files wrong puts them right by the very list
// it checked them against.
ModSyncSummary sync_modpack_files(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir,
                                  const ModpackManifest& manifest, std::string_view profile,
                                  const ModSyncObserver& observer = {});

// Up to date: present with the manifest's size and, when it gives one, its SHA-256.
bool modpack_file_current(const std::filesystem::path& local, const ModpackFile& file);

// True when a manifest path (relative, already free of "..") names one of the launcher's own areas:
// runtime/, bin/, libraries/, versions/, natives/, logs/, profiles/, .downloads/, support/, assets/,
// launcher-settings.json, forge-installer.jar, launcher_profiles.json, .launch.lock.
// fold_case where the file system ignores case (macOS).
bool in_managed_area(const std::filesystem::path& rel, bool fold_case);
// A byte below 0x20, or DEL.
bool has_control_character(std::string_view text);

// Exposed for tests: the manifest URL rewrite for entries that name the local development backend.
std::string rewrite_manifest_url(std::string url, std::string_view backend_base, std::string_view default_host);
// The host name of a base URL ("https://api.example:8443/x" -> "api.example").
std::string url_host(std::string_view url);

}  // namespace tarnhold
