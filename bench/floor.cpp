// tarnhold-bench-floor: the floor the shell is measured against. A bare WebKitGTK window of the same size
// on a trivial page, nothing of ours in it: what any web view costs on this machine.
// usage: tarnhold-bench-floor startup SPAWNED_EPOCH_MS   report the first paint as JSON, then exit
//        tarnhold-bench-floor idle SPAWNED_EPOCH_MS      report the first paint, then stay open until killed
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "paint_probe.hpp"

namespace {

// Wall-clock time rather than a steady clock, because it is compared with a spawn time passed in
// on the command line and with the page's performance.timeOrigin, which also counts from the Unix
// epoch.
double epoch_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

struct State {
    double spawned_at = 0, main_at = 0;
    bool stay = false;
    bool reported = false;
};

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer data) {
    auto* st = static_cast<State*>(data);
    // Only the first message counts, so stdout carries a single JSON line.
    if (st->reported) return;
    st->reported = true;
    JSCValue* v = webkit_javascript_result_get_js_value(js);
    const double origin = jsc_value_to_double(jsc_value_object_get_property(v, "timeOrigin"));
    const double paint = jsc_value_to_double(jsc_value_object_get_property(v, "paint"));
    char* kind = jsc_value_to_string(jsc_value_object_get_property(v, "kind"));
    // The paint value is relative to timeOrigin, which is absolute, so the two are added before
    // the spawn time is taken off. Spawned at 1000, origin 1200 and paint 80 print 200.0 for
    // navigation and 280.0 for first paint.
    std::printf(
        "{\"exec_to_main_ms\":%.1f,\"exec_to_navigation_ms\":%.1f,\"exec_to_first_paint_ms\":%.1f,"
        "\"paint_kind\":\"%s\"}\n",
        st->main_at - st->spawned_at, origin - st->spawned_at, origin + paint - st->spawned_at, kind);
    // A piped stdout is block-buffered, and in idle mode the process stays in gtk_main until
    // killed, so without the flush a reader would wait for a line that never comes.
    std::fflush(stdout);
    g_free(kind);
    if (!st->stay) gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    State st;
    // Taken before the argument checks and gtk_init, so toolkit start-up counts towards the later
    // figures and not towards exec_to_main_ms.
    st.main_at = epoch_ms();
    if (argc != 3 || (std::string(argv[1]) != "startup" && std::string(argv[1]) != "idle")) {
        std::fprintf(stderr, "usage: tarnhold-bench-floor startup|idle SPAWNED_EPOCH_MS\n");
        return 2;
    }
    st.stay = std::string(argv[1]) == "idle";
    st.spawned_at = std::atof(argv[2]);
    gtk_init(&argc, &argv);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    // The handler keeps the address of a local; it stays valid because main does not return before
    // gtk_main has ended.
    g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_report), &st);
    const std::string probe = tarnhold::bench::paint_probe("(r) => window.webkit.messageHandlers.bench.postMessage(r)");
    // Injected at document start so that the probe's paint observer and load listener exist before
    // the page is parsed.
    WebKitUserScript* script = webkit_user_script_new(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 740);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
    g_object_unref(ucm);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // Loaded last: a script added to the manager after this would miss the document.
    webkit_web_view_load_html(
        WEBKIT_WEB_VIEW(view),
        "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>floor</title></head>"
        "<body style=\"background:#090a0d;color:#e7e5e4;font-family:sans-serif\">"
        "<h1>Tarnhold</h1><p>Пустая страница</p></body></html>",
        "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
