// The picture preview stepping to the next picture of the list, a 4000x3000
// JPEG, on the headless host: from show_item of the next picture until the
// window is painted with it,
//   - cached: the picture is in the user's big-picture cache;
//   - uncached: a stand-in of orlo_core answers the view address at once and
//     the real mini_file_downloader fetches the picture over HTTPS from the
//     local service, which the preview renames into the cache and shows;
//   - a repaint of the window with the picture shown;
//   - and, as references, the same file decoded straight with gdk-pixbuf, and
//     the same bytes fetched with a plain libcurl handle then decoded.
//   - and a plain cairo paint of a picture of the window's size into another,
//     the least a repaint of the window costs.
// Prints "<cached ms> <uncached ms> <repaint ms> <decode ms> <fetch and decode ms> <blit ms>", medians.
#include "../support/measure.h"
#include "dialogs/preview_window.h"
#include "local_service/local_service.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/mini_file_downloader.h"
#include "runtime/msg_routine.h"
#include "uikit/animated_picture.h"
#include "uikit/app.h"
#include "wait.h"

#include <cairo.h>
#include <curl/curl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int width = 4000;
constexpr int height = 3000;

// Answers "preview" with the service's address of the picture's bytes.
class view_service : public msg_routine_client {
public:
    explicit view_service(std::string base)
        : msg_routine_client(orlo_core_msg::routing_name), base(std::move(base)) {
        start();
    }
    ~view_service() override { stop(); }

protected:
    void on_message(const std::string& text) override {
        const Json::Value m = json_parse(text);
        if (json_get_string(m, "msg") != "preview") return;
        const std::string id = json_get_string(m["user_data"], "res_id");
        Json::Value reply(Json::objectValue);
        reply["msg"] = orlo_core_msg::preview_response;
        reply["param"]["code"] = "10200";
        reply["param"]["data"][id] = base + id;
        reply["user_data"] = m["user_data"];
        post_message(json_get_string(m, "sender"), reply);
    }

private:
    std::string base;
};

// Waits with the tests' limit, spinning the UI thread's queue so that no pause
// adds to the measured time.
bool wait_for(const std::function<bool()>& done) {
    return test_support::eventually(done, [] {
        uikit::pump_pending();
        std::this_thread::yield();
    });
}

size_t to_string(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

double fetch_and_decode_ms(const std::string& url, const std::string& ca_file) {
    const auto start = clock_type::now();
    std::string body;
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, to_string);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(h);
    curl_easy_cleanup(h);
    if (result != CURLE_OK) return -1;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(body.data()), body.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    const bool decoded = gdk_pixbuf_loader_get_pixbuf(loader) != nullptr;
    g_object_unref(loader);
    return decoded ? ms_since(start) : -1;
}

double blit_ms(int w, int h) {
    cairo_surface_t* from = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_t* to = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    // Both filled first (opaque, as a JPEG is): cairo skips painting a surface
    // it knows is clear.
    for (cairo_surface_t* s : {from, to}) {
        cairo_t* fill = cairo_create(s);
        cairo_set_source_rgb(fill, s == from ? 0.2 : 0.9, 0.5, 0.7);
        cairo_paint(fill);
        cairo_destroy(fill);
    }
    cairo_surface_flush(from);
    const auto start = clock_type::now();
    cairo_t* cr = cairo_create(to);
    cairo_set_source_surface(cr, from, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(to);
    const double ms = ms_since(start);
    cairo_surface_destroy(from);
    cairo_surface_destroy(to);
    return ms;
}

double decode_ms(const std::string& file) {
    const auto start = clock_type::now();
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf) return -1;
    g_object_unref(pixbuf);
    return ms_since(start);
}

std::string seed_json() {
    Json::Value seed(Json::objectValue);
    Json::Value user(Json::objectValue);
    user["passport"] = "demo";
    user["password"] = "demo1234";
    Json::Value folder(Json::objectValue);
    folder["name"] = "图片";
    folder["folder"] = true;
    const char* colours[] = {"#f39c12", "#2e86c1"};
    for (int i = 0; i < 2; ++i) {
        Json::Value picture(Json::objectValue);
        picture["name"] = "photo" + std::to_string(i) + ".jpg";
        picture["jpeg"]["width"] = width;
        picture["jpeg"]["height"] = height;
        picture["jpeg"]["color"] = colours[i];
        folder["children"].append(picture);
    }
    user["tree"].append(folder);
    seed["users"].append(user);
    Json::StreamWriterBuilder b;
    return Json::writeString(b, seed);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(argc > 1 ? argv[1] : "7"));
    char folder_pattern[] = "/tmp/veltra_preview_bench_XXXXXX";
    if (!mkdtemp(folder_pattern)) return 1;
    const std::string home = folder_pattern;
    struct cleanup {
        std::string path;
        ~cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } remove_home{home};

    local_service::service service;
    local_service::service_options options;
    options.data_dir = home + "/service";
    options.seed_json = seed_json();
    options.test_control = true;
    options.settings_out = home + "/settings.json";
    std::string error;
    if (!service.start(options, &error)) {
        std::fprintf(stderr, "preview bench: the local service does not start: %s\n", error.c_str());
        return 1;
    }
    // The client's data folder and the service's settings (CA file).
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("VELTRA_SETTINGS", options.settings_out.c_str(), 1);
    std::filesystem::create_directories(home + "/data");

    const Json::Value tree = json_parse(service.control("GET", "/__control/tree?passport=demo"));
    std::vector<Json::Value> pictures;
    for (const Json::Value& item : tree["items"])
        if (json_get_string(item, "name").rfind("photo", 0) == 0) pictures.push_back(item);
    if (pictures.size() != 2) {
        std::fprintf(stderr, "preview bench: the pictures are not in the service's tree\n");
        return 1;
    }
    const std::string user_id = std::to_string(tree["user_id"].asInt64());
    const std::string base =
        "https://127.0.0.1:" + std::to_string(service.port()) + "/__control/content?passport=demo&id=";

    uikit::kit kit(uikit::host_kind::headless);
    // As in the client: a window's router threads that still wait on this
    // thread get their work run while the window stops them.
    set_wait_pump([] { uikit::pump_pending(); });
    struct unset_pump {
        ~unset_pump() { set_wait_pump({}); }
    } unset;
    view_service views(base);
    mini_file_downloader downloader;
    preview_window preview;
    if (!preview.create(nullptr, "CloudClientPreviewWnd")) {
        std::fprintf(stderr, "preview bench: PreviewWnd.xml cannot be read\n");
        return 1;
    }
    preview.show(true, true);
    auto* picture = preview.find<uikit::animated_picture>("gifImagePanel", 0);
    if (!picture) return 1;

    const std::string cache = home + "/data/Orlo/" + user_id + "/Cache/Big/";
    const auto item_of = [&](int i) {
        Json::Value item(Json::objectValue);
        item["res_id"] = pictures[i]["resourceId"];
        item["res_ext"] = "jpg";
        item["res_name"] = pictures[i]["name"];
        item["user_id"] = user_id;
        item["res_type"] = "file";
        return item;
    };
    const auto file_of = [&](int i) { return cache + pictures[i]["resourceId"].asString() + ".jpg"; };
    // Steps to picture i and waits until it is painted; the ms it took. The
    // window is put into the corner first: placing the picture centres it
    // again as the last step, from whichever thread shows the picture.
    const auto step_to = [&](int i) {
        preview.move_to(0, 0);
        const auto start = clock_type::now();
        preview.show_item(item_of(i));
        if (!wait_for([&] {
                const uikit::point at = preview.position();
                return picture->file() == file_of(i) && (at.x != 0 || at.y != 0);
            }))
            return -1.0;
        preview.render();
        return ms_since(start);
    };

    std::vector<double> cached, uncached, repaint, decode, fetch, blit;
    // The first showing fills the cache with both.
    if (step_to(0) < 0 || step_to(1) < 0) return 1;
    for (int run = 0; run < runs; ++run) {
        const int next = run % 2 == 0 ? 0 : 1;
        const double c = step_to(next);
        std::filesystem::remove(file_of(1 - next));
        const double u = step_to(1 - next);
        if (c < 0 || u < 0) {
            std::fprintf(stderr, "preview bench: a picture did not show\n");
            return 1;
        }
        cached.push_back(c);
        uncached.push_back(u);
        const auto start = clock_type::now();
        preview.render();
        repaint.push_back(ms_since(start));
        const uikit::size shown = preview.client_size();
        blit.push_back(blit_ms(std::max(shown.width, 1), std::max(shown.height, 1)));
        decode.push_back(decode_ms(file_of(next)));
        fetch.push_back(
            fetch_and_decode_ms(base + pictures[next]["resourceId"].asString(), service.ca_file()));
    }
    preview.close(1);
    uikit::pump_pending();
    std::printf("%.2f %.2f %.2f %.2f %.2f %.3f\n", median(cached), median(uncached), median(repaint),
                median(decode), median(fetch), median(blit));
    return 0;
}
