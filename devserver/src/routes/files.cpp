// Files: the CDN folder, uploaded textures and the built front end with its page fallback.

#include "backend.hpp"
#include "files.hpp"

#include <array>
#include <fstream>

namespace tarnhold::devserver {
namespace {

void serve_file(Response& res, const fs::path& file, SharedLink* link = nullptr) {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (ec || !*stream) {
        fail(res, 404, "Файл не найден");
        return;
    }
    res.status = 200;
    res.set_content_provider(static_cast<std::size_t>(size), content_type_for(file),
                             [stream, link](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::array<char, 64 * 1024> buf;
                                 stream->seekg(static_cast<std::streamoff>(offset));
                                 // Small turns on a shared link, so that every reply moves.
                                 std::size_t chunk = std::min(length, link ? std::size_t(16 * 1024) : buf.size());
                                 if (link) link->pass(chunk);
                                 stream->read(buf.data(), static_cast<std::streamsize>(chunk));
                                 auto got = stream->gcount();
                                 if (got <= 0) return false;
                                 return sink.write(buf.data(), static_cast<std::size_t>(got));
                             });
}

void cdn_file(Backend& b, Call& c) {
    if (!b.cdn_root) {
        fail(c.res, 404, "Файл не найден");
        return;
    }
    auto r = resolve_inside(*b.cdn_root, c.path_param(1));
    if (r.result == Resolve::Forbidden) {
        fail(c.res, 403, "Недопустимый путь к файлу");
    } else if (r.result == Resolve::NotFound) {
        fail(c.res, 404, "Файл не найден");
    } else {
        serve_file(c.res, r.path, b.link.get());
    }
}

// The route pattern admits only skins or capes as the first parameter, so the kind needs no check
// here.
void texture(Backend& b, Call& c) {
    auto bytes = b.store->get_texture(c.path_param(1), c.path_param(2));
    if (!bytes) {
        fail(c.res, 404, "Текстура не найдена");
        return;
    }
    // A client may go on showing a replaced texture for up to an hour under the same address.
    c.res.set_header("Cache-Control", "public, max-age=3600");
    c.res.set_content(*bytes, "image/png");
}

void ui_or_index(Backend& b, Call& c) {
    const std::string& path = c.req.path;
    if (!b.ui_root) {
        if (path == "/") {
            reply(c.res, 200, {{"service", "tarnhold-devserver"}, {"version", TARNHOLD_VERSION}});
        } else {
            fail(c.res, 404, "Не найдено");
        }
        return;
    }
    // Without this an unknown address such as /api/nope, having no extension, would get the front
    // end's page with status 200 instead of a JSON 404.
    if (path.starts_with("/api/") || path.starts_with("/cdn/") || path.starts_with("/textures/")) {
        fail(c.res, 404, "Не найдено");
        return;
    }
    // The leading slash goes because the path is resolved relative to the UI folder:
    // /assets/app.js becomes assets/app.js.
    std::string rel = path == "/" ? "index.html" : path.substr(1);
    auto r = resolve_inside(*b.ui_root, rel);
    if (r.result == Resolve::Forbidden) {
        fail(c.res, 403, "Недопустимый путь к файлу");
        return;
    }
    if (r.result == Resolve::NotFound) {
        // Client-side routes fall back to the page; missing assets stay 404.
        if (fs::path(rel).has_extension()) {
            fail(c.res, 404, "Файл не найден");
            return;
        }
        // So /news/42 gets index.html with status 200, while a missing /logo.png has already been
        // answered with 404.
        r = resolve_inside(*b.ui_root, "index.html");
        if (r.result != Resolve::Ok) {
            fail(c.res, 404, "Файл не найден");
            return;
        }
    }
    serve_file(c.res, r.path);
}

}  // namespace

void add_file_routes(Backend& b) {
    // The capture takes slashes too, so files in nested folders are reached; the texture pattern
    // allows a single segment after the kind.
    b.http.Get(R"(/cdn/(.*))", b.route(Body::None, Guard::None, cdn_file));
    b.http.Get(R"(/textures/(skins|capes)/([^/]+))", b.route(Body::None, Guard::None, texture));
    // Last: every other GET is a page of the front end.
    b.http.Get(R"(/.*)", b.route(Body::None, Guard::None, ui_or_index));
}

}  // namespace tarnhold::devserver
