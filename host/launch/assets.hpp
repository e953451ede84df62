#pragma once
// The game's assets: every sound, the music and every language but English live only in the asset
// store, G/assets (indexes/<id>.json and objects/<2>/<sha1>), which the Forge installer never fills.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.hpp"
#include "core/events.hpp"

namespace tarnhold {

inline constexpr std::string_view kAssetsStep = "Загрузка ресурсов игры...";
// Connections of one asset run: enough to hide the reply delay of a distant host behind the
// transfers, while a slow link stays shared fairly (see docs/performance.md).
inline constexpr std::size_t kAssetParallel = 64;

// The vanilla version file's "assetIndex".
struct AssetIndexRef {
    std::string id;
    std::string sha1;  // lower-case
    std::uint64_t size = 0;
    std::string url;
};
// Nothing when the file names no index, or one whose id could leave G/assets/indexes or whose digest
// is not a SHA-1.
std::optional<AssetIndexRef> asset_index_ref(const nlohmann::json& vanilla);

// One distinct object of an index; `name` is the first name it is listed under.
struct AssetObject {
    std::string hash;  // lower-case SHA-1
    std::uint64_t size = 0;
    std::string name;
};
// The objects of an index file, each hash once, in the index's order.
std::expected<std::vector<AssetObject>, std::string> parse_asset_index(std::string_view text);

std::filesystem::path asset_index_file(const std::filesystem::path& assets_dir, std::string_view id);
std::filesystem::path asset_object_file(const std::filesystem::path& assets_dir, std::string_view hash);
// Present: a regular file of the index's size. Nothing is hashed.
bool asset_object_present(const std::filesystem::path& assets_dir, const AssetObject& object);
// The index in place with the digest and size the version file names.
bool asset_index_current(const std::filesystem::path& assets_dir, const AssetIndexRef& ref);

struct AssetSyncSummary {
    std::string index_id;  // empty when the version file names no index
    std::size_t listed = 0;
    std::size_t present = 0;  // already in place
    std::size_t reused = 0;   // taken from the standard launcher's store
    std::size_t fetched = 0;
    std::size_t failed = 0;
    std::uint64_t fetched_bytes = 0;
    bool stopped = false;
    std::string problem;  // why something is missing, for a check's report; empty when all is there
};

// Where a run stands, for the progress bar: objects and bytes still to fetch, and those done.
struct AssetProgress {
    std::size_t done = 0, total = 0;
    std::uint64_t bytes_done = 0, bytes_total = 0;
};
// Called on the sync's own thread as each fetched object lands or fails (its first name).
using AssetObserver = std::function<void(const AssetProgress&, std::string_view name)>;

// Puts the index and every object it lists in place. Sources: the backend's CDN (base +
// "/cdn/assets/...") when it serves the index, else the configured resources host; an object that
// fails at one is tried once at the other. Objects the standard launcher's store holds are taken from
// it after their SHA-1 check, never changing it. Never fails: what is missing is logged in one line and
// fetched on the next run. Stops early when host.stop or `abandon` turns true (what arrived is kept).
AssetSyncSummary sync_game_assets(const HostContext& host, const AppHandle& app, const std::filesystem::path& game_dir,
                                  std::string_view backend_base, const AssetIndexRef& ref,
                                  const AssetObserver& observer = {}, const std::atomic<bool>* abandon = nullptr);

// The sync on a thread of its own, beside the Forge installer. start() once the vanilla version file
// is there; finish() waits for it. Destroyed unfinished, it stops the sync and waits.
class AssetSyncRun {
public:
    AssetSyncRun(const HostContext& host, const AppHandle& app, std::filesystem::path game_dir,
                 std::string backend_base, AssetObserver observer);
    ~AssetSyncRun();
    AssetSyncRun(const AssetSyncRun&) = delete;
    AssetSyncRun& operator=(const AssetSyncRun&) = delete;

    // Reads the vanilla version file, puts the index in place and logs what will be fetched, then starts
    // the transfers; a file without an index is logged and skipped. The transfers' own lines wait for
    // finish(), so that they never land among the lines of the work beside them.
    void start();
    // True from start() until the sync is over.
    bool running() const { return running_.load(); }
    AssetSyncSummary finish();

private:
    const HostContext& host_;
    AppHandle app_;
    std::filesystem::path game_dir_;
    std::string base_;
    AssetObserver observer_;
    std::atomic<bool> abandon_{false};
    std::atomic<bool> running_{false};
    struct State;
    std::unique_ptr<State> state_;
    std::thread thread_;
    bool started_ = false;
};

// The index the game directory's vanilla version file names, and the objects of the index in place.
std::optional<AssetIndexRef> game_asset_index(const std::filesystem::path& game_dir);
std::optional<std::vector<AssetObject>> read_asset_objects(const std::filesystem::path& assets_dir,
                                                           const AssetIndexRef& ref);
// The object file holds exactly what the index names (size, then SHA-1).
bool asset_object_whole(const std::filesystem::path& assets_dir, const AssetObject& object);

// What a check or a report sees of the store: the index id, and how many objects are present, missing
// and damaged (by SHA-1 when `hash` is set, else by size alone). Damaged objects found while hashing
// are removed when `remove_damaged` is set.
struct AssetCount {
    std::string index_id;
    bool index_ok = false;
    std::size_t listed = 0, present = 0, missing = 0, damaged = 0;
};
AssetCount count_game_assets(const std::filesystem::path& game_dir, bool hash, bool remove_damaged = false,
                             const std::function<void(std::string_view name)>& on_object = {});

// A first start speaks the community's language: G/options.txt with "lang:ru_ru" when there is none.
// An existing file is never touched.
void write_first_options(const std::filesystem::path& game_dir);

}  // namespace tarnhold
