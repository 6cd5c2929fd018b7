// The real client's popups and dialogs against the local service, driven
// through the automation socket on the headless host: the first-run guide,
// the picture preview, the settings, the finish notice, the sort popup, the
// account card, and the move and restore pickers and the properties opened
// from the rows' menus.
#include "client_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace client_e2e;

namespace {

// Adds helpers that build raw socket requests for commands the harness has no method for
// ("picture", "key" with modifiers, "pick", "rows"). It also defines its own static sign_in, which
// hides the base class's sign_in within these tests. Each helper turns a failed call into false or
// an empty result, because a failed call replies {"ok": false}.
class client_dialogs : public service_suite {
protected:
    // Asks the preview's "gifImagePanel" for its state. The tests read "file", "rotation" and
    // "placement" from the reply. When the call fails, "file" reads as an empty string, so
    // shows_picture keeps waiting instead of matching.
    static Json::Value picture(automation& ui, int w) {
        Json::Value r;
        r["cmd"] = "picture";
        r["window"] = w;
        r["name"] = "gifImagePanel";
        return ui.call(r);
    }
    // Unlike automation::key, this sends a "modifiers" array. It defaults to an empty array, so
    // the request always carries the field, even when it is empty.
    static bool press(automation& ui, int w, const std::string& name, const std::string& key,
                      const Json::Value& modifiers = Json::Value(Json::arrayValue)) {
        Json::Value r;
        r["cmd"] = "key";
        r["window"] = w;
        r["name"] = name;
        r["key"] = key;
        r["modifiers"] = modifiers;
        return ui.call(r)["ok"].asBool();
    }
    // Picks the combo's entry by index, not by text. The settings test picks index 3 for the
    // upload count and, after a restart, reads " 3" back from the combo, with its leading space.
    static bool pick(automation& ui, int w, const std::string& combo, int index) {
        Json::Value r;
        r["cmd"] = "pick";
        r["window"] = w;
        r["name"] = combo;
        r["index"] = index;
        return ui.call(r)["ok"].asBool();
    }
    // Answers the open folder chooser with the folder.
    static bool answer_chooser(automation& ui, const std::string& folder) {
        // First waits, inside the program, for a chooser to open; the call gets its 10000 ms plus
        // the tests' wait limit. Only then does it answer with a single path. Unlike
        // automation::answer_chooser, this checks no title. If no chooser opened, it returns false
        // without sending an answer.
        Json::Value wait;
        wait["cmd"] = "chooser";
        wait["timeout_ms"] = 10000;
        if (!ui.call(wait)["ok"].asBool()) return false;
        Json::Value r;
        r["cmd"] = "answer_chooser";
        r["paths"].append(folder);
        return ui.call(r)["ok"].asBool();
    }
    // The main window after the demo user signed in; the account name may
    // be kept from an earlier sign-in.
    static int sign_in(automation& ui) {
        // Each step returns 0 when it fails, so a caller checks only the final id.
        const int login = ui.find_window("CloudClientLoginWnd");
        if (login == 0) return 0;
        // Types the account only when the field does not already read "demo". A home that signed
        // in before may keep the name, while a first sign-in finds the field empty.
        if (ui.text(login, "editUsername") != "demo" && !ui.type(login, "editUsername", "demo")) return 0;
        // The password is typed every time, because this helper never relies on a remembered
        // password.
        if (!ui.type(login, "editPassword", "demo1234") || !ui.click(login, "btnLogin")) return 0;
        return ui.find_window("CloudClientMainFrame");
    }
    // "设置" of the config menu; the settings dialog's id.
    static int open_settings(automation& ui, int main) {
        // Three steps in order: the config button, then the "Menu" popup it opens, then its
        // "menuConfig" item. The first step that fails gives 0, so the caller never gets the id of
        // a window that was not asked for.
        if (!ui.click(main, "btnConfig")) return 0;
        const int menu = ui.find_window("Menu");
        if (menu == 0 || !ui.click(menu, "menuConfig")) return 0;
        return ui.find_window("CloudClientConfig");
    }
    // Returns the reply's "rows" one value per row, with "name" as the row's control name. A
    // failed call has no "rows", and iterating that null value yields nothing, so the result is
    // empty rather than an error.
    static std::vector<Json::Value> rows(automation& ui, int w, const std::string& list) {
        Json::Value r;
        r["cmd"] = "rows";
        r["window"] = w;
        r["name"] = list;
        std::vector<Json::Value> out;
        const Json::Value reply = ui.call(r);
        for (const Json::Value& row : reply["rows"]) out.push_back(row);
        return out;
    }
    static bool shows_picture(automation& ui, int w, const std::string& file) {
        // Retried through eventually, because the preview loads the picture from the service after
        // the double click returns.
        return eventually([&] { return picture(ui, w)["file"].asString() == file; });
    }
};

TEST_F(client_dialogs, the_first_sign_in_here_shows_the_guide_before_the_main_window) {
    // first_run leaves the user's folders out, so the client treats this as the first sign-in here
    // and runs the guide.
    client_home home(true);
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    // press_sign_in returns the login window's id, not the main window's, so the guide and the
    // main window are looked up separately.
    ASSERT_NE(press_sign_in(ui), 0);
    const int guide = ui.find_window("CloudClientGuideWindow");
    ASSERT_NE(guide, 0);
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    Json::Value request;
    request["cmd"] = "windows";
    const Json::Value windows = ui.call(request);
    // Checks only the main window's entry in the "windows" list. The frame exists while the guide
    // is open, but it must not show yet.
    for (const auto& w : windows["windows"]) {
        if (w["id"].asInt() != main) continue;
        EXPECT_FALSE(w["visible"].asBool()) << "hidden behind the guide";
    }
    // The guide's pages are stepped through in order. After the third, the last mask page must be
    // showing before the final button closes the guide.
    for (const char* button : {"btnNextA", "btnNextB", "btnNextC"}) ASSERT_TRUE(ui.click(guide, button));
    EXPECT_TRUE(ui.visible(guide, "layoutGuideMask_D"));
    ASSERT_TRUE(ui.click(guide, "btnNextFinal"));
    ASSERT_TRUE(ui.window_gone(guide));
    EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
    // A result of 1 closes the main window but keeps the program running; the login window comes
    // back for the second press_sign_in. Later tests close with 2, after which wait_exit expects
    // 0.
    ASSERT_TRUE(ui.close(main, 1));
    ASSERT_TRUE(ui.window_gone(main));

    // The second sign-in finds the user's folder: no guide.
    ASSERT_NE(press_sign_in(ui), 0);
    const int again = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(again, 0);
    EXPECT_TRUE(ui.wait(again, "nicknameText", "text", "演示用户"));
    // The guide runs before the window shows and keeps it hidden while it is open.
    ASSERT_TRUE(eventually([&] {
        return ui.window_entry(again)["visible"].asBool() || ui.find_window("CloudClientGuideWindow", 0) != 0;
    }));
    EXPECT_EQ(ui.find_window("CloudClientGuideWindow", 0), 0);
    ASSERT_TRUE(ui.close(again, 2));
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(client_dialogs,
       pictures_of_the_list_open_in_the_preview_and_a_late_reply_never_replaces_the_shown_one) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    ASSERT_NE(press_sign_in(ui), 0);
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    const std::string folder = id_named("图片");
    const std::string sunrise = id_named("sunrise.jpg"), lake = id_named("lake.png"),
                      forest = id_named("forest.jpg");
    // A late first page of the root can rebuild its rows under the click.
    ASSERT_TRUE(eventually([&] { return ui.click(main, "fileList/" + folder + "/btnFileName"); }));
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, sunrise) && has_row(ui, main, forest); }));

    // The preview caches each picture as <resourceId><extension> under the user's Cache/Big folder
    // inside the data folder. The checks below use these paths both for what is shown and for what
    // was fetched.
    const std::string cache = home.data() + "/Orlo/10001/Cache/Big/";
    ASSERT_TRUE(ui.double_click(main, "fileList/" + sunrise));
    const int preview = ui.find_window("CloudClientPreviewWindow");
    ASSERT_NE(preview, 0);
    ASSERT_TRUE(shows_picture(ui, preview, cache + sunrise + ".jpg"));
    EXPECT_TRUE(std::filesystem::exists(cache + sunrise + ".jpg"));

    // Turned and zoomed from the toolbar.
    ASSERT_TRUE(ui.click(preview, "btnRotation"));
    // After one press of the button, the panel reports rotation 3.
    EXPECT_EQ(picture(ui, preview)["rotation"].asInt(), 3);
    // Only a change is checked: the zoom must move the placement away from the one before it.
    const Json::Value before = picture(ui, preview)["placement"];
    ASSERT_TRUE(ui.click(preview, "btnAmplify"));
    EXPECT_NE(picture(ui, preview)["placement"], before);

    // The view address of the lake comes late; the user has stepped on to
    // the forest meanwhile, which stays shown.
    Json::Value fault;
    fault["path"] = "/fs/img/view/url";
    fault["delay_ms"] = 3000;
    svc->control("/__control/faults", fault);
    // Remembers the newest request logged so far. The poll below then counts only the two
    // view-address requests these double clicks cause.
    const std::string asked_since = svc->control_get("/__control/requests")["last"].asString();
    ASSERT_TRUE(ui.double_click(main, "fileList/" + lake));
    ASSERT_TRUE(ui.double_click(main, "fileList/" + forest));
    ASSERT_TRUE(shows_picture(ui, preview, cache + forest + ".jpg"));
    // Both addresses, the late one included, have been answered.
    ASSERT_TRUE(eventually([&] {
        const Json::Value asked =
            svc->control_get("/__control/requests?path=/fs/img/view/url&since=" + asked_since)["requests"];
        int answered = 0;
        for (const Json::Value& request : asked) answered += request.isMember("reply_code") ? 1 : 0;
        return answered == 2;
    }));
    EXPECT_EQ(picture(ui, preview)["file"].asString(), cache + forest + ".jpg");
    // The lake's file must not appear in the cache. The client dropped the late address instead of
    // fetching it.
    EXPECT_FALSE(std::filesystem::exists(cache + lake + ".png")) << "the late address is not fetched";

    // Opened again, the lake comes at once from a new address.
    ASSERT_TRUE(ui.double_click(main, "fileList/" + lake));
    ASSERT_TRUE(shows_picture(ui, preview, cache + lake + ".png"));

    // "下载" hands the picture to the main window, which asks for a folder
    // first; the file that comes is the service's.
    ASSERT_TRUE(ui.click(preview, "btnDownload"));
    const int folder_dialog = ui.find_window("CloudClientSetSavePath");
    ASSERT_NE(folder_dialog, 0);
    // A folder with a non-ASCII name, created beforehand, so that the chooser's answer and the
    // editPath text must carry it unchanged.
    const std::string downloads = home.root.path + "/图片下载";
    std::filesystem::create_directories(downloads);
    ASSERT_TRUE(ui.click(folder_dialog, "btnBrowse"));
    ASSERT_TRUE(answer_chooser(ui, downloads));
    EXPECT_TRUE(ui.wait(folder_dialog, "editPath", "text", downloads));
    ASSERT_TRUE(ui.click(folder_dialog, "btnDownload"));
    ASSERT_TRUE(ui.window_gone(folder_dialog));
    // The service's stored bytes for the item, looked up by passport. The download must equal
    // these bytes exactly, not just exist.
    const std::string stored = svc->service.control("GET", "/__control/content?passport=demo&id=" + lake);
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(eventually([&] { return read_file(downloads + "/lake.png") == stored; }));
    EXPECT_TRUE(ui.wait(main, "downloadFinishList/" + lake, "exists", true));
    ASSERT_TRUE(ui.close(main, 2));
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(client_dialogs, every_setting_changed_in_the_dialog_holds_after_a_restart_and_takes_effect) {
    // Two files that take seconds each at the membership's speed.
    ASSERT_TRUE(svc->reseed_demo([](Json::Value& demo) {
        for (const char* name : {"slow1.bin", "slow2.bin"}) {
            Json::Value file;
            file["name"] = name;
            file["bytes"] = 300000;
            demo["tree"].append(file);
        }
        demo["privilege"]["maxDownloadSpeed"] = 100;
        demo["privilege"]["maxDownloadTaskCount"] = 20;
    }));
    client_home home;
    const std::string downloads = home.root.path + "/downloads";
    std::filesystem::create_directories(downloads);
    const std::string autostart = home.root.path + "/config/autostart/Orlo.desktop";
    // Canonical, because the autostart entry is matched against the exact resolved program path.
    const std::string program = std::filesystem::canonical(program_path()).string();
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int main = sign_in(ui);
        ASSERT_NE(main, 0);
        const int config = open_settings(ui, main);
        ASSERT_NE(config, 0);
        // Apply starts disabled; only a change enables it. The second run checks that it is
        // disabled again after loading the saved values.
        EXPECT_FALSE(ui.control(config, "btnBaseApply")["enabled"].asBool());
        ASSERT_TRUE(ui.click(config, "btnBrowse"));
        ASSERT_TRUE(answer_chooser(ui, downloads));
        EXPECT_TRUE(ui.wait(config, "editPath", "text", downloads));
        // Each check starts off in a new home. One click turns it on, which the second run expects
        // to find selected.
        for (const char* check : {"btnPathAsDefault", "btnFinishTip", "btnRunStartup"})
            ASSERT_TRUE(ui.click(config, check)) << check;
        // Switches to the transmission page, whose own OK button saves it.
        ASSERT_TRUE(ui.click(config, "optionTransmission"));
        ASSERT_TRUE(pick(ui, config, "comboUploadTaskCount", 3));
        ASSERT_TRUE(pick(ui, config, "comboDownloadTaskCount", 1));
        ASSERT_TRUE(ui.click(config, "btnUploadLimit"));
        // Three backspaces are enough to clear a three-character value, such as the 128 the
        // download edit keeps.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(press(ui, config, "editUploadLimit", "backspace"));
        ASSERT_TRUE(ui.type(config, "editUploadLimit", "256"));
        // The download limit keeps the edit's 128.
        ASSERT_TRUE(ui.click(config, "btnDownloadLimit"));
        EXPECT_TRUE(ui.control(config, "btnTransmissionApply")["enabled"].asBool());
        // The OK button saves the settings and closes the dialog. The autostart file is checked
        // right after, while the program still runs.
        ASSERT_TRUE(ui.click(config, "btnTransmissionOK"));
        ASSERT_TRUE(ui.window_gone(config));
        // The file must hold an Exec line with the quoted canonical path, followed directly by a
        // newline.
        EXPECT_EQ(read_file(autostart).find("Exec=\"" + program + "\"\n") != std::string::npos, true)
            << read_file(autostart);
        ASSERT_TRUE(ui.close(main, 2));
        EXPECT_EQ(client.wait_exit(), 0);
    }

    const std::string opened = home.root.path + "/opened.txt";
    // The main window shows while the start of the work still waits on the
    // service; the settings are in force from the first moment all the same.
    Json::Value slow;
    slow["path"] = "/user/hideInfo";
    slow["delay_ms"] = 3000;
    slow["times"] = 2;
    ASSERT_TRUE(svc->control("/__control/faults", slow)["ok"].asBool());
    // The opener writes each path the client asks to open as one line in opened.txt; the finish
    // notice's "查看" is checked against it.
    client_process client(home, svc->settings_file, recording_opener(home, opened));
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    int config = open_settings(ui, main);
    ASSERT_NE(config, 0);
    EXPECT_EQ(ui.text(config, "editPath"), downloads);
    for (const char* check : {"btnPathAsDefault", "btnFinishTip", "btnRunStartup"})
        EXPECT_TRUE(ui.control(config, check)["selected"].asBool()) << check;
    EXPECT_EQ(ui.text(config, "comboUploadTaskCount"), " 3");
    EXPECT_EQ(ui.text(config, "comboDownloadTaskCount"), " 1");
    // For each direction: limited is selected, unlimited is not, the edit is enabled and holds the
    // value. Upload should hold the typed 256 and download the kept 128.
    for (const auto& [limit, no_limit, edit, value] :
         {std::tuple{"btnUploadLimit", "btnUploadNoLimit", "editUploadLimit", "256"},
          std::tuple{"btnDownloadLimit", "btnDownloadNoLimit", "editDownloadLimit", "128"}}) {
        EXPECT_TRUE(ui.control(config, limit)["selected"].asBool()) << limit;
        EXPECT_FALSE(ui.control(config, no_limit)["selected"].asBool()) << no_limit;
        EXPECT_TRUE(ui.control(config, edit)["enabled"].asBool()) << edit;
        EXPECT_EQ(ui.text(config, edit), value) << edit;
    }
    // Nothing has changed since the dialog loaded, so Apply stays disabled and Cancel discards
    // nothing.
    EXPECT_FALSE(ui.control(config, "btnBaseApply")["enabled"].asBool());
    ASSERT_TRUE(ui.click(config, "btnBaseCancel"));
    ASSERT_TRUE(ui.window_gone(config));

    // Both files start at once into the default folder, without asking; the
    // count of one lets them run one after the other (each answer is late).
    svc->service.control("DELETE", "/__control/faults", "");
    // Every request under "/dl/" waits 1500 ms, with no limit on how many times (-1), until the
    // faults are cleared after the downloads. The delay keeps one task visibly waiting behind the
    // other.
    Json::Value late;
    late["path"] = "/dl/";
    late["prefix"] = true;
    late["delay_ms"] = 1500;
    late["times"] = -1;
    ASSERT_TRUE(svc->control("/__control/faults", late)["ok"].asBool());
    const std::string slow1 = id_named("slow1.bin"), slow2 = id_named("slow2.bin");
    // A refresh of the root rebuilds its rows and drops the selection: select
    // until both rows stay selected.
    const auto select_both = [&] {
        if (!has_row(ui, main, slow1) || !has_row(ui, main, slow2)) return false;
        Json::Value select;
        select["cmd"] = "select";
        select["window"] = main;
        select["name"] = "fileList";
        select["row"] = slow1;
        if (!ui.call(select)["ok"].asBool()) return false;
        select["row"] = slow2;
        select["modifiers"].append("ctrl");
        return ui.call(select)["ok"].asBool() && ui.text(main, "totalItemText").rfind("已选择2项", 0) == 0;
    };
    ASSERT_TRUE(eventually(select_both));
    // A plain click, not click_async. With the default path set there is no dialog, so the reply
    // comes only after the download has started; the next line checks that no save-path dialog
    // opened.
    ASSERT_TRUE(ui.click(main, "btnDownload"));
    // The click would have run the dialog before its answer came.
    EXPECT_EQ(ui.find_window("CloudClientSetSavePath", 0), 0);
    // Each poll counts the listed tasks and those whose task_status is "active". most_active keeps
    // the highest count seen, and one_waited records a poll with one of two running. The poll ends
    // when both files exist and the list is empty.
    int most_active = 0;
    bool one_waited = false;
    ASSERT_TRUE(eventually([&] {
        int active = 0, listed = 0;
        for (const Json::Value& row : rows(ui, main, "downloadingList")) {
            ++listed;
            const std::string status =
                ui.control(main, "downloadingList/" + row["name"].asString())["attributes"]["task_status"]
                    .asString();
            if (status == "active") ++active;
        }
        most_active = std::max(most_active, active);
        if (active == 1 && listed == 2) one_waited = true;
        return std::filesystem::exists(downloads + "/slow1.bin") &&
               std::filesystem::exists(downloads + "/slow2.bin") && listed == 0;
    }));
    // The count of one picked in the dialog: never two tasks at once.
    EXPECT_EQ(most_active, 1);
    EXPECT_TRUE(one_waited);
    svc->service.control("DELETE", "/__control/faults", "");

    // The notice says so above the taskbar; "查看" opens the folder.
    const int notice = ui.find_window("CloudClientFinishTipWnd");
    ASSERT_NE(notice, 0);
    EXPECT_TRUE(ui.wait(notice, "textFinishTip", "text", "下载完成!"));
    ASSERT_TRUE(eventually([&] { return ui.window_entry(notice)["visible"].asBool(); }))
        << ui.window_entry(notice);
    // At the right edge, just above the taskbar.
    Json::Value screen_request;
    screen_request["cmd"] = "screen";
    const Json::Value screen = ui.call(screen_request);
    const Json::Value at = ui.window_entry(notice);
    EXPECT_EQ(at["x"].asInt() + at["width"].asInt(), screen["screen"][2].asInt()) << screen << at;
    EXPECT_EQ(at["y"].asInt() + at["height"].asInt(), screen["taskbar_rect"][1].asInt()) << screen << at;
    ASSERT_TRUE(ui.click(notice, "btnOpen"));
    // The opener wrote exactly one line, the downloads folder, so nothing else was opened.
    EXPECT_TRUE(eventually([&] { return read_file(opened) == downloads + "\n"; })) << read_file(opened);

    // Unchecked, the autostart entry goes.
    config = open_settings(ui, main);
    ASSERT_NE(config, 0);
    ASSERT_TRUE(ui.click(config, "btnRunStartup"));
    ASSERT_TRUE(ui.click(config, "btnBaseOK"));
    ASSERT_TRUE(ui.window_gone(config));
    EXPECT_FALSE(std::filesystem::exists(autostart));
    ASSERT_TRUE(ui.close(main, 2));
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(client_dialogs, the_sort_popup_reorders_the_list_and_the_account_card_opens_pages_through_sign_on) {
    client_home home;
    const std::string opened = home.root.path + "/opened.txt";
    client_process client(home, svc->settings_file, recording_opener(home, opened));
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, id_named("archive.zip")); }));

    // The folders, then the files, by the sizes the rows carry (the two
    // orders hold in turn, so the rows did move).
    const auto listed = [&] {
        std::vector<std::pair<std::string, int64_t>> out;
        for (const Json::Value& row : rows(ui, main, "fileList")) {
            const Json::Value a = ui.control(main, "fileList/" + row["name"].asString())["attributes"];
            out.emplace_back(a["res_type"].asString(), std::stoll("0" + a["res_size"].asString()));
        }
        return out;
    };
    // True when every non-file row comes before the first file and the file sizes never rise
    // (largest_first) or never fall. It needs at least two files. With sizes 5, 3, 3 both orders
    // fail to contradict only if all sizes are equal, so the negated check of the opposite order
    // shows the rows really moved.
    const auto ordered = [&](bool largest_first) {
        const auto now = listed();
        std::size_t files = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].first != "file") {
                if (files > 0) return false;
                continue;
            }
            if (files++ == 0) continue;
            const int64_t before = now[i - 1].second, here = now[i].second;
            if (largest_first ? before < here : before > here) return false;
        }
        return files >= 2;
    };
    // Resting the pointer, not a click, opens the sort popup. It shows only after a delay, hence
    // the visibility wait.
    ASSERT_TRUE(ui.hover(main, "btnNormalSort"));
    const int sort = ui.find_window("CloudClientSort");
    ASSERT_NE(sort, 0);
    ASSERT_TRUE(eventually([&] { return ui.window_entry(sort)["visible"].asBool(); }));
    ASSERT_TRUE(ui.click(sort, "sortSizeDesc"));
    EXPECT_TRUE(eventually([&] { return ordered(true) && !ordered(false); }));
    EXPECT_TRUE(ui.control(sort, "sortSizeDesc")["selected"].asBool());
    EXPECT_TRUE(ui.window_entry(sort)["visible"].asBool()) << "the popup stays open";
    ASSERT_TRUE(ui.click(sort, "sortSizeAsc"));
    EXPECT_TRUE(eventually([&] { return ordered(false) && !ordered(true); }));

    // Resting on the user's picture brings the card instead.
    ASSERT_TRUE(ui.hover(main, "layoutUserHead"));
    const int card = ui.find_window("CloudClientUserDetail");
    ASSERT_NE(card, 0);
    ASSERT_TRUE(eventually([&] { return ui.window_entry(card)["visible"].asBool(); }));
    EXPECT_FALSE(ui.window_entry(sort)["visible"].asBool());
    EXPECT_EQ(ui.text(card, "textUserDetailNickname"), "演示用户");

    // "会员中心" opens the web host's sign-on page, which leads to the page.
    const std::string web = svc->settings()["web_host"].asString();
    ASSERT_FALSE(web.empty());
    ASSERT_TRUE(ui.click(card, "btnUserCenter"));
    ASSERT_TRUE(eventually([&] { return !read_file(opened).empty(); }));
    const std::string page = read_file(opened);
    // The page must start with the sign-on address, and "&redirect=" must come later than the
    // prefix's end, so the temporary token between them is not empty.
    const std::string start = web + "/loginServer/web/ssoLogin/?temp_token=";
    ASSERT_EQ(page.rfind(start, 0), 0u) << page;
    const std::size_t redirect = page.find("&redirect=");
    ASSERT_NE(redirect, std::string::npos) << page;
    EXPECT_GT(redirect, start.size()) << "a token is given";
    std::string encoded;
    // Percent-encodes the expected target with uppercase hex, keeping only letters, digits and
    // "-_.~". For example ':' becomes %3A and '/' becomes %2F.
    for (unsigned char c : web + "/vip") {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    // 10 is the length of "&redirect=". The trailing newline is the one the recording opener adds
    // after each line.
    EXPECT_EQ(page.substr(redirect + 10), encoded + "\n");
    ASSERT_TRUE(ui.close(main, 2));
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(client_dialogs, the_row_menu_moves_an_item_through_the_picker_and_shows_its_properties) {
    // The tree as seeded, whatever an earlier test moved.
    ASSERT_TRUE(svc->reseed_demo([](Json::Value&) {}));
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string archive = id_named("archive.zip"), documents = id_named("文档");
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, archive) && has_row(ui, main, documents); }));
    // Right-clicks the row through a raw "click" request with button "right", then picks the item
    // from the "Menu" popup. It returns false if the click, the popup or the item fails.
    const auto row_menu = [&](const std::string& row, const std::string& item) {
        Json::Value r;
        r["cmd"] = "click";
        r["window"] = main;
        r["name"] = "fileList/" + row;
        r["button"] = "right";
        if (!ui.call(r)["ok"].asBool()) return false;
        const int menu = ui.find_window("Menu");
        return menu != 0 && ui.click(menu, item);
    };

    // "移动到" opens the picker on the root's folders; the file goes into 文档.
    ASSERT_TRUE(row_menu(archive, "menuFileListItemMove"));
    const int picker = ui.find_window("CloudClientMoveFile");
    ASSERT_NE(picker, 0);
    // The picker lists the root's folders as controls named by resourceId. Waiting for the target
    // folder keeps the select from running before the list has loaded.
    ASSERT_TRUE(ui.wait(picker, documents, "exists", true));
    Json::Value select;
    select["cmd"] = "select";
    select["window"] = picker;
    select["name"] = "folderTree";
    select["row"] = documents;
    ASSERT_TRUE(ui.call(select)["ok"].asBool());
    ASSERT_TRUE(ui.click(picker, "btnOK"));
    ASSERT_TRUE(ui.window_gone(picker));
    // Reads the item's parent from the service's tree, which is what the move changed. It returns
    // an empty string when the item is not found.
    const auto parent_of = [&](const std::string& id) {
        const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
        for (const Json::Value& v : tree["items"])
            if (v["resourceId"].asString() == id) return v["parentId"].asString();
        return std::string();
    };
    EXPECT_TRUE(eventually([&] { return parent_of(archive) == documents; }));
    EXPECT_TRUE(eventually([&] { return !has_row(ui, main, archive); })) << "the row leaves the folder";

    // Found by a search, "属性" shows what the service holds of it, and its
    // location leads to the folder that holds it now.
    ASSERT_TRUE(ui.type(main, "editSearch", "archive"));
    ASSERT_TRUE(ui.key(main, "editSearch", "return"));
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, archive) && !has_row(ui, main, documents); }));
    ASSERT_TRUE(row_menu(archive, "menuFileListItemProfile"));
    const int profile = ui.find_window("CloudClientProfile");
    ASSERT_NE(profile, 0);
    const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
    Json::Value stored;
    for (const Json::Value& v : tree["items"])
        if (v["resourceId"].asString() == archive) stored = v;
    EXPECT_TRUE(ui.wait(profile, "textFileName", "text", "archive.zip"));
    // The type and size texts are formatted by the client from the item's extension and bytes. The
    // update time must match the service's string exactly.
    EXPECT_EQ(ui.text(profile, "type"), "zip文件");
    EXPECT_EQ(ui.text(profile, "size"), "40.00 KB");
    EXPECT_EQ(ui.text(profile, "update_time"), stored["updateTime"].asString());
    EXPECT_FALSE(ui.text(profile, "btnLocation").empty());
    // The location button closes the properties and opens the folder that now holds the file;
    // report.pdf is shown there beside it.
    ASSERT_TRUE(ui.click(profile, "btnLocation"));
    ASSERT_TRUE(ui.window_gone(profile));
    const std::string report = id_named("report.pdf");
    EXPECT_TRUE(eventually([&] { return has_row(ui, main, archive) && has_row(ui, main, report); }))
        << "the rows of 文档";
    ASSERT_TRUE(ui.close(main, 2));
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(client_dialogs, the_recycle_bins_row_menu_restores_an_item_into_the_folder_picked) {
    ASSERT_TRUE(svc->reseed_demo([](Json::Value&) {}));
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int main = sign_in(ui);
    ASSERT_NE(main, 0);
    const std::string draft = id_named("old-draft.txt"), music = id_named("音乐");
    // Switches the main window to the recycle bin, where the seeded draft is listed.
    ASSERT_TRUE(ui.click(main, "optionRecycle"));
    ASSERT_TRUE(eventually([&] { return has_row(ui, main, draft); }));
    Json::Value r;
    r["cmd"] = "click";
    r["window"] = main;
    r["name"] = "fileList/" + draft;
    r["button"] = "right";
    ASSERT_TRUE(ui.call(r)["ok"].asBool());
    const int menu = ui.find_window("Menu");
    ASSERT_NE(menu, 0);
    ASSERT_TRUE(ui.click(menu, "menuRecoveryRecycleItem"));
    const int picker = ui.find_window("CloudClientRecoveryFile");
    ASSERT_NE(picker, 0);
    ASSERT_TRUE(ui.wait(picker, music, "exists", true));
    Json::Value select;
    select["cmd"] = "select";
    select["window"] = picker;
    select["name"] = "folderTree";
    select["row"] = music;
    ASSERT_TRUE(ui.call(select)["ok"].asBool());
    ASSERT_TRUE(ui.click(picker, "btnOK"));
    ASSERT_TRUE(ui.window_gone(picker));
    // The draft's record in the service's tree, or null if it is not there, also printed when the
    // check fails.
    const auto stored = [&] {
        const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
        for (const Json::Value& v : tree["items"])
            if (v["resourceId"].asString() == draft) return v;
        return Json::Value();
    };
    EXPECT_TRUE(eventually([&] {
        const Json::Value v = stored();
        // Restored means both: the record is no longer marked recycled, and it now sits under the
        // folder chosen in the picker.
        return !v["recycled"].asBool() && v["parentId"].asString() == music;
    })) << stored();
    EXPECT_TRUE(eventually([&] { return !has_row(ui, main, draft); })) << "the row leaves the bin";
    ASSERT_TRUE(ui.close(main, 2));
    EXPECT_EQ(client.wait_exit(), 0);
}

}  // namespace
