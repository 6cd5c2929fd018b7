// The real client on the gtk host under an Xvfb of its own, with its data
// folder reached through a symbolic link the user made (/home -> /var/home,
// a linked ~/.local/share): against the local service it keeps the
// remembered login, a setting and a finished download over a restart, all in
// the folder the link leads to, and its log names nothing it could not open.
#include "client_harness.h"
#include "xvfb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

using namespace client_e2e;
namespace fs = std::filesystem;

namespace {

struct linked_home {
    const char* name;
    // The link's name in the home's root and the folder it leads to.
    const char* link;
    const char* target;
    // The environment the link is given in, and the data folder's place under
    // the link's target.
    const char* variable;
    const char* data_under_target;
};

const linked_home linked_homes[] = {
    {"xdg_data_home_linked", "linked_data", "data", "XDG_DATA_HOME", "/Orlo"},
    {"home_linked", "linked_home", "home", "HOME", "/.local/share/Orlo"},
};

void PrintTo(const linked_home& c, std::ostream* out) {
    *out << c.name;
}

class client_data_folder : public service_suite, public ::testing::WithParamInterface<linked_home> {};

// "设置" of the config menu; the settings dialog's id.
int open_settings(automation& ui, int main) {
    if (!ui.click(main, "btnConfig")) return 0;
    const int menu = ui.find_window("Menu");
    if (menu == 0 || !ui.click(menu, "menuConfig")) return 0;
    return ui.find_window("CloudClientConfig");
}

TEST_P(client_data_folder, a_linked_data_home_keeps_the_login_the_settings_and_the_finished_downloads) {
    const linked_home& c = GetParam();
    ASSERT_TRUE(svc->reseed_demo([](Json::Value& demo) {
        Json::Value file;
        file["name"] = "kept.bin";
        file["bytes"] = 5000;
        demo["tree"].append(file);
    }));
    std::string id;
    const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
    for (const Json::Value& item : tree["items"])
        if (item["name"].asString() == "kept.bin") id = item["resourceId"].asString();
    ASSERT_FALSE(id.empty());

    client_home home;
    const std::string target = home.root.path + "/" + c.target;
    const std::string data = target + c.data_under_target;
    // The seeded users have signed in here before: no first-run guide.
    fs::create_directories(data + "/10001");
    ::chmod(data.c_str(), 0700);
    ::chmod((data + "/10001").c_str(), 0700);
    fs::create_directory_symlink(target, home.root.path + "/" + c.link);
    const test_support::xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    std::map<std::string, std::string> env{
        {"DISPLAY", x.display()}, {"GDK_BACKEND", "x11"}, {"XDG_DATA_HOME", ""}};
    env[c.variable] = home.root.path + "/" + c.link;

    std::string downloads;
    {
        client_process client(home, svc->settings_file, env);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        ASSERT_TRUE(type_account(ui, login));
        ASSERT_TRUE(ui.click(login, "btnRememberPassword"));
        ASSERT_TRUE(ui.click(login, "btnLogin"));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        // The head image is kept in the user's folder where the link leads.
        EXPECT_TRUE(ui.wait(main, "headImage", "image", data + "/10001/icon.jpg"));
        ASSERT_TRUE(ui.wait(main, "fileList/" + id, "exists", true));
        ASSERT_TRUE(ui.click(main, "fileList/" + id + "/checkboxSelectItem"));
        ASSERT_TRUE(ui.click_async(main, "btnDownload"));
        // The download folder offered there (~/Downloads), kept as the default.
        const int dialog = ui.find_window("CloudClientSetSavePath");
        ASSERT_NE(dialog, 0);
        downloads = ui.text(dialog, "editPath");
        ASSERT_FALSE(downloads.empty());
        ASSERT_TRUE(ui.click(dialog, "btnDefaultPath"));
        ASSERT_TRUE(ui.click(dialog, "btnDownload"));
        ASSERT_TRUE(ui.window_gone(dialog));
        ASSERT_TRUE(ui.wait(main, "downloadFinishList/" + id, "exists", true));
        EXPECT_EQ(read_file(downloads + "/kept.bin"),
                  svc->service.control("GET", "/__control/content?user_id=10001&id=" + id, ""));
        ASSERT_TRUE(ui.close(main, 2));
        EXPECT_EQ(client.wait_exit(), 0);
    }

    client_process client(home, svc->settings_file, env);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    // The fields come back filled, and the remembered password signs in as it
    // is; one that was lost is typed again, so that the rest is still seen.
    const bool remembered = ui.text(login, "editUsername") == demo_account;
    EXPECT_TRUE(remembered) << "the login was not remembered";
    EXPECT_TRUE(ui.control(login, "btnRememberPassword")["selected"].asBool());
    if (!remembered) {
        ASSERT_TRUE(type_account(ui, login));
    }
    ASSERT_TRUE(ui.click(login, "btnLogin"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + id, "exists", true)) << "the finished row was lost";
    const int config = open_settings(ui, main);
    ASSERT_NE(config, 0);
    EXPECT_EQ(ui.text(config, "editPath"), downloads);
    EXPECT_TRUE(ui.control(config, "btnPathAsDefault")["selected"].asBool()) << "the setting was lost";
    ASSERT_TRUE(ui.click(config, "btnBaseCancel"));
    ASSERT_TRUE(ui.window_gone(config));
    ASSERT_TRUE(ui.close(main, 2));
    EXPECT_EQ(client.wait_exit(), 0);

    for (const char* kept :
         {"/Global/global_storage", "/10001/local_storage", "/10001/tasks_info", "/orlo.session"})
        EXPECT_TRUE(fs::is_regular_file(data + kept)) << kept;
    const std::string log = read_file(data + "/Log/Veltra_Cloud.log");
    EXPECT_NE(log.find("entry: Veltra_Cloud"), std::string::npos) << "no log in the data folder";
    bool failed = false;
    for (const char* failure : {"cannot open", "cannot be opened", "cannot create"})
        failed = failed || log.find(failure) != std::string::npos;
    EXPECT_FALSE(failed) << log;
}

INSTANTIATE_TEST_SUITE_P(links, client_data_folder, ::testing::ValuesIn(linked_homes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
