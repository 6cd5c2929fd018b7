// The main window's frame in the real client on the gtk host, under an Xvfb
// and a window manager of the test's own, driven by the X server's own
// pointer: maximising and restoring from the window's button on screens of
// two sizes, the pointer crossing the transfer lists' buttons, and a right
// press on a row's name. With VELTRA_UPDATE_RENDERINGS=1 the pictures become
// the references in tests/client/renderings.
#include "client_harness.h"
#include "x_display.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace client_e2e;

namespace {

constexpr int design_width = 1000, design_height = 692;

// One screen of its own, with openbox managing it, and the signed-in client on it.
class client_on_a_display : public service_suite {
protected:
    void start(const std::string& screen = "1280x800x24") {
        server = std::make_unique<test_support::xvfb>(screen);
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        manager = std::make_unique<test_support::window_manager>(server->display());
        ASSERT_TRUE(manager->running()) << "openbox did not start";
        x = std::make_unique<test_support::x_display>(server->display());
        ASSERT_TRUE(x->ok());
        client = std::make_unique<client_process>(
            home, svc->settings_file,
            std::map<std::string, std::string>{{"DISPLAY", server->display()}, {"GDK_BACKEND", "x11"}});
        main = sign_in(client->ui());
        ASSERT_NE(main, 0);
        ASSERT_TRUE(eventually([&] {
            return (shown = x->find("Orlo云盘", design_width, design_height)) != 0;
        })) << "the main window does not show";
    }
    automation& ui() { return client->ui(); }
    // The middle of the control on the screen, where the X server has the window now.
    std::pair<int, int> on_screen(const std::string& name) {
        const auto g = x->geometry_of(shown);
        const Json::Value b = ui().control(main, name)["bounds"];
        if (!g || !b.isArray()) return {-1, -1};
        return {g->x + (b[0].asInt() + b[2].asInt()) / 2, g->y + (b[1].asInt() + b[3].asInt()) / 2};
    }
    // The window's client size as the client has it and as the X server shows it.
    bool sized(int width, int height) {
        const Json::Value w = ui().window_entry(main);
        const auto g = x->geometry_of(shown);
        return w["width"].asInt() == width && w["height"].asInt() == height && g && g->width == width &&
               g->height == height;
    }

    client_home home;
    std::unique_ptr<test_support::xvfb> server;
    std::unique_ptr<test_support::window_manager> manager;
    std::unique_ptr<test_support::x_display> x;
    std::unique_ptr<client_process> client;
    int main = 0;
    unsigned long shown = 0;
};

std::string describe(const Json::Value& c) {
    const Json::Value& b = c["bounds"];
    return c["kind"].asString() + " \"" + c["name"].asString() + "\" [" + std::to_string(b[0].asInt()) + "," +
           std::to_string(b[1].asInt()) + "," + std::to_string(b[2].asInt()) + "," +
           std::to_string(b[3].asInt()) + "]";
}

// The controls of which something shows outside the window's client rectangle
// (a row scrolled out of its list shows nothing).
std::vector<std::string> outside(const Json::Value& controls, int width, int height) {
    std::vector<std::string> out;
    for (const Json::Value& c : controls) {
        const Json::Value& v = c["view"];
        const int l = v[0].asInt(), t = v[1].asInt(), r = v[2].asInt(), b = v[3].asInt();
        if (r <= l || b <= t) continue;
        if (l < 0 || t < 0 || r > width || b > height) out.push_back(describe(c));
    }
    return out;
}

// Each control by its place in the tree: a control shown or hidden meanwhile
// moves no other's key.
std::map<std::string, std::string> by_path(const Json::Value& controls) {
    std::map<std::string, std::string> out;
    for (const Json::Value& c : controls) out[c["path"].asString()] = describe(c);
    return out;
}

// The right edge of the named control.
int right_of(const Json::Value& controls, const std::string& name) {
    for (const Json::Value& c : controls)
        if (c["name"].asString() == name) return c["bounds"][2].asInt();
    return -1;
}

class maximised_on_a_screen : public client_on_a_display,
                              public ::testing::WithParamInterface<const char*> {};

// The window's own maximise button, pressed through the X server, gives the
// window the screen: every control that shows lies inside it, in its place;
// the same button restores the 1000 x 692 design, every control where it was.
TEST_P(maximised_on_a_screen, every_control_lies_inside_and_restore_gives_the_design) {
    const std::string screen = GetParam();
    const int width = std::stoi(screen), height = std::stoi(screen.substr(screen.find('x') + 1));
    start(screen + "x24");
    // The account panel filled and the first page listed, as the user sees the window.
    ASSERT_TRUE(ui().wait(main, "nicknameText", "text", "演示用户"));
    ASSERT_TRUE(ui().wait(main, "btnAD", "visible", true));
    ASSERT_TRUE(eventually([&] {
        const auto rows = ui().row_names(main, "fileList");
        return !rows.empty() && ui().text(main, "totalItemText") == "共" + std::to_string(rows.size()) + "项";
    }));
    const Json::Value design = ui().controls(main);
    ASSERT_GT(design.size(), 50u);
    EXPECT_EQ(outside(design, design_width, design_height), std::vector<std::string>{});
    const int search_gap = design_width - right_of(design, "editSearch");
    const int close_gap = design_width - right_of(design, "btnClose");

    const auto [mx, my] = on_screen("btnMax");
    x->click(mx, my);
    ASSERT_TRUE(eventually([&] { return sized(width, height); })) << "the window was not maximised";
    ASSERT_TRUE(ui().wait(main, "btnMax", "tooltip", "还原"));
    const Json::Value maximised = ui().controls(main);
    EXPECT_EQ(outside(maximised, width, height), std::vector<std::string>{});
    EXPECT_EQ(width - right_of(maximised, "editSearch"), search_gap) << "the search box left its place";
    EXPECT_EQ(width - right_of(maximised, "btnClose"), close_gap);
    const std::string maximised_png = home.root.path + "/maximised.png";
    ASSERT_TRUE(ui().screenshot(main, maximised_png, true));
    keep_reference(maximised_png, "main_window_maximised_" + screen + ".png");

    const auto [rx, ry] = on_screen("btnMax");
    x->click(rx, ry);
    ASSERT_TRUE(eventually([&] { return sized(design_width, design_height); }))
        << "the window was not restored";
    ASSERT_TRUE(ui().wait(main, "btnMax", "tooltip", "最大化"));
    const Json::Value restored_controls = ui().controls(main);
    EXPECT_EQ(outside(restored_controls, design_width, design_height), std::vector<std::string>{});
    const auto restored = by_path(restored_controls);
    for (const auto& [path, was] : by_path(design)) {
        const auto now = restored.find(path);
        EXPECT_EQ(now == restored.end() ? "gone" : now->second, was) << "not back in its design place";
    }
    const std::string restored_png = home.root.path + "/restored.png";
    ASSERT_TRUE(ui().screenshot(main, restored_png, true));
    if (width == 1600) keep_reference(restored_png, "main_window_restored.png");
}

INSTANTIATE_TEST_SUITE_P(client_on_a_display, maximised_on_a_screen,
                         ::testing::Values("1600x1000", "1920x1080"),
                         [](const auto& info) { return std::string("screen_") + info.param; });

// While the transfer lists show, the browser's sort button is hidden under
// their buttons; the pointer crossing "全部取消" of either list opens no sort
// popup there. Each stop of the pointer is seen by the window (the button is
// lit) before the popup is looked at.
TEST_F(client_on_a_display, crossing_cancel_all_on_the_transfer_lists_opens_no_sort_popup) {
    start();
    const int sort = ui().find_window("CloudClientSort");
    ASSERT_NE(sort, 0);
    const Json::Value sort_bounds = ui().control(main, "btnNormalSort")["bounds"];
    ASSERT_TRUE(ui().click(main, "optionTransList"));
    struct page_case {
        const char* option;
        const char* cancel_all;
        const char* list;
    };
    for (const page_case& page :
         {page_case{"optionDownload", "btnCancelAllDownloadingTask", "downloadingList"},
          page_case{"optionUpload", "btnCancelAllUploadingTask", "uploadingList"}}) {
        SCOPED_TRACE(page.option);
        ASSERT_TRUE(ui().click(main, page.option));
        ASSERT_TRUE(ui().wait(main, page.cancel_all, "visible", true));
        ASSERT_EQ(ui().text(main, page.cancel_all), "全部取消");
        const Json::Value b = ui().control(main, page.cancel_all)["bounds"];
        // The hidden sort button keeps its place: the pointer crosses it on the way.
        ASSERT_LT(std::max(b[0].asInt(), sort_bounds[0].asInt()),
                  std::min(b[2].asInt(), sort_bounds[2].asInt()));
        ASSERT_LT(std::max(b[1].asInt(), sort_bounds[1].asInt()),
                  std::min(b[3].asInt(), sort_bounds[3].asInt()));
        const auto g = x->geometry_of(shown);
        ASSERT_TRUE(g);
        const auto [lx, ly] = on_screen(page.list);
        const int y = g->y + (b[1].asInt() + b[3].asInt()) / 2;
        for (int cx = b[0].asInt() + 2; cx < b[2].asInt(); cx += 12) {
            // Off the button and back onto it, so that the window has seen the pointer there.
            x->move(lx, ly);
            ASSERT_TRUE(ui().wait(main, page.cancel_all, "hot", false));
            x->move(g->x + cx, y);
            ASSERT_TRUE(ui().wait(main, page.cancel_all, "hot", true));
            EXPECT_FALSE(ui().window_entry(sort)["visible"].asBool())
                << "the sort popup opened over the transfer list at x " << cx;
        }
    }
    // On the browser page the same place opens it.
    ASSERT_TRUE(ui().click(main, "optionMyDisk"));
    ASSERT_TRUE(ui().wait(main, "btnNormalSort", "visible", true));
    const auto [sx, sy] = on_screen("btnNormalSort");
    x->move(sx, sy);
    EXPECT_TRUE(eventually([&] { return ui().window_entry(sort)["visible"].asBool(); }));
}

// A right press on a folder's or a file's name, from the X server's own
// pointer, does what it does on the rest of the row: the row alone is
// selected and the row's menu opens.
TEST_F(client_on_a_display, a_right_press_on_a_name_selects_the_row_and_opens_its_menu) {
    start();
    const std::string folder = id_named("文档"), file = id_named("welcome.png");
    ASSERT_FALSE(folder.empty() || file.empty());
    ASSERT_TRUE(eventually([&] { return has_row(ui(), main, folder) && has_row(ui(), main, file); }));
    // The count under the list follows its rows.
    std::string total;
    ASSERT_TRUE(eventually([&] {
        total = ui().text(main, "totalItemText");
        return total == "共" + std::to_string(ui().row_names(main, "fileList").size()) + "项";
    })) << total;
    for (const std::string& id : {folder, file}) {
        SCOPED_TRACE(id);
        const std::string name = "fileList/" + id + "/btnFileName";
        const auto [px, py] = on_screen(name);
        x->move(px, py);
        x->press(3);
        x->release(3);
        Json::Value find;
        find["cmd"] = "find_window";
        find["class"] = "Menu";
        find["title"] = "NormalFileItemMenu.xml";
        find["timeout_ms"] = test_support::wait_limit_ms();
        const int menu = ui().call(find)["window"].asInt();
        ASSERT_NE(menu, 0) << "no menu opened";
        EXPECT_TRUE(ui().wait(main, "fileList/" + id + "/checkboxSelectItem", "selected", true));
        EXPECT_EQ(ui().text(main, "totalItemText"), "已选择1项，" + total);
        x->key("Escape");
        ASSERT_TRUE(ui().window_gone(menu));
    }
}

}  // namespace
