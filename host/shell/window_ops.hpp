#pragma once
// The window operations the page may call directly on its own window, by name: the same names,
// arguments and answers on every toolkit.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/toolkit.hpp"

namespace tarnhold::shell {

inline constexpr const char* kWindowClosed = "the launcher window is closed";

// UI thread. Sizes and positions are answered in physical pixels ({"width","height"} / {"x","y"}),
// actions with null; an unknown name or a bad argument is an error text. "close" answers first and
// closes afterwards: closing tears down the page that waits for the answer.
std::expected<nlohmann::ordered_json, std::string> run_window_op(const std::shared_ptr<Toolkit>& toolkit,
                                                                 std::string_view op,
                                                                 const nlohmann::ordered_json& args);

// Every name run_window_op knows, in table order.
std::vector<std::string_view> window_op_names();

// Frameless windows resize from the view's outer pixels.
inline constexpr int kResizeBorder = 6;
enum class Edge { north_west, north, north_east, west, east, south_west, south, south_east };

// The edge under a point of a view of this size, if any; none while maximized.
std::optional<Edge> resize_edge_at(double x, double y, Size view, bool maximized, int border = kResizeBorder);

}  // namespace tarnhold::shell
