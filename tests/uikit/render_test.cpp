// The sample windows painted without a display, compared with the committed
// reference pictures. VELTRA_UPDATE_RENDERINGS=1 writes the references anew.
#include <cstdlib>

#include "kit_fixture.h"
#include "sample_drive.h"
#include "uikit/automation.h"
#include "uikit/button.h"
#include "uikit/combo.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/label.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "uikit/progress.h"
#include "uikit/tooltip.h"
#include "uikit/tree.h"

using namespace uikit;

namespace {

// Resolves the reference directory under VELTRA_SOURCE_DIR, or under the working directory when
// that variable is unset; the trailing slash lets a bare picture name be appended.
std::string renderings() {
    const char* dir = std::getenv("VELTRA_SOURCE_DIR");
    return std::string(dir ? dir : ".") + "/uikit/tests/renderings/";
}

// Renders the window without a display and compares it with name.png from the reference directory.
// When VELTRA_UPDATE_RENDERINGS is present, whatever its value, the picture is saved first, so the
// load below reads the file just written and the comparison passes; this is how the references are
// written anew.
void compare_with_reference(const window& w, const std::string& name) {
    auto picture = w.render();
    std::string path = renderings() + name + ".png";
    if (std::getenv("VELTRA_UPDATE_RENDERINGS")) {
        ASSERT_TRUE(picture->save_png(path));
    }
    auto reference = image::load_png(path);
    ASSERT_NE(reference, nullptr) << path;
    // Font hinting may move a few edge pixels between machines; shapes and colours may not move.
    EXPECT_LT(image_difference(*picture, *reference, 48), 0.01) << name;
}

}  // namespace

TEST(renderings, login_sample) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    compare_with_reference(w, "login");
    // Corners are cut, the middle is opaque.
    auto p = w.render();
    // The top byte of each pixel is taken as its alpha: 0 at the cut corner (0,0) and 0xFF at
    // (330,200) in the middle.
    EXPECT_EQ(p->pixel(0, 0) >> 24, 0u);
    EXPECT_EQ(p->pixel(330, 200) >> 24, 0xFFu);
    // The title band is the skin's blue.
    EXPECT_EQ(p->pixel(330, 10), 0xFF11AEFBu);
}

TEST(renderings, login_sample_typing_with_an_error) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "login"));
    automation::driver drive;
    drive.type(w.id(), "editUsername", "测试用户abc");
    drive.type(w.id(), "editPassword", "secret");
    drive.click(w.id(), "btnAutoLogin");
    // The driver types into both edits and clicks the auto-login box as a user would; the error
    // tip, its text and the disabled login button are then set on the controls directly, since
    // nothing here attempts a sign-in.
    w.find_control("errorTip")->set_visible(true);
    w.find_control("textErrorTip")->set_text("通行证长度为4-32位");
    w.find_control("btnLogin")->set_enabled(false);
    compare_with_reference(w, "login_error");
}

TEST(renderings, message_sample_question) {
    sample_window w("SampleMessage.xml");
    ASSERT_TRUE(w.create(nullptr, "box"));
    w.find_control("labelIcon")->set_bk_image("RES\\message_ask_tip.png");
    w.find_control("textMessage")
        ->set_text(
            "<f 2><c #333333>获取文件（夹）信息失败，目标可能已不存在！</c></f><n><f 2><c "
            "#FF0000>远程文件不存在</c></f>");
    w.find_control("controlLayout")->set_padding({110, 0, 110, 0});
    w.find_control("btnOK")->set_text("确定(60)");
    compare_with_reference(w, "message");
}

TEST(renderings, layout_sample_with_progress) {
    sample_window w("Layout.xml");
    ASSERT_TRUE(w.create(nullptr, "layout"));
    // Each named control gets the same fill and a 1-pixel border, so every control's bounds show
    // in the picture and a layout change moves visible edges.
    for (auto name : {"top", "a", "b", "c", "fill", "bottom", "floater"}) {
        auto* c = w.find_control(name);
        c->set_bk_color(0xFFE0E8F0);
        c->set_border_color(0xFF3070B0);
        c->set_border_size(1);
    }
    // The bar is configured through the same attributes a skin file uses, then moved into the
    // root, reached as a container, which holds it from then on.
    auto bar = std::make_unique<progress>();
    bar->set_attribute("float", "true");
    bar->set_attribute("pos", "20,120,380,130");
    bar->set_attribute("forecolor", "#FF11AEFB");
    bar->set_attribute("bkcolor", "#FFDDDDDD");
    bar->set_value(40);
    dynamic_cast<container*>(w.root())->add(std::move(bar));
    compare_with_reference(w, "layout");
}

TEST(renderings, list_sample) {
    sample_window w("SampleList.xml", "SampleListWnd");
    ASSERT_TRUE(w.create(nullptr, "list"));
    auto* files = w.find<list>("fileList");
    for (int i = 0; i < 30; ++i) {
        auto* row = files->append_from_skin("SampleListItem.xml");
        row->set_name("id" + std::to_string(i));
        row->find("textFileName")->set_text("文件" + std::to_string(i) + ".txt");
        row->find("textModifyTime")->set_text("2026-12-14 10:" + std::to_string(10 + i));
        row->find("textFileSize")->set_text(std::to_string(i * 3) + "KB");
    }
    // Scrolled by 40 before the selection and the hover, so the picture shows both inside the
    // scrolled view; row 3 is selected, row 4 is added with set_selected, and row 6 is hovered.
    files->set_scroll_pos({0, 40});
    files->select(3);
    files->set_selected(4, true);
    w.input_mouse_move(files->item_at(6)->bounds().center());
    dynamic_cast<check_box*>(files->item_at(3)->find("checkboxSelectItem"))->set_check(true, false);
    compare_with_reference(w, "list");
}

TEST(renderings, menu_sample_with_a_sub_menu) {
    sample_window owner("SampleMessage.xml");
    ASSERT_TRUE(owner.create(nullptr, "owner"));
    auto* m = menu::popup(&owner, "SampleMenu.xml", {100, 100});
    ASSERT_NE(m, nullptr);
    m->set_item_enabled("menuAbout", false);
    m->set_item_icon("menuSleepAfterFinish", "RES/Menu/check.png");
    m->input_mouse_move(m->find_item("menuAfterFinish")->bounds().center());
    ASSERT_NE(m->submenu(), nullptr);
    compare_with_reference(*m, "menu");
    compare_with_reference(*m->submenu(), "menu_sub");
    // The menus are dismissed and the pending work pumped while the owner still lives, so they
    // close before the owner is destroyed at the end of the scope.
    m->dismiss();
    for (int i = 0; i < 4; ++i) pump_pending();
}

TEST(renderings, tree_and_combo_sample) {
    sample_window w("SampleTree.xml", "SampleTreeWnd");
    ASSERT_TRUE(w.create(nullptr, "tree"));
    auto* tree = w.find<tree_view>("folderTree");
    auto* root = tree->node("root");
    tree->expand(root, true);
    auto* docs = tree->add_node("文档", "d1", root);
    tree->add_node("图片", "d2", root);
    tree->add_node("工作资料", "d3", docs);
    tree->add_node("旅行", "d4", tree->node("d2"));
    tree->expand(docs, true);
    tree->select(1, false);
    w.input_mouse_move(tree->node("d3")->text_label()->bounds().center());
    w.find<combo>("comboTaskCount")->select(0);
    compare_with_reference(w, "tree");
}

TEST(renderings, edit_sample_scrolled_selected_composing_and_tipped) {
    sample_window w("SampleEdit.xml");
    ASSERT_TRUE(w.create(nullptr, "edits"));
    automation::driver drive;
    drive.type(w.id(), "editName", "a.very.long.account.name@example.com");
    drive.type(w.id(), "editPassword", "secret");
    drive.type(w.id(), "editNote", "第一行 first line\nsecond line that wraps inside the edit");
    // Keys go to editNote, which the last type focused: up moves its caret a line up, and shift
    // with end selects from there to the end of that line.
    w.input_key(key_up);
    w.input_key(key_end, mod_shift);
    compare_with_reference(w, "edit");
    // The tip shows while the empty edit has the focus.
    drive.type(w.id(), "editCode", "");
    compare_with_reference(w, "edit_focused_tip");
    // The input method's composition sits at the caret, underlined.
    drive.type(w.id(), "editName", "");
    w.input_key(key_home);
    w.input_preedit("ni'hao", 6);
    compare_with_reference(w, "edit_compose");
}

TEST(renderings, tooltip_of_a_hovered_button) {
    sample_window w("SampleEdit.xml");
    ASSERT_TRUE(w.create(nullptr, "edits"));
    // With a zero delay the hover shows the tip at once; the delay is set back to 500 straight
    // after, because set_tooltip_delay is not tied to this window.
    set_tooltip_delay(0);
    w.input_mouse_move(w.find_control("btnHelp")->bounds().center());
    set_tooltip_delay(500);
    window* tip = find_window("ToolTip");
    ASSERT_NE(tip, nullptr);
    compare_with_reference(*tip, "tooltip");
    w.input_mouse_leave();
}

// The pictures the gtk host's test compares the display with.
TEST(renderings, list_and_tree_driven_by_automation) {
    // These windows are filled and driven by sample_drive, the same code the gtk host's test runs,
    // so list_driven and tree_driven are the pictures its display is held to. Each drive function
    // returns "" on success or the name of the first failed step, and the EXPECT prints that name.
    sample_window lw("SampleList.xml", "SampleListWnd");
    ASSERT_TRUE(lw.create(nullptr, "list"));
    sample_drive::fill_list(lw.find<list>("fileList"));
    automation::driver drive;
    EXPECT_EQ(sample_drive::drive_list(drive, lw.id()), "");
    compare_with_reference(lw, "list_driven");

    sample_window tw("SampleTree.xml", "SampleTreeWnd");
    ASSERT_TRUE(tw.create(nullptr, "tree"));
    sample_drive::fill_tree(tw.find<tree_view>("folderTree"));
    EXPECT_EQ(sample_drive::drive_tree(drive, tw.id()), "");
    compare_with_reference(tw, "tree_driven");
}
