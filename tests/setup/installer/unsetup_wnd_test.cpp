// The uninstaller window and worker, run in-process on the headless kit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "platform/folders.h"
#include "platform/registry.h"
#include "setup/setup_common.h"
#include "setup_fixture.h"
#include "uikit/app.h"
#include "unsetup_wnd.h"

using namespace setup_test;

namespace {

const char* const kKey = "SOFTWARE\\Veltra_Cloud";

class uninstaller : public setup_machine {
protected:
    void SetUp() override {
        setup_machine::SetUp();
        set_setup_skin(uikit::folder_skin_source(uninstaller_skins()));
        folder = root.path + "/apps/Veltra_Cloud";
        // An install as the installer leaves it, with this program standing in
        // for the uninstaller (it keeps itself).
        own_name = platform::program_path().substr(platform::program_path().rfind('/') + 1);
        install_product();
    }
    void install_product() {
        // The installer writes the manifest before the files.
        ASSERT_TRUE(WriteProductMarker(folder));
        ASSERT_TRUE(
            WriteInstallManifest(folder, {"Veltra_Cloud", own_name, "Skins/LoginWnd.xml", "Dump/**"}));
        write_file(folder + "/Veltra_Cloud", "client", 0755);
        write_file(folder + "/" + own_name, "uninstaller", 0755);
        ::mkdir((folder + "/Skins").c_str(), 0755);
        write_file(folder + "/Skins/LoginWnd.xml", "<Window/>");
        ::mkdir((folder + "/Dump").c_str(), 0755);
        write_file(folder + "/Dump/Orlo_2026_12_14_10_00_00.dmp", "a crash");
        ASSERT_TRUE(WriteDesktopShortcut(desktop() + "/Orlo云盘.desktop", "Orlo云盘",
                                         folder + "/Veltra_Cloud", folder));
        ASSERT_TRUE(
            WriteDesktopShortcut(menu_folder() + "/卸载.desktop", "卸载", folder + "/" + own_name, folder));
        ASSERT_TRUE(WriteProductMarker(data_home() + "/Orlo"));  // any content of the client's data folder
        set_record(folder + "/Veltra_Cloud:" + own_name);
        platform::registry_write_value(install_record_hive(), kKey, "channel", "pc");
    }
    void set_record(const std::string& value) {
        platform::registry_write_value(install_record_hive(), kKey, "imagepath", value);
    }
    std::string record(const char* name) {
        return platform::registry_read_value(install_record_hive(), kKey, name).value_or("<none>");
    }
    // Shows the window, answers "卸载" and waits for the worker's page.
    // render: every page, or only the page the worker's result shows.
    int uninstall(bool render = false, bool render_result = false) {
        auto wnd = uikit::make_window<CUnSetupWnd>();
        wnd->delete_self_on_close = false;
        EXPECT_TRUE(wnd->create(nullptr, "卸载", uikit::style_minimize));
        const int id = wnd->id();
        if (render) compare_rendering(*wnd, "uninstaller_page1");
        EXPECT_TRUE(drive.click(id, "BtnYES"));
        EXPECT_FALSE(drive.control(id, "SysCloseBtn")->visible);
        if (render) {
            uikit::run_until([&] { return drive.control(id, "ProgressBar")->value >= 40; });
            compare_rendering(*wnd, "uninstaller_page2_progress");
        }
        uikit::run_until([&] { return drive.control(id, "SysCloseBtn")->visible; });
        const int state = wnd->uninstall_state();
        if (render || render_result)
            compare_rendering(
                *wnd, state == kUninstallDone ? "uninstaller_page3_done" : "uninstaller_page4_failed");
        // Both result pages name their button "BtnOk1"; lookups find the done page's.
        EXPECT_TRUE(drive.click(id, state == kUninstallDone ? "BtnOk1" : "SysCloseBtn"));
        uikit::run_until([&] { return !wnd->is_window(); });
        return state;
    }

    std::string folder, own_name;
};

}  // namespace

TEST_F(uninstaller, removes_what_the_install_left_and_keeps_itself_until_the_delayed_removal) {
    // Its progress lines are for the log; the terminal it runs from stays clean.
    testing::internal::CaptureStdout();
    EXPECT_EQ(uninstall(true), kUninstallDone);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tree(folder),
              (std::vector<std::string>{".Veltra_Cloud.install", ".Veltra_Cloud.manifest", own_name}));
    EXPECT_FALSE(exists(desktop() + "/Orlo云盘.desktop"));
    EXPECT_FALSE(exists(menu_folder()));
    EXPECT_FALSE(exists(data_home() + "/Orlo"));
    // Only the install's place goes; the key keeps the channel the client reads.
    EXPECT_EQ(record("imagepath"), "<none>");
    EXPECT_EQ(record("channel"), "pc");
    EXPECT_EQ(InstallDir(), folder);

    // The detached removal takes the folder with the uninstaller in it.
    EXPECT_EQ(RunDelayedRemoval(0, folder), 0);
    EXPECT_FALSE(exists(folder));
    // A second run finds no install and removes nothing.
    EXPECT_EQ(uninstall(), kUninstallDone);
    EXPECT_EQ(InstallDir(), "");
}

TEST_F(uninstaller, the_users_own_files_in_the_install_folder_stay_and_the_last_page_says_so) {
    write_file(folder + "/notes.txt", "mine");
    ::mkdir((folder + "/photos").c_str(), 0755);
    write_file(folder + "/photos/a.jpg", "jpeg");
    ::mkdir((folder + "/Skins/custom").c_str(), 0755);  // the user's, inside a folder of ours
    write_file(folder + "/Skins/custom/theme.xml", "<Window/>");

    auto wnd = uikit::make_window<CUnSetupWnd>();
    wnd->delete_self_on_close = false;
    ASSERT_TRUE(wnd->create(nullptr, "卸载", uikit::style_minimize));
    const int id = wnd->id();
    EXPECT_FALSE(drive.control(id, "TextFolderKept")->visible);
    ASSERT_TRUE(drive.click(id, "BtnYES"));
    uikit::run_until([&] { return drive.control(id, "SysCloseBtn")->visible; });
    EXPECT_EQ(wnd->uninstall_state(), kUninstallDone);
    EXPECT_TRUE(drive.control(id, "TextFolderKept")->visible);
    // Each entry of someone else's by name: inside a folder of ours the file,
    // a folder of theirs whole.
    EXPECT_EQ(drive.control(id, "TextFolderKept")->text,
              "以下不属于Orlo云盘的文件已保留在" + folder + "中：Skins/custom/、notes.txt、photos/");
    EXPECT_EQ(KeptFilesText("/f", {"a", "b", "c", "d", "e", "f", "g"}),
              "以下不属于Orlo云盘的文件已保留在/f中：a、b、c、d、e、f 等7项");
    // The picture shows a fixed folder, not this run's temporary one.
    wnd->find_control("TextFolderKept")
        ->set_text(KeptFilesText("/home/user/Sync/Veltra_Cloud",
                                 {"Data/thesis.docx", "Skins/custom/", "notes.txt", "photos/"}));
    compare_rendering(*wnd, "uninstaller_page3_folder_kept");
    ASSERT_TRUE(drive.click(id, "BtnOk1"));
    uikit::run_until([&] { return !wnd->is_window(); });

    EXPECT_EQ(tree(folder), (std::vector<std::string>{".Veltra_Cloud.install", ".Veltra_Cloud.manifest",
                                                      "Skins/", "Skins/custom/", "Skins/custom/theme.xml",
                                                      "notes.txt", "photos/", "photos/a.jpg", own_name}));
    // The delayed removal takes the rest of ours and leaves the folder to its owner.
    EXPECT_EQ(RunDelayedRemoval(0, folder), 0);
    EXPECT_EQ(tree(folder), (std::vector<std::string>{"Skins/", "Skins/custom/", "Skins/custom/theme.xml",
                                                      "notes.txt", "photos/", "photos/a.jpg"}));
}

TEST_F(uninstaller, a_forged_manifest_reaches_nothing_outside_the_folder) {
    const std::string outside = root.path + "/outside";
    ::mkdir(outside.c_str(), 0755);
    write_file(outside + "/keep.txt", "keep");
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/link").c_str()), 0);
    write_file(
        folder + "/" + kInstallManifestFile,
        "Veltra_Cloud\n../outside/keep.txt\n/etc/hostname\nlink/keep.txt\nlink/**\n" + own_name + "\n");
    EXPECT_EQ(uninstall(), kUninstallDone);
    EXPECT_EQ(read_file(outside + "/keep.txt"), "keep");
    EXPECT_TRUE(exists("/etc/hostname"));
    EXPECT_FALSE(exists(folder + "/Veltra_Cloud"));
    EXPECT_FALSE(exists(folder + "/link"));  // the link itself was listed; what it points to stays
}

TEST_F(uninstaller, answering_no_removes_nothing) {
    auto wnd = uikit::make_window<CUnSetupWnd>();
    ASSERT_TRUE(wnd->create(nullptr, "卸载", uikit::style_minimize));
    ASSERT_TRUE(drive.click(wnd->id(), "BtnNO"));
    uikit::run_until([&] { return !wnd->is_window(); });
    wnd.reset();  // no worker ran: no removal is started either
    EXPECT_TRUE(exists(folder + "/Veltra_Cloud"));
    EXPECT_EQ(record("imagepath"), folder + "/Veltra_Cloud:" + own_name);
}

TEST_F(uninstaller, hostile_or_stale_records_delete_nothing_and_report_failure) {
    write_file(home() + "/Veltra_Cloud", "not ours", 0755);
    ::mkdir((root.path + "/unmarked").c_str(), 0755);
    write_file(root.path + "/unmarked/Veltra_Cloud", "someone else's", 0755);
    write_file(root.path + "/unmarked/keep.txt", "keep");
    bool first = true;
    for (const std::string& value :
         {home() + "/Veltra_Cloud:x", root.path + "/unmarked/Veltra_Cloud:x", std::string("/bin:sh")}) {
        set_record(value);
        const auto home_before = tree(home());
        EXPECT_EQ(uninstall(false, first), kUninstallFailed) << value;
        first = false;
        EXPECT_EQ(tree(home()), home_before) << value;
        EXPECT_TRUE(exists(root.path + "/unmarked/keep.txt"));
        EXPECT_EQ(record("imagepath"), value);
        EXPECT_EQ(InstallDir(), "");  // so no delayed removal either
    }
    EXPECT_TRUE(exists("/bin/sh"));
    // The removal itself checks again: no marker, or a home folder, stays.
    EXPECT_EQ(RunDelayedRemoval(0, root.path + "/unmarked"), 1);
    WriteProductMarker(home());
    EXPECT_EQ(RunDelayedRemoval(0, home()), 1);
    EXPECT_EQ(RunDelayedRemoval(0, "/"), 1);
    EXPECT_TRUE(exists(home() + "/Veltra_Cloud"));
}

TEST_F(uninstaller, a_file_that_cannot_go_makes_it_report_failure) {
    // A folder inside the install that refuses deletion of its entries even to root.
    const std::string stuck = folder + "/stuck";
    ::mkdir(stuck.c_str(), 0755);
    write_file(stuck + "/f", "x");
    ASSERT_TRUE(WriteInstallManifest(folder, {"Veltra_Cloud", own_name, "stuck/f"}));
    // An immutable attribute needs privileges some sandboxes lack; a mount point
    // is not possible either, so a busy entry stands in: a folder made the
    // working folder of nobody cannot be simulated portably. Use a read-only bind
    // instead when available, else skip.
    if (::system(("chattr +i " + stuck + " 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr";
    EXPECT_EQ(uninstall(), kUninstallFailed);
    ::system(("chattr -i " + stuck).c_str());
    EXPECT_FALSE(exists(folder + "/Veltra_Cloud"));  // the others still went
}

TEST_F(uninstaller, a_failed_uninstall_keeps_the_record_the_shortcuts_and_the_uninstaller) {
    struct failing {
        const char* what;
        bool needs_root;
        bool removes_nothing;
        std::function<void()> prepare;
    };
    const std::string forged_text = "photos/\n";
    const std::vector<failing> cases = {
        // After an install into a folder another user can write, that user
        // replaces the manifest; it is no one's word on what goes.
        {"another user replaced the manifest", true, true,
         [&] {
             ::chmod(folder.c_str(), 0777);
             // Opened here: the user cannot search the test's own folders above it.
             setup_fd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
             ASSERT_TRUE(at);
             const int dir = at.get();
             const char* text = forged_text.c_str();
             const std::size_t size = forged_text.size();
             const pid_t pid = start_as(kOtherUser, kOtherUser, {}, [=] {
                 const int fd = ::openat(dir, "forged", O_WRONLY | O_CREAT | O_EXCL, 0644);
                 if (fd < 0 || ::write(fd, text, size) != static_cast<ssize_t>(size) || ::close(fd) != 0)
                     return 1;
                 return ::renameat(dir, "forged", dir, kInstallManifestFile) == 0 ? 0 : 2;
             });
             ASSERT_EQ(wait_child(pid), 0);
         }},
        // Nothing the record names goes: that is no uninstall either.
        {"the manifest names none of the record's programs", false, false,
         [&] {
             ASSERT_TRUE(WriteInstallManifest(folder, {"Skins/LoginWnd.xml", own_name}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) continue;  // another user's file needs root to make
        ForceDeleteDirectory(folder);
        install_product();
        c.prepare();
        const std::string recorded = record("imagepath");
        const std::string desktop_entry = read_file(desktop() + "/Orlo云盘.desktop");
        const auto menu = tree(menu_folder());
        const auto files = tree(folder);
        // Run twice: the second finds the same install and fails the same way.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            EXPECT_EQ(uninstall(), kUninstallFailed);
            EXPECT_EQ(record("imagepath"), recorded);
            EXPECT_EQ(record("channel"), "pc");
            EXPECT_EQ(read_file(desktop() + "/Orlo云盘.desktop"), desktop_entry);
            EXPECT_EQ(tree(menu_folder()), menu);
            EXPECT_TRUE(exists(folder + "/Veltra_Cloud"));
            EXPECT_TRUE(exists(folder + "/" + own_name));
            if (c.removes_nothing) {
                EXPECT_EQ(tree(folder), files);
            }
            EXPECT_TRUE(exists(data_home() + "/Orlo"));
            EXPECT_EQ(InstallDir(), "");  // so the uninstaller stays for another run
        }
    }
}

// The failure page's line says what stopped it; the worker puts the reason for
// an install that is not this user's to remove (shown by setup_e2e_tests).
TEST_F(uninstaller, the_failure_page_has_room_for_the_reason) {
    write_file(home() + "/Veltra_Cloud", "not ours", 0755);
    set_record(home() + "/Veltra_Cloud:x");  // fails: not the product's folder
    auto wnd = uikit::make_window<CUnSetupWnd>();
    wnd->delete_self_on_close = false;
    ASSERT_TRUE(wnd->create(nullptr, "卸载", uikit::style_minimize));
    const int id = wnd->id();
    ASSERT_TRUE(drive.click(id, "BtnYES"));
    uikit::run_until([&] { return drive.control(id, "SysCloseBtn")->visible; });
    ASSERT_EQ(wnd->uninstall_state(), kUninstallFailed);
    EXPECT_EQ(drive.control(id, "TextUninstallFailed")->text,
              "部分文件未能删除，请关闭正在运行的客户端后重试");
    wnd->find_control("TextUninstallFailed")->set_text(kTextNeedsAdministrator);
    compare_rendering(*wnd, "uninstaller_page4_needs_rights");
    ASSERT_TRUE(drive.click(id, "SysCloseBtn"));
    uikit::run_until([&] { return !wnd->is_window(); });
}
