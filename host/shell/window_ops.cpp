/*
 * Runs the window operations the page asks for by name. A table maps each name to a function over
 * the toolkit and the JSON arguments; entries that need neither arguments nor a delay come from
 * action(), which calls a primitive and gives null, or query(), which takes a fresh state snapshot
 * and gives a value from it. run_window_op() checks for a window before the lookup, so the entries
 * can count on one. resize_edge_at() stands apart and works from its coordinates alone.
 */
#include "shell/window_ops.hpp"

#include <functional>

#include "commands/commands.hpp"

namespace tarnhold::shell {

namespace {

using json = nlohmann::ordered_json;
using Result = std::expected<json, std::string>;
using Op = std::function<Result(const std::shared_ptr<Toolkit>&, const json&)>;

// Scales logical pixels for the page: 1180 by 740 at scale 2 gives 2360 by 1480. Each inner brace
// is a pair starting with a string, which makes the result an object, not an array.
json size_json(Size s, int scale) { return json{{"width", s.width * scale}, {"height", s.height * scale}}; }

template <typename F>
Op action(F f) {
    return [f](const std::shared_ptr<Toolkit>& b, const json&) -> Result {
        f(*b);
        return json(nullptr);
    };
}

template <typename F>
Op query(F f) {
    return [f](const std::shared_ptr<Toolkit>& b, const json&) -> Result { return f(b->state()); };
}

struct Entry {
    std::string_view name;
    Op run;
};

// Built on the first call and kept for the rest of the program, so callers may hold on to the
// reference.
const std::vector<Entry>& table() {
    static const std::vector<Entry> ops = {
        {"minimize", action([](Toolkit& b) { b.minimize(); })},
        {"maximize", action([](Toolkit& b) { b.maximize(); })},
        {"unmaximize", action([](Toolkit& b) { b.unmaximize(); })},
        {"isMaximized", query([](const WindowState& s) { return json(s.maximized); })},
        {"close",
         [](const std::shared_ptr<Toolkit>& b, const json&) -> Result {
             // Posted so that this operation returns its result before the window starts to close.
             // The weak pointer keeps a waiting task from prolonging the toolkit's life, and the
             // window is tested again because it may be gone when the task runs.
             b->post([weak = std::weak_ptr<Toolkit>(b)] {
                 if (auto s = weak.lock(); s && s->has_window()) s->close();
             });
             return json(nullptr);
         }},
        {"startDragging", action([](Toolkit& b) { b.start_dragging(); })},
        {"setFocus", action([](Toolkit& b) { b.focus(); })},
        {"setTitle",
         [](const std::shared_ptr<Toolkit>& b, const json& args) -> Result {
             // find() also gives end() when args is not an object, such as null, so that case gets
             // the same error.
             auto t = args.find("title");
             if (t == args.end() || !t->is_string())
                 return std::unexpected(invalid_args_text("setTitle", "title", "expected a string"));
             b->set_title(t->get<std::string>());
             return json(nullptr);
         }},
        {"isMinimized", query([](const WindowState& s) { return json(s.minimized); })},
        {"isFullscreen", query([](const WindowState& s) { return json(s.fullscreen); })},
        {"isFocused", query([](const WindowState& s) { return json(s.focused); })},
        {"isVisible", query([](const WindowState& s) { return json(s.visible); })},
        {"isDecorated", query([](const WindowState& s) { return json(s.decorated); })},
        {"isResizable", query([](const WindowState& s) { return json(s.resizable); })},
        {"innerSize", query([](const WindowState& s) { return size_json(s.inner, s.scale); })},
        {"outerSize", query([](const WindowState& s) { return size_json(s.outer, s.scale); })},
        {"outerPosition", query([](const WindowState& s) {
             return json{{"x", s.x * s.scale}, {"y", s.y * s.scale}};
         })},
        {"scaleFactor", query([](const WindowState& s) { return json(s.scale); })},
        {"title", query([](const WindowState& s) { return json(s.title); })},
    };
    return ops;
}

}  // namespace

Result run_window_op(const std::shared_ptr<Toolkit>& toolkit, std::string_view op, const json& args) {
    // Comes before the name lookup, so without a window even an unknown name is answered with
    // kWindowClosed.
    if (!toolkit->has_window()) return std::unexpected(kWindowClosed);
    for (const auto& e : table())
        if (e.name == op) return e.run(toolkit, args);
    return std::unexpected("window operation " + std::string(op) + " not found");
}

// In table order; the views point at string literals and outlive the vector.
std::vector<std::string_view> window_op_names() {
    std::vector<std::string_view> names;
    for (const auto& e : table()) names.push_back(e.name);
    return names;
}

std::optional<Edge> resize_edge_at(double x, double y, Size view, bool maximized, int border) {
    if (maximized) return std::nullopt;
    // With a width of 1180 and a border of 6, x = 5 is left, 6 is not, and 1174 is the first
    // position on the right.
    const bool left = x < border, right = x >= view.width - border;
    const bool top = y < border, bottom = y >= view.height - border;
    // Corners go first: at (2, 3) with a border of 6 both top and left hold, and testing top alone
    // earlier would give north.
    if (top && left) return Edge::north_west;
    if (top && right) return Edge::north_east;
    if (bottom && left) return Edge::south_west;
    if (bottom && right) return Edge::south_east;
    if (top) return Edge::north;
    if (bottom) return Edge::south;
    if (left) return Edge::west;
    if (right) return Edge::east;
    return std::nullopt;
}

}  // namespace tarnhold::shell
