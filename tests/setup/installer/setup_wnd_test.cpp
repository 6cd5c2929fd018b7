// The installer window and the install flow, run in-process on the headless kit.
#include <sys/stat.h>

#include <functional>

#include "platform/registry.h"
#include "setup/setup_common.h"
#include "setup_fixture.h"
#include "setup_wnd.h"
#include "uikit/app.h"
#include "uikit/progress.h"
#include "wait.h"

using namespace setup_test;

namespace {

// Registry key under the local-machine hive where the installer keeps its record; record() and the
// tests that plant old or hostile records use its imagepath value here.
const char* const kKey = "SOFTWARE\\Veltra_Cloud";

// Builds the payload archive in memory from two executable shell scripts and one skin file,
// returned as the archive's bytes. Both temporary folders are removed on return, so the bytes are
// read before that. An installed folder then holds Skins/, Skins/LoginWnd.xml and the two
// programs.
std::string product_zip() {
    temp_dir src, out;
    write_file(src.path + "/Veltra_Cloud", "#!/bin/sh\nexit 0\n", 0755);
    write_file(src.path + "/Veltra_Cloud_UnLoad", "#!/bin/sh\nexit 0\n", 0755);
    ::mkdir((src.path + "/Skins").c_str(), 0755);
    write_file(src.path + "/Skins/LoginWnd.xml", "<Window/>");
    ZipUtils::CompressDirToZip(src.path + "/", "p.zip", out.path);
    return read_file(out.path + "/p.zip");
}

// Fixture with one installer window per test, created on a temporary machine whose skin and
// payload are set before the window exists.
class installer : public setup_machine {
protected:
    void SetUp() override {
        // The base SetUp runs first so that HOME, the XDG folders and the platform root already
        // point into the temporary folder when the window is created.
        setup_machine::SetUp();
        set_setup_skin(uikit::folder_skin_source(installer_skins()));
        set_product_archive(product_zip());
        wnd = uikit::make_window<CSetupWnd>();
        // A failed create stops the test here; id is kept so the automation driver can address the
        // window's controls by name.
        ASSERT_TRUE(wnd->create(nullptr, "Orlo云盘-安装程序", uikit::style_minimize));
        id = wnd->id();
    }
    void TearDown() override {
        // The window is destroyed before the payload is cleared and the platform root unset, the
        // reverse of SetUp's order.
        wnd.reset();
        set_product_archive(std::nullopt);
        setup_machine::TearDown();
    }
    // Runs the window until it closes or the bar shows a text.
    void run_install() {
        // A finished install closes the window, while each failure path in these tests keeps it
        // open and writes its text on the bar, so either condition ends the wait.
        uikit::run_until(
            [&] { return !wnd->is_window() || !drive.control(id, "ProgressBar")->text.empty(); });
    }
    std::string record(const char* name) {
        return platform::registry_read_value(platform::registry_hive::local_machine, kKey, name)
            .value_or("<none>");
    }

    uikit::window_ptr<CSetupWnd> wnd;
    int id = 0;
};

}  // namespace

TEST_F(installer, starts_on_the_first_page_and_the_agreement_box_gates_the_button) {
    EXPECT_TRUE(drive.control(id, "Page1")->visible);
    EXPECT_FALSE(drive.control(id, "Page2")->visible);
    // The box starts unselected with the one-click button usable; selecting it disables the button
    // and unselecting it enables it again, as the clicks below check.
    EXPECT_FALSE(drive.control(id, "CkAllowPro")->selected);
    // The path field is not editable by the user; tests that need another folder set its text
    // directly or go through the folder window.
    EXPECT_FALSE(drive.control(id, "EditFilePath")->enabled);
    EXPECT_EQ(drive.control(id, "EditFilePath")->text, "/opt/Veltra_Cloud");  // root installs for everyone
    EXPECT_EQ(wnd->product_key(), "Veltra_Cloud");
    // The programs come in this order; the record written later is the folder and the first
    // program, then a colon and the second name.
    EXPECT_EQ(wnd->program_list(), (std::vector<std::string>{"Veltra_Cloud", "Veltra_Cloud_UnLoad"}));
    compare_rendering(*wnd, "installer_page1");

    ASSERT_TRUE(drive.click(id, "CkAllowPro"));
    EXPECT_TRUE(drive.control(id, "CkAllowPro")->selected);
    EXPECT_FALSE(drive.control(id, "BtnOnekeySetup")->enabled);
    compare_rendering(*wnd, "installer_page1_not_agreed");
    ASSERT_TRUE(drive.click(id, "CkAllowPro"));
    EXPECT_TRUE(drive.control(id, "BtnOnekeySetup")->enabled);
}

TEST_F(installer, an_invalid_folder_starts_nothing) {
    // Each path is refused by StartInstall: empty, the root folder, a relative path, and one whose
    // top-level folder does not exist. After all four, the first page still shows and no record
    // exists.
    for (const char* path : {"", "/", "relative/path", "/no_such_top_folder_x/Veltra_Cloud"}) {
        wnd->find_control("EditFilePath")->set_text(path);
        EXPECT_FALSE(wnd->StartInstall()) << path;
    }
    EXPECT_TRUE(drive.control(id, "Page1")->visible);
    EXPECT_EQ(record("imagepath"), "<none>");
}

TEST_F(installer, installs_into_the_chosen_folder_with_record_shortcuts_and_marker) {
    // The folder window refuses a folder that does not exist, then takes one that does.
    ::mkdir((root.path + "/apps").c_str(), 0755);
    {
        // Clicking BtnBrowser runs the folder window's modal loop on the test thread, so this
        // thread finds that window, fills its field through with_window on the UI thread and
        // clicks its buttons.
        side_thread side([&] {
            const int pick = drive.find_window("FOLDER_PICK_WND", {}, test_support::wait_limit_ms());
            auto set = [](const std::string& text) {
                with_window("FOLDER_PICK_WND",
                            [&](uikit::window& w) { w.find_control("EditFolder", 0)->set_text(text); });
            };
            set("/no_such_folder_x/Veltra");
            // A missing folder is refused: OK leaves the window open and shows TipText instead.
            EXPECT_TRUE(drive.click(pick, "BtnOK"));
            EXPECT_TRUE(drive.control(pick, "TipText")->visible);
            with_window("FOLDER_PICK_WND",
                        [](uikit::window& w) { compare_rendering(w, "installer_choose_folder"); });
            set(root.path + "/apps/");
            EXPECT_TRUE(drive.click(pick, "BtnOK"));
        });
        ASSERT_TRUE(drive.click(id, "BtnBrowser"));
        // Leaving the block joins the side thread, so its expectations are settled before the path
        // field is read.
        uikit::run_until([&] { return side.done.load(); });
    }
    const std::string folder = root.path + "/apps/Veltra_Cloud";
    EXPECT_EQ(drive.control(id, "EditFilePath")->text, folder);

    // The button switches to the second page at once and starts the install that the waits below
    // follow.
    ASSERT_TRUE(drive.click(id, "BtnOnekeySetup"));
    EXPECT_FALSE(drive.control(id, "Page1")->visible);
    EXPECT_TRUE(drive.control(id, "Page2")->visible);
    // The bar climbs 100 a tick and holds below its maximum until the worker is done.
    uikit::run_until([&] { return !wnd->is_window() || drive.control(id, "ProgressBar")->value >= 1200; });
    if (wnd->is_window()) compare_rendering(*wnd, "installer_page2_progress");
    run_install();
    EXPECT_FALSE(wnd->is_window());
    // A finished install closes the window with result 8, the same result a confirmed close gives
    // in closing_asks_first.
    EXPECT_EQ(wnd->result(), 8);

    // The folder holds exactly the archive's entries plus the marker and manifest files the
    // install adds.
    EXPECT_EQ(tree(folder),
              (std::vector<std::string>{".Veltra_Cloud.install", ".Veltra_Cloud.manifest", "Skins/",
                                        "Skins/LoginWnd.xml", "Veltra_Cloud", "Veltra_Cloud_UnLoad"}));
    // What the install wrote, and the folders the client fills on its own.
    EXPECT_EQ(ReadInstallManifest(folder).value_or(std::vector<std::string>{}),
              (std::vector<std::string>{"Skins/", "Skins/LoginWnd.xml", "Veltra_Cloud", "Veltra_Cloud_UnLoad",
                                        "Dump/**", "Data/**"}));
    // The record is the program's full path, then a colon and the second program's name alone.
    EXPECT_EQ(record("imagepath"), folder + "/Veltra_Cloud:Veltra_Cloud_UnLoad");
    EXPECT_EQ(record("channel"), "pc");
    // The desktop entry quotes the program path in Exec and sets Path to the folder with a
    // trailing slash.
    const std::string link = read_file(desktop() + "/Orlo云盘.desktop");
    EXPECT_NE(link.find("Exec=\"" + folder + "/Veltra_Cloud\""), std::string::npos) << link;
    EXPECT_NE(link.find("Path=" + folder + "/"), std::string::npos);
    // The menu folder gets two entries: one that starts the product and one that uninstalls it.
    EXPECT_EQ(tree(menu_folder()), (std::vector<std::string>{"Orlo云盘.desktop", "卸载.desktop"}));
    // Each entry shows the product's icon and says what it starts.
    const std::string icon = "\nIcon=" + folder + "/Skins/RES/Common/app_icon.png\n";
    // Each key is searched as a substring; most keys are framed by newlines, so they must match a
    // whole line rather than part of a longer one.
    for (const auto& [file, keys] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {desktop() + "/Orlo云盘.desktop",
              {"\nName=Orlo云盘\n", icon, "\nComment=Orlo云盘PC客户端\n",
               "\nCategories=Network;FileTransfer;\n"}},
             {menu_folder() + "/Orlo云盘.desktop",
              {"\nName=Orlo云盘\n", icon, "\nCategories=Network;FileTransfer;\n"}},
             {menu_folder() + "/卸载.desktop",
              {"\nName=卸载Orlo云盘\n", icon, "\nComment=从本机移除Orlo云盘PC客户端\n",
               "Exec=\"" + folder + "/Veltra_Cloud_UnLoad\""}}}) {
        const std::string entry = read_file(file);
        for (const auto& key : keys)
            EXPECT_NE(entry.find(key), std::string::npos) << file << " lacks " << key;
    }
}

// Two earlier installs: old holds a listed program, a listed name that is absent and the user's
// notes.txt; gone holds only what its manifest lists.
TEST_F(installer, an_earlier_install_is_removed_only_when_it_carries_the_marker) {
    ::mkdir((root.path + "/apps").c_str(), 0755);
    const std::string old = root.path + "/old";
    ASSERT_TRUE(WriteProductMarker(old));
    write_file(old + "/Veltra_Cloud", "old client", 0755);
    ASSERT_TRUE(WriteInstallManifest(old, {"Veltra_Cloud", "Veltra_Cloud_UnLoad"}));
    const std::string gone = root.path + "/gone";
    ASSERT_TRUE(WriteProductMarker(gone));
    write_file(gone + "/Veltra_Cloud", "old client", 0755);
    ASSERT_TRUE(WriteInstallManifest(gone, {"Veltra_Cloud"}));
    write_file(old + "/notes.txt", "the user's");  // no install put it there
    // The record names old as the earlier install.
    platform::registry_write_value(platform::registry_hive::local_machine, kKey, "imagepath",
                                   old + "/Veltra_Cloud:Veltra_Cloud_UnLoad");
    wnd->find_control("EditFilePath")->set_text(root.path + "/apps/Veltra_Cloud");
    ASSERT_TRUE(wnd->StartInstall());
    // Checked right after StartInstall returns and before the install runs, so the old install is
    // removed inside StartInstall: listed files, marker and manifest go, the unlisted notes.txt
    // stays.
    EXPECT_EQ(tree(old), (std::vector<std::string>{"notes.txt"}));
    run_install();
    EXPECT_TRUE(exists(root.path + "/apps/Veltra_Cloud/Veltra_Cloud"));

    // An old folder that held only the product goes whole.
    platform::registry_write_value(platform::registry_hive::local_machine, kKey, "imagepath",
                                   gone + "/Veltra_Cloud:Veltra_Cloud_UnLoad");
    auto again = uikit::make_window<CSetupWnd>();
    ASSERT_TRUE(again->create(nullptr, "Orlo云盘-安装程序", uikit::style_minimize));
    // (Into a new folder: the first install's is no longer the one the record names.)
    again->find_control("EditFilePath")->set_text(root.path + "/apps/again");
    ASSERT_TRUE(again->StartInstall());
    // Nothing in gone lies outside its manifest, so the folder itself is removed, again already by
    // the time StartInstall returns.
    EXPECT_FALSE(exists(gone));
    uikit::run_until([&] { return !again->is_window(); });
}

TEST_F(installer, a_folder_holding_files_of_something_else_is_asked_about_first) {
    const std::string folder = root.path + "/Sync/Veltra_Cloud";
    ::mkdir((root.path + "/Sync").c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    write_file(folder + "/notes.txt", "mine");
    ::mkdir((folder + "/photos").c_str(), 0755);
    write_file(folder + "/photos/a.jpg", "jpeg");
    wnd->find_control("EditFilePath")->set_text(folder);
    // Snapshot of the folder before the first try, to show that declining changes nothing in it.
    const auto before = tree(folder);

    // "取消" leaves everything as it was.
    {
        side_thread side([&] {
            const int ask = drive.find_window("Msg_Wnd", {}, test_support::wait_limit_ms());
            with_window("Msg_Wnd", [](uikit::window& w) { compare_rendering(w, "installer_folder_ask"); });
            // BtnNO declines: the first page stays, the folder matches the snapshot and no record
            // is written.
            EXPECT_TRUE(drive.click(ask, "BtnNO"));
        });
        ASSERT_TRUE(drive.click(id, "BtnOnekeySetup"));
        uikit::run_until([&] { return side.done.load(); });
    }
    EXPECT_TRUE(drive.control(id, "Page1")->visible);
    EXPECT_EQ(tree(folder), before);
    EXPECT_EQ(record("imagepath"), "<none>");

    // "安装" installs beside the user's files and records only its own.
    {
        side_thread side([&] {
            // This time BtnYES accepts and the install goes ahead beside the user's files.
            EXPECT_TRUE(
                drive.click(drive.find_window("Msg_Wnd", {}, test_support::wait_limit_ms()), "BtnYES"));
        });
        ASSERT_TRUE(drive.click(id, "BtnOnekeySetup"));
        uikit::run_until([&] { return side.done.load(); });
    }
    run_install();
    EXPECT_FALSE(wnd->is_window());
    EXPECT_EQ(read_file(folder + "/notes.txt"), "mine");
    EXPECT_EQ(read_file(folder + "/photos/a.jpg"), "jpeg");
    EXPECT_TRUE(exists(folder + "/Veltra_Cloud"));
    // The manifest read back must name only what the install wrote.
    const auto manifest = ReadInstallManifest(folder).value_or(std::vector<std::string>{});
    // rfind(prefix, 0) is 0 only when the line starts with prefix, so the condition holds only for
    // lines starting with neither: notes.txt gives 0 and fails it. ForeignEntries below then lists
    // only the top-level names outside the manifest, with photos/a.jpg counted under photos.
    for (const auto& line : manifest) EXPECT_TRUE(line.rfind("notes", 0) && line.rfind("photos", 0)) << line;
    // The product's own files are no reason to ask again.
    EXPECT_EQ(ForeignEntries(folder, ReadInstallManifest(folder)),
              (std::vector<std::string>{"notes.txt", "photos"}));
}

TEST_F(installer, files_of_the_products_names_that_it_did_not_write_are_named_before_they_are_replaced) {
    const std::string folder = root.path + "/Veltra_Cloud";
    ::mkdir(folder.c_str(), 0755);
    // A file named like one of the product's programs but written by no install, with no marker or
    // manifest in the folder.
    write_file(folder + "/Veltra_Cloud", "the user's own program");
    wnd->find_control("EditFilePath")->set_text(folder);
    {
        side_thread side([&] {
            const int ask = drive.find_window("Msg_Wnd", {}, test_support::wait_limit_ms());
            // The question names the clashing file; BtnNO then leaves its contents as they were
            // and keeps the first page.
            EXPECT_EQ(
                drive.control(ask, "tipstext")->text,
                "所选文件夹中已有同名文件：Veltra_Cloud。安装会替换它们，其他文件会保留。仍要安装到这里吗？");
            with_window("Msg_Wnd", [](uikit::window& w) { compare_rendering(w, "installer_replace_ask"); });
            EXPECT_TRUE(drive.click(ask, "BtnNO"));
        });
        ASSERT_TRUE(drive.click(id, "BtnOnekeySetup"));
        uikit::run_until([&] { return side.done.load(); });
    }
    EXPECT_EQ(read_file(folder + "/Veltra_Cloud"), "the user's own program");
    EXPECT_TRUE(drive.control(id, "Page1")->visible);
}

TEST_F(installer, hostile_records_delete_nothing) {
    // The record names the home folder, then / : both hold a program of that
    // name, neither carries the marker (and neither may go with one).
    write_file(home() + "/Veltra_Cloud", "not ours", 0755);
    // The marker in the home folder makes it look like an earlier install.
    WriteProductMarker(home());
    // Both values, one pointing into home and one at /bin with sh as second name, are reported by
    // FindOldInstall as an earlier install; the rest of the test shows that finding one still
    // removes nothing.
    for (const std::string& value : {home() + "/Veltra_Cloud:x", std::string("/bin:sh")}) {
        platform::registry_write_value(platform::registry_hive::local_machine, kKey, "imagepath", value);
        std::vector<std::string> old;
        EXPECT_TRUE(wnd->FindOldInstall(old)) << value;
    }
    platform::registry_write_value(platform::registry_hive::local_machine, kKey, "imagepath",
                                   home() + "/Veltra_Cloud:x");
    // Snapshot of home before the install that follows the record into it.
    const auto before = tree(home());
    ::mkdir((root.path + "/apps").c_str(), 0755);
    wnd->find_control("EditFilePath")->set_text(root.path + "/apps/Veltra_Cloud");
    ASSERT_TRUE(wnd->StartInstall());
    run_install();
    // Every path that existed before must still exist; new entries such as the shortcuts are
    // allowed.
    auto after = tree(home());
    // Only the new shortcuts and the record's neighbours appear; nothing went.
    for (const auto& p : before) EXPECT_NE(std::find(after.begin(), after.end(), p), after.end()) << p;
    // The /bin:sh record was only passed to FindOldInstall above; this shows that call deleted
    // nothing.
    EXPECT_TRUE(exists("/bin/sh"));
}

TEST_F(installer, a_damaged_payload_fails_with_the_text_on_the_bar) {
    // An archive whose only entry climbs out of the target with ../, so the install must fail
    // without writing it.
    set_product_archive(make_zip({{"../escape.txt", "bad"}}));
    ::mkdir((root.path + "/apps").c_str(), 0755);
    wnd->find_control("EditFilePath")->set_text(root.path + "/apps/Veltra_Cloud");
    ASSERT_TRUE(wnd->StartInstall());
    run_install();
    // Failure keeps the window open in kInstallFailed, with the bar at 2500 and holding the
    // failure text.
    ASSERT_TRUE(wnd->is_window());
    EXPECT_EQ(wnd->install_state(), kInstallFailed);
    EXPECT_EQ(drive.control(id, "ProgressBar")->text, "安装失败:请尝试以管理员权限运行");
    EXPECT_EQ(drive.control(id, "ProgressBar")->value, 2500);
    // The heading says it failed and the reason stands readable below it, not on the bar.
    EXPECT_EQ(drive.control(id, "TextInstallTitle")->text, "安装失败");
    EXPECT_EQ(drive.control(id, "TextInstallTip")->text, "安装失败:请尝试以管理员权限运行");
    // The bar itself is hidden; the same text is shown in TextInstallTip under the failure title.
    EXPECT_FALSE(drive.control(id, "ProgressBar")->visible);
    // Resolved against root/apps/Veltra_Cloud, ../escape.txt would land in root/apps, which stays
    // free of it, and no desktop entry is made.
    EXPECT_FALSE(exists(root.path + "/apps/escape.txt"));
    EXPECT_FALSE(exists(desktop() + "/Orlo云盘.desktop"));
    compare_rendering(*wnd, "installer_page2_failed");
}

TEST_F(installer, a_record_that_cannot_be_written_is_no_finished_install) {
    // The machine's store cannot be made: its folder is taken by a file.
    ::mkdir((root.path + "/platform").c_str(), 0755);
    // A plain file where the local-machine store's folder would go under the platform root makes
    // the record write fail.
    write_file(root.path + "/platform/HKLM", "in the way");
    ::mkdir((root.path + "/apps").c_str(), 0755);
    wnd->find_control("EditFilePath")->set_text(root.path + "/apps/Veltra_Cloud");
    ASSERT_TRUE(wnd->StartInstall());
    run_install();
    ASSERT_TRUE(wnd->is_window());
    // Without a record the install does not count as finished: the window stays open with this
    // text on the bar.
    EXPECT_EQ(drive.control(id, "ProgressBar")->text, "安装未完成:无法写入安装记录");
}

TEST_F(installer, shortcuts_that_cannot_be_written_are_no_finished_install) {
    ::rmdir(desktop().c_str());
    // The desktop folder made by SetUp is replaced by a file, so the desktop entry cannot be
    // created.
    write_file(desktop(), "a file where the desktop folder belongs");
    ::mkdir((root.path + "/apps").c_str(), 0755);
    wnd->find_control("EditFilePath")->set_text(root.path + "/apps/Veltra_Cloud");
    ASSERT_TRUE(wnd->StartInstall());
    run_install();
    ASSERT_TRUE(wnd->is_window());
    EXPECT_EQ(drive.control(id, "ProgressBar")->text, "安装未完成:无法创建快捷方式");
}

TEST_F(installer, closing_asks_first) {
    {
        side_thread side([&] {
            const int ask = drive.find_window("Msg_Wnd", {}, test_support::wait_limit_ms());
            with_window("Msg_Wnd", [](uikit::window& w) { compare_rendering(w, "installer_close_ask"); });
            // Declining keeps the window open, as checked right after the block.
            EXPECT_TRUE(drive.click(ask, "BtnNO"));
        });
        ASSERT_TRUE(drive.click(id, "SysCloseBtn"));
        uikit::run_until([&] { return side.done.load(); });
    }
    EXPECT_TRUE(wnd->is_window());
    {
        side_thread side([&] {
            EXPECT_TRUE(
                drive.click(drive.find_window("Msg_Wnd", {}, test_support::wait_limit_ms()), "BtnYES"));
        });
        ASSERT_TRUE(drive.click(id, "SysCloseBtn"));
        uikit::run_until([&] { return side.done.load(); });
    }
    uikit::run_until([&] { return !wnd->is_window(); });
    // A confirmed close ends with result 8, like a finished install, but writes no record.
    EXPECT_EQ(wnd->result(), 8);
    EXPECT_EQ(record("imagepath"), "<none>");
}

TEST_F(installer, as_root_refuses_a_folder_another_user_owns_or_can_write_before_anything_changes) {
    // Giving folders to kOtherUser needs chown, which only root can do here, so other users skip
    // the test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    const std::string other_user = "安装失败:所选文件夹或它的上级文件夹属于其他用户，请选择其他文件夹";
    const std::string others_write = "安装失败:其他用户可以修改所选文件夹或它的上级文件夹，请选择其他文件夹";
    // <case>/top/apps/Veltra_Cloud; `prepare` gets the three folders.
    struct folder_case {
        const char* what;
        std::function<void(const std::string& top, const std::string& apps, const std::string& folder)>
            prepare;
        std::string refusal;  // empty: it installs
    };
    // Each case changes one folder of case<i>/top/apps/Veltra_Cloud: the first three make another
    // user the owner at three levels, the next three let others write, and the last, a sticky apps
    // folder, is accepted.
    const std::vector<folder_case> cases = {
        {"the folder is the other user's",
         [](auto&, auto&, auto& folder) {
             ::mkdir(folder.c_str(), 0755);
             ::chown(folder.c_str(), kOtherUser, kOtherUser);
         },
         other_user},
        {"the folder above, where it is to be made, is the other user's",
         [](auto&, auto& apps, auto&) { ::chown(apps.c_str(), kOtherUser, kOtherUser); }, other_user},
        {"a folder further up is the other user's",
         [](auto& top, auto&, auto&) { ::chown(top.c_str(), kOtherUser, kOtherUser); }, other_user},
        {"everyone can write the folder",
         [](auto&, auto&, auto& folder) {
             ::mkdir(folder.c_str(), 0755);
             ::chmod(folder.c_str(), 0777);
         },
         others_write},
        {"everyone can write the folder, sticky or not",
         [](auto&, auto&, auto& folder) {
             ::mkdir(folder.c_str(), 0755);
             ::chmod(folder.c_str(), 01777);
         },
         others_write},
        {"the other user's group can write the folder above",
         [](auto&, auto& apps, auto&) {
             ::chown(apps.c_str(), 0, kOtherUser);
             ::chmod(apps.c_str(), 0775);
         },
         others_write},
        // As /tmp: others add their own entries there but cannot move root's.
        {"everyone can write a sticky folder above",
         [](auto&, auto& apps, auto&) { ::chmod(apps.c_str(), 01777); }, ""},
    };
    // An earlier install stays as it is while a folder is refused.
    const std::string old = root.path + "/old";
    ASSERT_TRUE(WriteProductMarker(old));
    write_file(old + "/Veltra_Cloud", "old client", 0755);
    ASSERT_TRUE(WriteInstallManifest(old, {"Veltra_Cloud"}));
    const std::string old_record = old + "/Veltra_Cloud:Veltra_Cloud_UnLoad";
    // Only the first refused case is compared with the stored rendering.
    bool rendered = false;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        // The record is reset every round so each case starts with it naming old.
        platform::registry_write_value(platform::registry_hive::local_machine, kKey, "imagepath", old_record);
        // Each case gets its own top folder, case0 to case6, so ownership and mode changes do not
        // carry over.
        const std::string top = root.path + "/case" + std::to_string(i), apps = top + "/apps",
                          folder = apps + "/Veltra_Cloud";
        ::mkdir(top.c_str(), 0755);
        ::mkdir(apps.c_str(), 0755);
        c.prepare(top, apps, folder);
        auto w = uikit::make_window<CSetupWnd>();
        ASSERT_TRUE(w->create(nullptr, "Orlo云盘-安装程序", uikit::style_minimize));
        const int wid = w->id();
        w->find_control("EditFilePath")->set_text(folder);
        ASSERT_TRUE(drive.click(wid, "BtnOnekeySetup"));
        // The accepted case must install fully: window closed, program in place and the record
        // moved to the new folder.
        if (c.refusal.empty()) {
            uikit::run_until(
                [&] { return !w->is_window() || !drive.control(wid, "ProgressBar")->text.empty(); });
            EXPECT_FALSE(w->is_window());
            EXPECT_TRUE(exists(folder + "/Veltra_Cloud"));
            EXPECT_EQ(record("imagepath"), folder + "/Veltra_Cloud:Veltra_Cloud_UnLoad");
            continue;
        }
        // At once, on the failure page, and nothing changed.
        EXPECT_TRUE(drive.control(wid, "Page2")->visible);
        EXPECT_EQ(drive.control(wid, "TextInstallTitle")->text, "安装失败");
        EXPECT_EQ(drive.control(wid, "TextInstallTip")->text, c.refusal);
        EXPECT_EQ(drive.control(wid, "ProgressBar")->text, c.refusal);
        EXPECT_EQ(w->install_state(), kInstallNotStarted);
        if (!rendered) {
            compare_rendering(*w, "installer_page2_refused");
            rendered = true;
        }
        // apps holds only what prepare made, the target folder in the cases that create it and
        // nothing otherwise, so the refused install created nothing.
        EXPECT_EQ(tree(apps),
                  exists(folder) ? std::vector<std::string>{"Veltra_Cloud/"} : std::vector<std::string>{});
        EXPECT_EQ(record("imagepath"), old_record);
        // The old install and the record naming it are left as they were, and no desktop entry
        // exists.
        EXPECT_EQ(tree(old), (std::vector<std::string>{".Veltra_Cloud.install", ".Veltra_Cloud.manifest",
                                                       "Veltra_Cloud"}));
        EXPECT_FALSE(exists(desktop() + "/Orlo云盘.desktop"));
    }
}
