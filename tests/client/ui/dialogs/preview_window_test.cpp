// The picture preview on the headless host: the cache, the requests for a
// view address and the download, late replies for a picture the user has
// left, the toolbar and the window that follows the picture.
#include "dialogs/preview_window.h"
#include "../ui_run.h"
#include "dialogs/window_common.h"
#include "messages/main_window.h"
#include "messages/mini_file_downloader.h"
#include "messages/orlo_core.h"
#include "messages/preview_window.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "ui_wait.h"
#include "uikit/animated_picture.h"
#include "uikit/app.h"
#include "uikit/automation.h"
#include "uikit/skin_source.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

using client_ui_test::keep_rendering;
using uikit::automation::driver;

// Records what reaches a routing name and lets the test answer as it.
class recorder : public msg_routine_client {
public:
    // Starts listening as soon as it is made, so nothing the preview posts early is missed. The
    // destructor calls stop() before the mutex and the kept messages are destroyed.
    explicit recorder(const std::string& name) : msg_routine_client(name) { start(); }
    ~recorder() override { stop(); }
    using msg_routine_client::post_message;
    // Returns a copy taken under the lock. The test thread can then poll and index it while the
    // router thread keeps appending.
    std::vector<Json::Value> taken() {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }

protected:
    // Parses every message that arrives under the routing name and keeps it in arrival order.
    // Tests read its "msg", "param" and "user_data"; on_message below ignores everything, so
    // recording happens only here.
    bool on_message_taken(const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(json_parse(text));
        return true;
    }
    void on_message(const std::string&) override {}

private:
    std::mutex lock;
    std::vector<Json::Value> messages;
};

// A picture whose orientation shows: sky, a sun at the top left, hills below.
void write_picture(const std::string& path, int width, int height) {
    // Paints an RGB24 surface and writes it as a PNG. The tests use these files both as cache
    // entries and as the body of a finished download.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.25, 0.55, 0.9);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.85, 0.93, 1.0);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    // The sun's size and place scale with the shorter side. For 100 x 100, unit is 10, so the sun
    // is centred at (22, 22) with radius 12; for 1200 x 750 its centre is (165, 165).
    const double unit = std::min(width, height) / 10.0;
    cairo_set_source_rgb(cr, 1.0, 0.8, 0.2);
    cairo_arc(cr, unit * 2.2, unit * 2.2, unit * 1.2, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.2, 0.55, 0.3);
    cairo_move_to(cr, 0, height);
    cairo_line_to(cr, 0, height * 0.7);
    cairo_curve_to(cr, width * 0.3, height * 0.5, width * 0.6, height * 0.9, width, height * 0.6);
    cairo_line_to(cr, width, height);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// Holds whoever reads the loading picture through a held_preview's skin until
// the test lets it go: a loaded machine may hold the window just there.
class loading_hold {
public:
    // Only reads that come after arm() are held. Reads before it, and reads after release(), pass
    // straight through.
    void arm() {
        std::lock_guard<std::mutex> guard(lock);
        armed = true;
    }
    // Clears the flag under the lock but notifies after unlocking, so a reader held in pass()
    // wakes and can take the lock at once.
    void release() {
        {
            std::lock_guard<std::mutex> guard(lock);
            armed = false;
        }
        changed.notify_all();
    }
    // Returns false if no reader reached pass() within the wait limit. The caller keeps that
    // result and asserts only after releasing and joining, so a failure never leaves the held
    // thread blocked.
    bool wait_until_held() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, test_support::wait_limit(), [this] { return held; });
    }
    // Marks the reader as held and wakes wait_until_held(). The reader then blocks until release()
    // or the wait limit. held is never reset, so one arm/release pair covers a single hold.
    void pass() {
        std::unique_lock<std::mutex> guard(lock);
        if (!armed) return;
        held = true;
        changed.notify_all();
        changed.wait_for(guard, test_support::wait_limit(), [this] { return !armed; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
};

// Wraps a skin and sends only reads of the loading picture through the hold. Every other name, and
// the key, go straight to the wrapped skin.
class holding_skin : public uikit::skin_source {
public:
    holding_skin(std::shared_ptr<uikit::skin_source> skin, loading_hold& hold)
        : skin(std::move(skin)), hold(hold) {}
    std::optional<std::string> read(std::string_view name) const override {
        // The name is compared after normalise_skin_name, the same form the reader passes in. A
        // spelling that only matches before normalising is never held.
        if (name == uikit::normalise_skin_name(preview_window::loading_picture)) hold.pass();
        return skin->read(name);
    }
    std::string key() const override { return skin->key(); }

private:
    std::shared_ptr<uikit::skin_source> skin;
    loading_hold& hold;
};

// A preview whose skin reads of the loading picture can be stopped at will. The test uses this to
// freeze the window at the moment it puts up that picture.
class held_preview : public preview_window {
public:
    // The routed message under way may still call into the window: it ends
    // before this class's part of it goes.
    ~held_preview() override { stop(); }
    // Each call wraps the base window's skin in a new holding_skin. All wrappers share this
    // window's one hold.
    std::shared_ptr<uikit::skin_source> skin() const override {
        return std::make_shared<holding_skin>(preview_window::skin(), hold);
    }
    // Mutable because skin() is const yet hands out a non-const reference to it.
    mutable loading_hold hold;
};

class preview : public ::testing::Test {
protected:
    // Creates one private temporary folder for the whole suite and sets XDG_DATA_HOME before the
    // headless kit is made. TearDownTestSuite deletes the kit and removes the folder.
    static void SetUpTestSuite() {
        char folder[] = "/tmp/preview_test_XXXXXX";
        home = mkdtemp(folder);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        kit = new uikit::kit(uikit::host_kind::headless);
    }
    static void TearDownTestSuite() {
        delete kit;
        kit = nullptr;
        std::filesystem::remove_all(home);
    }
    // Each test starts with an empty cache for user 42, which is the user_id item() gives. Any
    // files an earlier test cached or left half written are gone.
    void SetUp() override {
        std::filesystem::remove_all(get_data_directory() + "/42");
        create_directories(cache(), 0700);
    }

    // The cache folder for user 42. Its files are named "<res_id>.<res_ext>", so item("small") is
    // read from cache() + "/small.png".
    static std::string cache() { return preview_cache_folder(42); }
    // user_id is the string "42" here. The download request checked below carries it as the number
    // 42, so the window converts it rather than passing the item through unchanged.
    static Json::Value item(const std::string& id, const std::string& ext = "png") {
        Json::Value v(Json::objectValue);
        v["res_id"] = id;
        v["res_ext"] = ext;
        v["res_name"] = id + "." + ext;
        v["parent_id"] = "folder-1";
        v["user_id"] = "42";
        v["res_type"] = "1";
        v["res_size"] = 123456.0;
        v["res_completed_length"] = 0;
        v["res_update_time"] = "2026-12-01 10:00:00";
        v["res_remote_path"] = "\\我的图片\\" + id + "." + ext;
        return v;
    }
    // Runs the preview as the main window keeps it: created without an owner,
    // hidden, shown with an item; the user acts meanwhile.
    template <class window_type = preview_window>
    static void run_preview(
        const std::type_identity_t<std::function<void(window_type&, driver&, int)>>& user) {
        // The UI thread owns the window on its stack. The window is created, shown hidden, and run
        // modally until the driver closes it with result 1. window therefore points at a live
        // object only while user runs. type_identity_t keeps the lambda from deducing window_type,
        // so only the explicit argument or the default chooses it.
        window_type* window = nullptr;
        std::atomic<bool> made{false};
        client_ui_test::run(
            [&] {
                window_type w;
                window = &w;
                if (w.create(nullptr, "CloudClientPreviewWnd", uikit::style_popup)) w.show(false, false);
                made = true;
                run_modal_result(w);
            },
            [&](driver& d) {
                // made is atomic because the UI thread sets it and this thread polls it.
                // find_window then waits up to the limit for the window's class to appear.
                ASSERT_TRUE(test_support::eventually_on_ui([&] { return made.load(); }));
                const int id = d.find_window("CloudClientPreviewWindow", {}, test_support::wait_limit_ms());
                ASSERT_NE(id, 0);
                user(*window, d, id);
                d.close(id, 1);
            });
    }
    static uikit::animated_picture* panel(preview_window& w) {
        return w.find<uikit::animated_picture>("gifImagePanel", 0);
    }
    // Loading is asynchronous, so this polls on the UI thread until the panel names the expected
    // file, giving up at the wait limit.
    static bool shows(preview_window& w, const std::string& file) {
        return test_support::eventually_on_ui([&] { return panel(w)->file() == file; });
    }

    static uikit::kit* kit;
    static std::string home;
};

// Out-of-class definitions for the static members the suite setup fills.
uikit::kit* preview::kit = nullptr;
std::string preview::home;

TEST_F(preview, cached_pictures_show_at_once_and_the_toolbar_places_them) {
    recorder core(orlo_core_msg::routing_name);
    recorder main(main_window_msg::routing_name);
    write_picture(cache() + "/small.png", 100, 100);
    write_picture(cache() + "/tall.png", 600, 900);
    write_picture(cache() + "/wide.png", 1200, 750);
    run_preview([&](preview_window& w, driver& d, int id) {
        EXPECT_EQ(d.window(id)->title, "Orlo云盘_预览");
        w.show(true, true);
        w.show_item(item("small"));
        ASSERT_TRUE(shows(w, cache() + "/small.png"));
        // Small pictures grow until the margins are smaller than they are.
        EXPECT_EQ(panel(w)->placement(), (uikit::rect{213, 133, 214, 214}));
        // 640 x 480 is the smallest client size: the 214-pixel picture sits centred, at (640 -
        // 214) / 2 = 213 and (480 - 214) / 2 = 133.
        EXPECT_EQ(d.window(id)->client, (uikit::size{640, 480}));

        w.show_item(item("tall"));
        ASSERT_TRUE(shows(w, cache() + "/tall.png"));
        EXPECT_EQ(panel(w)->placement(), (uikit::rect{20, 0, 600, 900}));
        // The width stays at the 640 minimum, so the 600-wide picture is centred at x = 20. The
        // window's position works out as (1920 - 640) / 2 = 640 and (1040 - 900) / 2 = 70.
        EXPECT_EQ(d.window(id)->client, (uikit::size{640, 900}));
        // Centred on the work area (1920 x 1040 on the headless screen).
        EXPECT_EQ(d.window(id)->position, (uikit::point{640, 70}));
        keep_rendering(d, id, "preview_portrait.png");

        w.show_item(item("wide"));
        ASSERT_TRUE(shows(w, cache() + "/wide.png"));
        EXPECT_EQ(d.window(id)->client, (uikit::size{1200, 750}));
        keep_rendering(d, id, "preview_landscape.png");

        const uikit::point corner = d.window(id)->position;
        ASSERT_TRUE(d.click(id, "btnRotation"));
        EXPECT_EQ(panel(w)->rotation(), 3);
        // The sides swap, the new height is cut to the work area, and the
        // window grows downwards from its top-left corner.
        EXPECT_EQ(panel(w)->placement(), (uikit::rect{275, 0, 650, 1040}));
        EXPECT_EQ(d.window(id)->client, (uikit::size{1200, 1040}));
        EXPECT_EQ(d.window(id)->position, corner);
        keep_rendering(d, id, "preview_rotated.png");

        // One wheel notch up is one zoom step of 5% of the natural size.
        w.show_item(item("wide"));
        ASSERT_TRUE(d.wheel(id, "toolbar", 120));
        // A step is 5% of the natural 1200 x 750, which is 60 x 37.5. The window grows to 1260 x
        // 787, dropping the half pixel.
        EXPECT_EQ(d.window(id)->client, (uikit::size{1260, 787}));
        ASSERT_TRUE(d.click(id, "btnReduce"));
        EXPECT_EQ(d.window(id)->client, (uikit::size{1200, 750}));
        ASSERT_TRUE(d.click(id, "btnMax"));
        EXPECT_EQ(panel(w)->placement(), (uikit::rect{0, 0, 1920, 1040}));
        EXPECT_EQ(d.window(id)->position, (uikit::point{0, 0}));

        ASSERT_TRUE(d.click(id, "btnDownload"));
        // Download only posts one message to the main window; the preview fetches nothing itself.
        // The message's param is checked after the run.
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return main.taken().size() == 1; }));
        ASSERT_TRUE(d.click(id, "btnClose"));
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return !d.window(id)->visible; }));
        // Closing hides the window and puts the loading picture back. The rotate() that follows
        // must leave it unturned.
        EXPECT_EQ(panel(w)->file(), preview_window::loading_picture);
        // Nothing to place while the loading animation shows.
        w.rotate();
        EXPECT_EQ(panel(w)->rotation(), 0);
    });
    EXPECT_TRUE(core.taken().empty()) << "cached pictures need no view address";
    ASSERT_EQ(main.taken().size(), 1u);
    EXPECT_EQ(json_write_compact(main.taken()[0]["param"]),
              R"({"parent_id":"folder-1","res_completed_length":0,"res_ext":"png","res_id":"wide",)"
              R"("res_name":"wide.png","res_remote_path":"\\我的图片\\wide.png","res_size":123456.0,)"
              R"("res_type":"1","res_update_time":"2026-12-01 10:00:00","user_id":42})");
}

TEST_F(preview, a_new_picture_is_fetched_beside_the_cache_and_enters_it_only_whole) {
    recorder core(orlo_core_msg::routing_name);
    recorder downloader(mini_file_downloader_msg::routing_name);
    run_preview([&](preview_window& w, driver&, int) {
        w.show(true, true);
        w.show_item(item("p1"));
        EXPECT_EQ(panel(w)->file(), preview_window::loading_picture);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return core.taken().size() == 1; }));
        const Json::Value request = core.taken()[0];
        EXPECT_EQ(request["msg"], orlo_core_msg::preview);
        // The request names the picture by res_id and asks with model 3. Its user_data is copied
        // into each reply, so the window can tell which request a reply answers.
        EXPECT_EQ(json_write_compact(request["param"]), R"({"file_uids":["p1"],"model":3})");

        // A failed download leaves neither the cache file nor the part behind.
        Json::Value reply(Json::objectValue);
        reply["msg"] = orlo_core_msg::preview_response;
        reply["param"] =
            json_parse(R"({"code":"10200","data":{"p1":"https://127.0.0.1/media/k/p1?size=big"}})");
        reply["user_data"] = request["user_data"];
        core.post_message(preview_window_msg::routing_name, Json::Value(reply));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return downloader.taken().size() == 1; }));
        Json::Value fetch = downloader.taken()[0];
        EXPECT_EQ(fetch["param"]["download_url"], "https://127.0.0.1/media/k/p1?size=big");
        std::string part = fetch["param"]["save_full_path"].asString();
        EXPECT_NE(part, cache() + "/p1.png") << "written beside the cache file, not into it";
        // The part file's path starts with the cache path plus a dot, so it lies beside the cache
        // file under another name. A failed or half-written body therefore never sits at the path
        // the cache is read from.
        EXPECT_EQ(part.rfind(cache() + "/p1.png.", 0), 0u);
        std::ofstream(part) << "half a pic";
        Json::Value failed(Json::objectValue);
        failed["msg"] = mini_file_downloader_msg::download_file_response;
        failed["param"] = json_parse(R"({"code":"60000","msg":"文件下载失败"})");
        failed["param"]["data"]["save_full_path"] = part;
        failed["user_data"] = fetch["user_data"];
        downloader.post_message(preview_window_msg::routing_name, failed);
        // On failure code 60000 the window deletes the part it was told about. It leaves no cache
        // file and keeps showing the loading picture.
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return !path_exists(part); }));
        EXPECT_FALSE(path_exists(cache() + "/p1.png"));
        EXPECT_EQ(panel(w)->file(), preview_window::loading_picture);

        // Opening it again asks again; this time the body arrives whole.
        w.show_item(item("p1"));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return core.taken().size() == 2; }));
        core.post_message(preview_window_msg::routing_name, reply);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return downloader.taken().size() == 2; }));
        fetch = downloader.taken()[1];
        part = fetch["param"]["save_full_path"].asString();
        write_picture(part, 320, 200);
        Json::Value done(Json::objectValue);
        done["msg"] = mini_file_downloader_msg::download_file_response;
        done["param"]["code"] = "10200";
        done["param"]["data"] = fetch["param"];
        done["user_data"] = fetch["user_data"];
        downloader.post_message(preview_window_msg::routing_name, done);
        ASSERT_TRUE(shows(w, cache() + "/p1.png"));
        // On success the part is moved into place rather than copied. It is gone and the cache
        // file now shows at its natural 320 x 200.
        EXPECT_FALSE(path_exists(part));
        EXPECT_EQ(panel(w)->picture_size(), (uikit::size{320, 200}));

        // From now on the cache answers.
        w.show_item(item("p1"));
        // The third open finds the cache file, so the request count stays at two.
        EXPECT_EQ(core.taken().size(), 2u);
    });
}

// The window puts up its loading picture before it asks for the picture: a
// window held meanwhile (a loaded machine) would otherwise put it up over the
// picture that came, and the picture would never show.
TEST_F(preview, the_loading_picture_is_up_before_the_picture_is_asked_for) {
    recorder core(orlo_core_msg::routing_name);
    recorder downloader(mini_file_downloader_msg::routing_name);
    run_preview<held_preview>([&](held_preview& w, driver&, int) {
        w.show(true, true);
        w.hold.arm();
        // show_item runs on its own thread, because the hold blocks whoever reads the loading
        // picture.
        std::thread opening([&] { w.show_item(item("p1")); });
        const bool held = w.hold.wait_until_held();
        // What the window asked before it was held is taken before this mark.
        Json::Value mark(Json::objectValue);
        mark["msg"] = "mark";
        // A marker posted to the core while the window is held. If the window had asked for the
        // picture before putting up the loading picture, that request would already be in
        // core.taken() ahead of the marker.
        downloader.post_message(orlo_core_msg::routing_name, mark);
        const bool marked = test_support::eventually_on_ui([&] {
            for (const Json::Value& m : core.taken())
                if (m["msg"] == "mark") return true;
            return false;
        });
        const std::vector<Json::Value> before = core.taken();
        w.hold.release();
        opening.join();
        // The waits' results are checked only after release and join. An early assert would return
        // with the opening thread still blocked, and destroying a joinable std::thread ends the
        // process.
        ASSERT_TRUE(held && marked);
        EXPECT_EQ(before.front()["msg"].asString(), "mark")
            << "asked for the picture before the loading picture was up";

        // Asked once up, the picture comes and shows.
        Json::Value request;
        ASSERT_TRUE(test_support::eventually_on_ui([&] {
            for (const Json::Value& m : core.taken())
                if (m["msg"] == orlo_core_msg::preview) request = m;
            return !request.isNull();
        }));
        Json::Value reply(Json::objectValue);
        reply["msg"] = orlo_core_msg::preview_response;
        reply["param"] = json_parse(R"({"code":"10200","data":{"p1":"https://127.0.0.1/media/k/p1"}})");
        reply["user_data"] = request["user_data"];
        core.post_message(preview_window_msg::routing_name, reply);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return downloader.taken().size() == 1; }));
        const Json::Value fetch = downloader.taken()[0];
        write_picture(fetch["param"]["save_full_path"].asString(), 320, 200);
        Json::Value done(Json::objectValue);
        done["msg"] = mini_file_downloader_msg::download_file_response;
        done["param"]["code"] = "10200";
        done["param"]["data"] = fetch["param"];
        done["user_data"] = fetch["user_data"];
        downloader.post_message(preview_window_msg::routing_name, done);
        EXPECT_TRUE(shows(w, cache() + "/p1.png"));
    });
}

TEST_F(preview, late_replies_for_a_picture_the_user_left_never_replace_the_one_shown) {
    recorder core(orlo_core_msg::routing_name);
    recorder downloader(mini_file_downloader_msg::routing_name);
    write_picture(cache() + "/second.png", 300, 300);
    run_preview([&](preview_window& w, driver&, int) {
        w.show(true, true);
        w.show_item(item("first"));
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return core.taken().size() == 1; }));
        const Json::Value asked = core.taken()[0];
        // The second picture is cached and shows at once, so the reply for the first now arrives
        // after the user has moved on.
        w.show_item(item("second"));
        ASSERT_TRUE(shows(w, cache() + "/second.png"));

        Json::Value reply(Json::objectValue);
        reply["msg"] = orlo_core_msg::preview_response;
        reply["param"] = json_parse(R"({"code":"10200","data":{"first":"https://127.0.0.1/media/k/first"}})");
        reply["user_data"] = asked["user_data"];
        core.post_message(preview_window_msg::routing_name, reply);

        // A download the window had asked for before the step still fills
        // the cache, but is not shown.
        const std::string file = cache() + "/first.png";
        const std::string part = file + ".late.part";
        write_picture(part, 200, 100);
        Json::Value done(Json::objectValue);
        done["msg"] = mini_file_downloader_msg::download_file_response;
        done["param"]["code"] = "10200";
        done["param"]["data"]["save_full_path"] = part;
        // This response is built by hand, naming the part and the cache file in its user_data. The
        // window still moves the part into first.png but keeps showing second.
        done["user_data"]["res_id"] = "first";
        done["user_data"]["cache_file"] = file;
        done["user_data"]["part_file"] = part;
        downloader.post_message(preview_window_msg::routing_name, done);
        ASSERT_TRUE(test_support::eventually_on_ui([&] { return path_exists(file); }));
        EXPECT_EQ(panel(w)->file(), cache() + "/second.png");
        EXPECT_EQ(w.shown_res_id(), "second");
    });
    // The late view address for "first" never led to a download request; the only download
    // response came from the test itself.
    EXPECT_TRUE(downloader.taken().empty()) << "the late address is not fetched";
}

TEST_F(preview, an_unreadable_picture_shows_the_failure_picture) {
    // Both extensions get a file that cannot be decoded. The failure picture keeps the minimum 640
    // x 480 client, and rotation ignores it.
    for (const char* ext : {"png", "heic"}) {
        const std::string file = cache() + "/broken." + ext;
        std::ofstream(file) << "not a picture";
        run_preview([&](preview_window& w, driver& d, int id) {
            w.show(true, true);
            w.show_item(item("broken", ext));
            ASSERT_TRUE(shows(w, preview_window::failure_picture));
            EXPECT_EQ(d.window(id)->client, (uikit::size{640, 480}));
            // The toolbar leaves the failure picture alone.
            ASSERT_TRUE(d.click(id, "btnRotation"));
            EXPECT_EQ(panel(w)->rotation(), 0);
        });
        // A HEIC picture that cannot be read is fetched again next time.
        EXPECT_EQ(path_exists(file), std::string(ext) == "png") << ext;
    }
    // An item without user_id is never loaded: the panel keeps the loading picture.
    run_preview([&](preview_window& w, driver&, int) {
        Json::Value no_user = item("x");
        no_user.removeMember("user_id");
        w.show_item(no_user);
        EXPECT_EQ(panel(w)->file(), preview_window::loading_picture);
    });
}

}  // namespace
