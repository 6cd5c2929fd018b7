// Where the kit meets the desktop, on the headless host: the fixed screen,
// dropped files, file choosers answered by automation, animated pictures.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "kit_fixture.h"
#include "runtime/window_helpers.h"
#include "temp_folder.h"
#include "uikit/animated_picture.h"
#include "uikit/automation.h"
#include "uikit/automation_desktop.h"
#include "uikit/desktop.h"
#include "uikit/file_chooser.h"
#include "uikit/wnd_shadow.h"

#include <cairo.h>

using namespace uikit;
namespace fs = std::filesystem;

namespace {

struct temp_folder : test_support::temp_folder {
    // A file holding its own name.
    std::string file(const std::string& name) const {
        std::ofstream(path + "/" + name) << name;
        return path + "/" + name;
    }
};

std::string renderings() {
    const char* dir = std::getenv("VELTRA_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/uikit/tests/renderings/";
}

void compare_with_reference(const image& picture, const std::string& name) {
    std::string path = renderings() + name + ".png";
    if (std::getenv("VELTRA_UPDATE_RENDERINGS")) {
        ASSERT_TRUE(picture.save_png(path));
    }
    auto reference = image::load_png(path);
    ASSERT_NE(reference, nullptr) << path;
    EXPECT_LT(image_difference(picture, *reference, 48), 0.01) << name;
}

}  // namespace

TEST(screen, headless_screen_has_a_bottom_taskbar) {
    auto l = screen_layout_now();
    EXPECT_EQ(l.screen, (rect{0, 0, 1920, 1080}));
    EXPECT_EQ(l.work_area, (rect{0, 0, 1920, 1040}));
    EXPECT_EQ(l.taskbar, taskbar_side::bottom);
    EXPECT_EQ(l.taskbar_rect, (rect{0, 1040, 1920, 1080}));
}

TEST(dropped_files, only_local_file_uris_become_paths) {
    struct {
        std::string uri;
        std::string path;  // "" = left out
    } cases[] = {
        {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
        {"file://localhost/home/u/%E6%96%87%E4%BB%B6", "/home/u/文件"},
        {"file:/tmp/short", "/tmp/short"},
        {"/tmp/plain path", "/tmp/plain path"},
        {"file://otherhost/tmp/x", ""},
        {"https://example.com/a.txt", ""},
        {"smb://server/share/a", ""},
        {"relative/name", ""},
        {"file:///tmp/a%00b", ""},
        {"file:///tmp/broken%2", ""},
        {"file:///tmp/x?query", ""},
    };
    for (const auto& c : cases) {
        auto paths = local_paths_from_uris({c.uri});
        if (c.path.empty()) {
            EXPECT_TRUE(paths.empty()) << c.uri;
        } else {
            EXPECT_EQ(paths, std::vector<std::string>{c.path}) << c.uri;
        }
    }
    EXPECT_EQ(parse_uri_list("# comment\r\nfile:///a\r\n\r\nfile:///b\n"),
              (std::vector<std::string>{"file:///a", "file:///b"}));
}

TEST(dropped_files, a_drop_delivers_the_local_paths_in_order) {
    sample_window w("SampleMessage.xml");
    std::vector<std::vector<std::string>> drops;
    w.on_message = [&](message& m) {
        if (m.kind == message_kind::drop_files) drops.push_back(m.paths);
        return false;
    };
    ASSERT_TRUE(w.create(nullptr, "drop"));
    // Not yet accepting: nothing arrives.
    EXPECT_FALSE(automation::drop_files(w.id(), {"file:///tmp/a"}));
    w.accept_drop_files(true);
    EXPECT_TRUE(automation::drop_files(w.id(), {"file:///tmp/b", "https://host/x", "file:///tmp/a"}));
    // Only non-local URIs: ignored, no message.
    EXPECT_FALSE(automation::drop_files(w.id(), {"https://host/x", "file://remote/y"}));
    pump_pending();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (std::vector<std::string>{"/tmp/b", "/tmp/a"}));
    w.close(0);
    pump_pending();
}

TEST(file_chooser, automation_answers_cancels_and_refuses) {
    temp_folder tmp;
    auto a = tmp.file("a.txt"), b = tmp.file("b.torrent");
    chooser_request open;
    open.title = "上传";
    open.initial_folder = tmp.path;
    open.filters = {{"所有文件(*.*)", {"*.*"}}};
    open.multiple = true;
    open.accept_folder = true;

    auto answer = [](std::function<bool(const automation::open_chooser&)> act) {
        return std::async(std::launch::async, [act] {
            auto c = automation::wait_for_chooser(5000);
            return c && act(*c);
        });
    };

    // Cancelled: no paths, not ok.
    auto cancel = answer([](const auto&) { return automation::cancel_chooser(); });
    auto r = run_file_chooser(nullptr, open);
    EXPECT_TRUE(cancel.get());
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.paths.empty());

    // Several files, after a refused answer (a missing file) that leaves it open.
    auto several = answer([&](const automation::open_chooser& c) {
        return c.request.title == "上传" && c.request.filters.size() == 1 &&
               !automation::answer_chooser({a, tmp.path + "/missing"}) && automation::answer_chooser({a, b});
    });
    r = run_file_chooser(nullptr, open);
    EXPECT_TRUE(several.get());
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.folder);
    EXPECT_EQ(r.paths, (std::vector<std::string>{a, b}));

    // A typed existing folder ends an open-files chooser that accepts folders.
    auto folder = answer([&](const auto&) { return automation::answer_chooser({tmp.path}); });
    r = run_file_chooser(nullptr, open);
    EXPECT_TRUE(folder.get());
    EXPECT_TRUE(r.ok && r.folder);
    EXPECT_EQ(r.paths, std::vector<std::string>{tmp.path});

    // The rules, without running a chooser.
    open.accept_folder = false;
    EXPECT_FALSE(check_chooser_answer(open, {tmp.path}).ok);
    open.multiple = false;
    EXPECT_FALSE(check_chooser_answer(open, {a, b}).ok);
    chooser_request pick_folder;
    pick_folder.kind = chooser_request::choose_folder;
    EXPECT_TRUE(check_chooser_answer(pick_folder, {tmp.path}).folder);
    EXPECT_FALSE(check_chooser_answer(pick_folder, {a}).ok);
    EXPECT_FALSE(check_chooser_answer(pick_folder, {"relative"}).ok);
}

TEST(animated_picture, gif_frames_advance_on_their_timer) {
    sample_window w("SamplePicture.xml");
    ASSERT_TRUE(w.create(nullptr, "picture"));
    auto* pic = w.find<animated_picture>("gifImagePanel");
    ASSERT_NE(pic, nullptr);
    ASSERT_EQ(pic->frame_count(), 3);
    EXPECT_EQ(pic->picture_size(), (size{64, 40}));
    EXPECT_EQ(pic->frame(), 0);
    pic->set_placement(40, 20, 160, 100);
    // Each frame shows one more orange block; the timer walks them and wraps.
    for (int expected : {1, 2, 0}) {
        run_until([&] { return pic->frame() == expected; });
        auto picture = w.render();
        // The (expected + 1)th block lies at x = 8 + expected * 18 in the picture, scaled by 2.5.
        int x = 40 + static_cast<int>((15 + expected * 18) * 2.5), y = 20 + static_cast<int>(27 * 2.5);
        EXPECT_EQ(picture->pixel(x, y), 0xFFE96005u) << expected;
        if (expected != 2) {
            EXPECT_NE(picture->pixel(x + 45, y), 0xFFE96005u) << expected;
        }
        compare_with_reference(*picture, "picture_frame" + std::to_string(expected));
    }
    // A quarter turn anticlockwise: the blue top bar becomes the left edge.
    pic->rotate(3);
    pic->set_placement(60, 0, 100, 160);
    EXPECT_EQ(pic->rotation(), 3);
    auto turned = w.render();
    EXPECT_EQ(turned->pixel(62, 80), 0xFF11AEFBu);
    EXPECT_NE(turned->pixel(150, 80), 0xFF11AEFBu);
    compare_with_reference(*turned, "picture_turned");
    // A new file starts unturned at its first frame; an unreadable one shows nothing.
    EXPECT_TRUE(pic->set_file(sample_skins() + "/RES/anim.gif"));
    EXPECT_EQ(pic->rotation(), 0);
    EXPECT_EQ(pic->frame(), 0);
    EXPECT_FALSE(pic->set_file("/nonexistent/x.gif"));
    EXPECT_EQ(pic->frame_count(), 0);
    EXPECT_EQ(pic->file(), "/nonexistent/x.gif");
    w.close(0);
    pump_pending();
}

namespace {

// The client's shadow bitmap, as the program's entry registers it.
std::vector<std::uint32_t> client_shadow(int w, int h, const shadow_style& s,
                                         const std::function<bool(int, int)>& in_region) {
    shadow_parameters p;
    p.darkness = s.darkness;
    p.sharpness = s.sharpness;
    p.size = s.size;
    p.x_offset = s.x_offset;
    p.y_offset = s.y_offset;
    p.color = s.color;
    return BuildShadowBitmap(w, h, p, in_region);
}

class shadowed_window : public sample_window {
public:
    shadowed_window() : sample_window("SampleMessage.xml") {}
    void on_create() override {
        shadow.Attach(this);
        shadow.SetSize(8);
        shadow.SetOffset(0);
    }
    CWndShadow shadow;
};

}  // namespace

TEST(shadow, follows_its_owner_through_move_size_show_and_hide) {
    // Registered once per process; the headless host composites.
    ASSERT_TRUE(CWndShadow::RegisterShadowClass(client_shadow));
    EXPECT_FALSE(CWndShadow::RegisterShadowClass(client_shadow));

    shadowed_window w;
    ASSERT_TRUE(w.create(nullptr, "shadow"));
    EXPECT_EQ(w.shadow.status(), CWndShadow::status_enabled);  // attached to a hidden owner
    EXPECT_FALSE(w.shadow.visible());

    w.move_to(100, 50);
    w.show();
    pump_pending();
    EXPECT_EQ(w.shadow.status(), 7);
    EXPECT_TRUE(w.shadow.visible());
    ASSERT_NE(w.shadow.picture(), nullptr);
    EXPECT_EQ(w.shadow.picture()->width(), 380 + 16);
    EXPECT_EQ(w.shadow.picture()->height(), 192 + 16);
    EXPECT_EQ(w.shadow.position(), (point{92, 42}));
    // Automation reports the shadow with its window.
    auto seen = automation::driver{}.window(w.id());
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->has_shadow);
    EXPECT_TRUE(seen->shadow_visible);
    EXPECT_EQ(seen->shadow_position, (point{92, 42}));
    EXPECT_EQ(seen->shadow_size.width, 396);
    EXPECT_EQ(seen->shadow_size.height, 208);

    // A move only moves the shadow.
    auto before = w.shadow.picture();
    w.move_to(300, 200);
    EXPECT_EQ(w.shadow.position(), (point{292, 192}));
    EXPECT_EQ(w.shadow.picture(), before);

    // Growing repaints once the owner has painted.
    w.resize(1000, 692);
    pump_pending();
    EXPECT_EQ(w.shadow.picture()->width(), 1016);
    EXPECT_EQ(w.shadow.picture()->height(), 708);
    EXPECT_EQ(w.shadow.position(), (point{292, 192}));

    // Maximised: no shadow; restored: shown again.
    w.maximize();
    EXPECT_FALSE(w.shadow.visible());
    EXPECT_EQ(w.shadow.status() & CWndShadow::status_shown, 0);
    w.restore();
    pump_pending();
    EXPECT_TRUE(w.shadow.visible());

    w.show(show_kind::hide);
    EXPECT_FALSE(w.shadow.visible());
    EXPECT_FALSE(automation::driver{}.window(w.id())->shadow_visible);
    EXPECT_EQ(w.shadow.status(), CWndShadow::status_enabled);

    // The picture: the shadow window with its owner over it on a light desktop.
    w.resize(380, 192);
    w.show();
    pump_pending();
    auto shadow = w.shadow.picture();
    auto owner = w.render();
    auto desktop = image::blank(shadow->width() + 40, shadow->height() + 40);
    auto* cr = cairo_create(desktop->surface());
    cairo_set_source_rgb(cr, 0.93, 0.95, 0.97);
    cairo_paint(cr);
    cairo_set_source_surface(cr, shadow->surface(), 20, 20);
    cairo_paint(cr);
    cairo_set_source_surface(cr, owner->surface(), 28, 28);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_mark_dirty(desktop->surface());
    // Next to the owner the shadow darkens the desktop; under it the owner shows unchanged.
    EXPECT_LT(desktop->pixel(24, 200) & 0xFF, 0xF7u);
    EXPECT_EQ(desktop->pixel(10, 200), desktop->pixel(2, 2));
    compare_with_reference(*desktop, "shadow");

    // The shadow goes with its owner.
    w.close(0);
    pump_pending();
    EXPECT_FALSE(w.shadow.visible());
    EXPECT_EQ(w.shadow.status(), 0);
    EXPECT_EQ(CWndShadow::of(&w), nullptr);
}
