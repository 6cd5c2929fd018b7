// The other ways in: a QR code scanned with the phone app, and WeChat in the
// browser window (the headless host's navigator), with phone binding after it. The real client
// against the local service, driven through the automation socket.
#include "client_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace client_e2e;

namespace {

const std::string qr_scanned_image = "file='RES\\LoginWindow\\qr_normal_scaned.png' dest='10,10,144,144'";
// The code slides aside on a timer of 50 ms, 16 pixels a tick, and the hint
// shows on the tick after it has arrived: 4 ticks for its 47 pixels.
constexpr int slide_period_ms = 50;
constexpr int slide_ticks = 6;

class client_signin : public service_suite {
protected:
    static std::set<std::string> qr_codes(service_fixture& service = *svc) {
        std::set<std::string> out;
        const Json::Value listing = service.control_get("/__control/qr");
        for (const auto& c : listing["codes"]) out.insert(c["code"].asString());
        return out;
    }
    // The first QR code the service handed out after `before` was taken.
    static std::string new_qr_code(const std::set<std::string>& before, service_fixture& service = *svc) {
        std::string fresh;
        eventually([&] {
            for (const auto& code : qr_codes(service))
                if (!before.count(code)) fresh = code;
            return !fresh.empty();
        });
        return fresh;
    }
    static Json::Value qr(const std::string& action, const std::string& code,
                          service_fixture& service = *svc) {
        Json::Value body;
        body["code"] = code;
        body["passport"] = "demo";
        return service.control("/__control/qr/" + action, body);
    }
    // The code is drawn from a bitmap file of its own once the listener follows it.
    static bool shows_a_code(automation& ui, int login) {
        return eventually(
            [&] { return ui.control(login, "labelQRCode")["image"].asString().rfind("file='/", 0) == 0; });
    }

    static void snapshot(automation& ui, int window, const client_home& home, const std::string& name) {
        const std::string path = home.root.path + "/" + name;
        EXPECT_TRUE(ui.screenshot(window, path, false));
        keep_reference(path, name);
    }
};

TEST_F(client_signin, a_scanned_and_confirmed_qr_code_signs_in) {
    const auto before = qr_codes();
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    const std::string code = new_qr_code(before);
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(shows_a_code(ui, login));
    EXPECT_FALSE(ui.visible(login, "btnGetQRCode"));
    snapshot(ui, login, home, "login_qr_code.png");

    // Resting on the panel slides the code aside and shows the hint; leaving puts it back.
    const Json::Value home_bounds = ui.control(login, "labelQRCode")["bounds"];
    ASSERT_TRUE(ui.hover(login, "slidQRCodeLayout"));
    ASSERT_TRUE(ui.wait(login, "labelQRTip", "visible", true));
    EXPECT_LT(ui.control(login, "labelQRCode")["bounds"][0].asInt(), home_bounds[0].asInt());
    snapshot(ui, login, home, "login_qr_hint.png");
    ASSERT_TRUE(ui.hover(login, "editUsername"));
    ASSERT_TRUE(ui.wait(login, "labelQRTip", "visible", false));
    EXPECT_EQ(ui.control(login, "labelQRCode")["bounds"], home_bounds);

    qr("scan", code);
    EXPECT_TRUE(ui.wait(login, "labelQRCode", "image", qr_scanned_image));
    snapshot(ui, login, home, "login_qr_scanned.png");
    qr("confirm", code);
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    EXPECT_TRUE(ui.window_gone(login));
}

// The user info after a confirmed scan fails: a message over the login
// window, a fresh code meanwhile, and the fresh code signs in afterwards.
TEST_F(client_signin, a_failed_user_info_after_the_scan_says_so_and_a_fresh_code_signs_in) {
    svc->fail_once("/user/get", "30001", "用户信息暂不可用");

    auto before = qr_codes();
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    const std::string first = new_qr_code(before);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(shows_a_code(ui, login));
    before.insert(first);
    qr("scan", first);
    qr("confirm", first);

    const int box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0);
    EXPECT_EQ(ui.text(box, "textMessage"), "<f 2><c #E96005>登录失败，请重新扫码登录！</c></f>");
    EXPECT_EQ(ui.find_window("CloudClientMainFrame", 0), 0) << "the message came instead of the window";
    ASSERT_TRUE(ui.click(box, "btnOK"));
    ASSERT_TRUE(ui.window_gone(box));
    // Once the message is gone, a fresh code that the client follows.
    const std::string fresh = new_qr_code(before);
    ASSERT_FALSE(fresh.empty());
    ASSERT_TRUE(shows_a_code(ui, login));

    qr("scan", fresh);
    EXPECT_TRUE(ui.wait(login, "labelQRCode", "image", qr_scanned_image));
    qr("confirm", fresh);
    EXPECT_NE(ui.find_window("CloudClientMainFrame"), 0);
    EXPECT_TRUE(ui.window_gone(login));
}

// The windows of a class the client has open.
int windows_of(automation& ui, const std::string& class_name) {
    Json::Value request;
    request["cmd"] = "windows";
    int count = 0;
    const Json::Value reply = ui.call(request);
    for (const auto& w : reply["windows"]) count += w["class"].asString() == class_name;
    return count;
}

// The failure box after a confirmed scan stays open past the listener's wait
// for the window's answer, so the listener asks the service again and the
// service answers the same confirmation again. One scan gives one hand-off:
// no second box after a lasting failure, no sign-in behind the box after a
// passing one. A service that holds each poll briefly gives the second answer
// soon after that wait.
TEST_F(client_signin, a_confirmed_code_hands_off_once_while_its_failure_box_is_open) {
    const std::string poll = "/loginServer/getQRCodeInfoDelay";
    struct failure {
        const char* name;
        int times;
    };
    for (const failure& user_info : {failure{"lasting", -1}, failure{"once", 1}}) {
        SCOPED_TRACE(user_info.name);
        service_fixture brief;
        ASSERT_TRUE(brief.start(300));
        Json::Value fault;
        fault["path"] = "/user/get";
        fault["code"] = "30001";
        fault["message"] = "用户信息暂不可用";
        fault["times"] = user_info.times;
        brief.control("/__control/faults", fault);

        client_home home;
        client_process client(home, brief.settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        const std::string first = new_qr_code({}, brief);
        ASSERT_FALSE(first.empty());
        ASSERT_TRUE(shows_a_code(ui, login));
        qr("scan", first, brief);
        qr("confirm", first, brief);
        const int box = ui.find_window("CloudClientMessageBox");
        ASSERT_NE(box, 0);

        // A poll after the second confirmation: the window has answered it.
        ASSERT_TRUE(eventually([&] {
            int confirmations = 0;
            bool asked_after = false;
            const Json::Value log = brief.control_get("/__control/requests?path=" + poll);
            for (const auto& r : log["requests"]) {
                asked_after = asked_after || confirmations >= 2;
                confirmations += r["reply_code"].asString() == "10200";
            }
            return asked_after || ui.find_window("CloudClientMainFrame", 0) != 0;
        }));
        EXPECT_EQ(ui.find_window("CloudClientMainFrame", 0), 0) << "signed in behind the box";
        EXPECT_EQ(windows_of(ui, "CloudClientMessageBox"), 1);
        EXPECT_EQ(brief.control_get("/__control/requests?path=/user/get")["requests"].size(), 1u);

        // Once the box is closed, a fresh code signs in.
        brief.service.control("DELETE", "/__control/faults", "");
        ASSERT_TRUE(ui.click(box, "btnOK"));
        const std::string fresh = new_qr_code({first}, brief);
        ASSERT_FALSE(fresh.empty());
        qr("scan", fresh, brief);
        qr("confirm", fresh, brief);
        EXPECT_NE(ui.find_window("CloudClientMainFrame"), 0);
    }
}

TEST_F(client_signin, a_dead_qr_code_offers_a_new_one_and_the_new_one_follows_the_phone) {
    auto before = qr_codes();
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    const std::string first = new_qr_code(before);
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(shows_a_code(ui, login));

    // Expired: the code goes and the refresh button takes its place.
    qr("expire", first);
    ASSERT_TRUE(ui.wait(login, "btnGetQRCode", "visible", true));
    EXPECT_FALSE(ui.visible(login, "labelQRCode"));
    snapshot(ui, login, home, "login_qr_expired.png");
    // A dead code does not slide. By the time a timer of the slide's period set
    // after the hover has ticked a whole slide's count, a slide would have
    // shown the hint (the live code below shows it does). The pointer comes
    // onto the panel beside the refresh button, which covers the code's place.
    ASSERT_TRUE(ui.hover(login, "slidQRCodeLayout", std::pair{10, 77}));
    ASSERT_TRUE(ui.ticks(slide_period_ms, slide_ticks));
    EXPECT_FALSE(ui.visible(login, "labelQRTip"));
    ASSERT_TRUE(ui.hover(login, "editUsername"));

    before = qr_codes();
    ASSERT_TRUE(ui.click(login, "btnGetQRCode"));
    const std::string second = new_qr_code(before);
    ASSERT_FALSE(second.empty());
    ASSERT_TRUE(ui.wait(login, "labelQRCode", "visible", true));
    EXPECT_FALSE(ui.visible(login, "btnGetQRCode"));
    // The new code slides again, all the way within the ticks counted above.
    ASSERT_TRUE(ui.hover(login, "slidQRCodeLayout"));
    ASSERT_TRUE(ui.ticks(slide_period_ms, slide_ticks));
    EXPECT_TRUE(ui.visible(login, "labelQRTip"));
    ASSERT_TRUE(ui.hover(login, "editUsername"));
    EXPECT_TRUE(ui.wait(login, "labelQRTip", "visible", false));

    // Scanned, then cancelled on the phone: dead again.
    qr("scan", second);
    EXPECT_TRUE(ui.wait(login, "labelQRCode", "image", qr_scanned_image));
    qr("cancel", second);
    EXPECT_TRUE(ui.wait(login, "btnGetQRCode", "visible", true));
    EXPECT_FALSE(ui.visible(login, "labelQRCode"));

    // The refresh link below the panel asks for a new code too.
    before = qr_codes();
    ASSERT_TRUE(ui.click(login, "btnRefreshQRCode"));
    EXPECT_FALSE(new_qr_code(before).empty());
    EXPECT_TRUE(ui.wait(login, "labelQRCode", "visible", true));
}

TEST_F(client_signin, a_failed_qr_request_shows_the_failure_picture) {
    svc->fail_once("/loginServer/getQRCode", "10500", "服务繁忙");
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    EXPECT_TRUE(ui.wait(login, "labelQRCode", "image",
                        "file='RES/LoginWindow/qr_normal_fail.png' dest='10,10,144,144'"));
    // The refresh recovers once the service answers again.
    ASSERT_TRUE(ui.click(login, "btnRefreshQRCode"));
    EXPECT_TRUE(shows_a_code(ui, login));
}

// Each code is drawn from a picture of its own in the temporary folder: the
// picture goes when a new code or the failure picture replaces it, when the
// login window closes and when a code signs in.
TEST_F(client_signin, a_qr_picture_lasts_only_while_its_code_shows) {
    client_home home;
    const std::string temp = home.root.path + "/tmp";
    std::filesystem::create_directories(temp);
    const auto pictures = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(temp)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("~Ae", 0) == 0 && name.ends_with(".tmp")) found.push_back(entry.path().string());
        }
        return found;
    };
    // The path in the label's image attribute "file='PATH' dest=...".
    const auto shown = [](automation& ui, int login) {
        const std::string image = ui.control(login, "labelQRCode")["image"].asString();
        const auto end = image.find('\'', 6);
        return image.rfind("file='/", 0) == 0 && end != std::string::npos ? image.substr(6, end - 6)
                                                                          : std::string();
    };
    const std::map<std::string, std::string> environment{{"TMPDIR", temp}};
    {
        client_process client(home, svc->settings_file, environment);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        ASSERT_TRUE(shows_a_code(ui, login));
        const std::string first = shown(ui, login);
        EXPECT_EQ(pictures(), std::vector<std::string>{first});

        ASSERT_TRUE(ui.click(login, "btnRefreshQRCode"));
        ASSERT_TRUE(eventually([&] { return !shown(ui, login).empty() && shown(ui, login) != first; }));
        // The replaced picture goes right after the new one shows.
        const std::string second = shown(ui, login);
        EXPECT_TRUE(eventually([&] { return pictures() == std::vector<std::string>{second}; }))
            << pictures().size();

        svc->fail_once("/loginServer/getQRCode", "10500", "服务繁忙");
        ASSERT_TRUE(ui.click(login, "btnRefreshQRCode"));
        ASSERT_TRUE(ui.wait(login, "labelQRCode", "image",
                            "file='RES/LoginWindow/qr_normal_fail.png' dest='10,10,144,144'"));
        EXPECT_TRUE(eventually([&] { return pictures().empty(); }));

        ASSERT_TRUE(ui.click(login, "btnRefreshQRCode"));
        ASSERT_TRUE(shows_a_code(ui, login));
        EXPECT_EQ(pictures().size(), 1u);
        ASSERT_TRUE(ui.click(login, "btnClose"));
        EXPECT_EQ(client.wait_exit(), 0);
        EXPECT_TRUE(pictures().empty());
    }
    const auto before = qr_codes();
    client_process client(home, svc->settings_file, environment);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    const std::string code = new_qr_code(before);
    ASSERT_TRUE(shows_a_code(ui, login));
    qr("scan", code);
    qr("confirm", code);
    ASSERT_NE(ui.find_window("CloudClientMainFrame"), 0);
    EXPECT_TRUE(pictures().empty());
}

// A shadow of 8 pixels on each side, right behind the window. The shadow is
// shown with the window and painted on the loop's next turn, after the window
// has painted, so the test waits for the painted shadow.
void expect_shadow(automation& ui, int id) {
    Json::Value w;
    eventually([&] {
        w = ui.window_entry(id);
        return w["shadow"]["visible"].asBool() && w["shadow"]["width"].asInt() > 0;
    });
    ASSERT_TRUE(w["shadow"]["visible"].asBool()) << w.toStyledString();
    EXPECT_EQ(w["shadow"]["x"].asInt(), w["x"].asInt() - 8);
    EXPECT_EQ(w["shadow"]["y"].asInt(), w["y"].asInt() - 8);
    EXPECT_EQ(w["shadow"]["width"].asInt(), w["width"].asInt() + 16);
    EXPECT_EQ(w["shadow"]["height"].asInt(), w["height"].asInt() + 16);
}

TEST_F(client_signin, the_login_and_wechat_windows_cast_shadows_and_closing_wechat_changes_nothing) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    expect_shadow(ui, login);

    // Without a choice made on the page the browser window stays open.
    ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
    const int browser = ui.find_window("CloudClientThirdLogin");
    ASSERT_NE(browser, 0);
    expect_shadow(ui, browser);
    ASSERT_TRUE(ui.click(browser, "btnClose"));
    ASSERT_TRUE(ui.window_gone(browser));
    EXPECT_EQ(ui.text(login, "btnLogin"), "登 录");
    EXPECT_FALSE(ui.visible(login, "errorTip"));
    expect_shadow(ui, login);
}

TEST_F(client_signin, wechat_sign_in_follows_the_service_page_to_its_sign_in_address) {
    Json::Value who;
    who["passport"] = "demo";
    svc->control("/__control/wechat/auto", who);
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    svc->control("/__control/wechat/auto", Json::Value(Json::objectValue));
}

// The WeChat sign-in requests the service took after the request numbered since.
int third_login_requests(service_fixture& service, const std::string& since) {
    const Json::Value log =
        service.control_get("/__control/requests?path=/loginServer/thirdLogin&since=" + since);
    int count = 0;
    for (const auto& r : log["requests"]) count += r["method"].asString() == "POST";
    return count;
}

// The addresses the browser refused, from the automation socket.
std::vector<std::string> refused_addresses(automation& ui, int window) {
    Json::Value r;
    r["cmd"] = "browser";
    r["window"] = window;
    r["name"] = "webBrowser";
    std::vector<std::string> list;
    const Json::Value reply = ui.call(r);
    for (const auto& u : reply["refused"]) list.push_back(u.asString());
    return list;
}

// A page that hands the token to anything but the service's own sign-in
// address leaves the user at the login window. The browser goes only to the
// hosts of the settings: the same server under another host name, a server
// on another port that the client trusts as well, and the service's own host
// over plain http are refused before they are fetched. On the service's own
// host, the address only in the query is reached and ignored. The genuine
// address then signs in.
TEST_F(client_signin, a_wechat_token_at_a_look_alike_address_is_ignored) {
    service_fixture other;
    ASSERT_TRUE(other.start());
    client_home home;
    const std::string bundle = home.root.path + "/ca_bundle.pem";
    std::ofstream(bundle) << read_file(svc->service.ca_file()) << read_file(other.service.ca_file());
    const std::string settings_file = svc->changed_settings(
        home.root.path + "/settings.json", [&](Json::Value& settings) { settings["ca_file"] = bundle; });

    const std::string own = svc->service.base_url();
    const std::string port = std::to_string(svc->service.port());
    ASSERT_EQ(svc->settings()["web_host"].asString(), own);
    struct look_alike {
        std::string address;
        bool refused;
    };
    const look_alike look_alikes[] = {
        {"https://localhost:" + port + "/loginServer/thirdLogin", true},
        {other.service.base_url() + "/loginServer/thirdLogin", true},
        {"http://127.0.0.1:" + port + "/loginServer/thirdLogin", true},
        {own + "/index?next=/loginServer/thirdLogin", false},
    };
    const std::string since = svc->control_get("/__control/requests?path=/none")["last"].asString();
    client_process client(home, settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    Json::Value who;
    who["passport"] = "demo";
    for (const auto& [address, refused] : look_alikes) {
        SCOPED_TRACE(address);
        who["address"] = address;
        svc->control("/__control/wechat/auto", who);
        ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
        const int browser = ui.find_window("CloudClientThirdLogin");
        ASSERT_NE(browser, 0);
        // The page sends the browser to the look-alike with a valid token; the
        // browser stays open there, or where it was when the address is refused.
        const std::string arrived = address + (address.find('?') == std::string::npos ? "?" : "&") + "token=";
        if (refused) {
            EXPECT_TRUE(eventually([&] {
                const auto list = refused_addresses(ui, browser);
                return list.size() == 1 && list[0].rfind(arrived, 0) == 0;
            }));
            EXPECT_EQ(ui.control(browser, "webBrowser")["url"].asString(), "about:blank");
        } else {
            EXPECT_TRUE(eventually([&] {
                return ui.control(browser, "webBrowser")["url"].asString().rfind(arrived, 0) == 0;
            })) << ui.control(browser, "webBrowser")["url"].asString();
            EXPECT_EQ(refused_addresses(ui, browser), std::vector<std::string>{});
        }
        ASSERT_TRUE(ui.click(browser, "btnClose"));
        ASSERT_TRUE(ui.window_gone(browser));
        EXPECT_EQ(ui.text(login, "btnLogin"), "登 录");
        EXPECT_FALSE(ui.visible(login, "errorTip"));
    }

    who.removeMember("address");
    svc->control("/__control/wechat/auto", who);
    ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
    const int main = ui.find_window("CloudClientMainFrame");
    svc->control("/__control/wechat/auto", Json::Value(Json::objectValue));
    ASSERT_NE(main, 0);
    // Only the genuine token was ever sent to sign in.
    EXPECT_EQ(third_login_requests(*svc, since), 1);
    EXPECT_EQ(third_login_requests(other, "0"), 0);
}

TEST_F(client_signin, wechat_without_a_phone_binds_one_by_sms_then_signs_in) {
    Json::Value who;
    who["passport"] = "nophone";
    svc->control("/__control/wechat/auto", who);
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(ui.click(login, "btnWeChatLogin"));
    const int bind = ui.find_window("CloudClientBindThirdLogin");
    ASSERT_NE(bind, 0);
    svc->control("/__control/wechat/auto", Json::Value(Json::objectValue));
    snapshot(ui, bind, home, "bind_third_login.png");
    ASSERT_TRUE(ui.type(bind, "editPhoneNumber", "1390000123"));
    ASSERT_TRUE(ui.click(bind, "btnGetVerifyCode"));
    EXPECT_TRUE(ui.wait(bind, "textErrorTip", "text", "请输入11位手机号码"));
    ASSERT_TRUE(ui.type(bind, "editPhoneNumber", "4"));
    ASSERT_TRUE(ui.click(bind, "btnGetVerifyCode"));
    ASSERT_TRUE(ui.wait(bind, "btnGetVerifyCode", "text", "60s"));
    const std::string code = svc->last_sms("13900001234");
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(ui.type(bind, "editVerifyCode", code));
    ASSERT_TRUE(ui.click(bind, "btnOK"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
}

// Polls the file list until a row names that item (or, with present false, none does).
bool list_shows(automation& ui, int window, const std::string& text, bool present) {
    return eventually([&] {
        Json::Value request;
        request["cmd"] = "rows";
        request["window"] = window;
        request["name"] = "fileList";
        const Json::Value reply = ui.call(request);
        bool found = false;
        for (const auto& row : reply["rows"])
            if (ui.control(window, "fileList/" + row["name"].asString())["attributes"]["res_name"] == text)
                found = true;
        return reply["ok"].asBool() && found == present;
    });
}

TEST_F(client_signin, second_level_password_is_set_checked_opens_the_private_area_and_is_changed) {
    svc->change_demo({{"l2_password_md5", ""}, {"show_hidden", false}});
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(enter_account(ui, login));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    ASSERT_TRUE(list_shows(ui, main, "文档", true));
    EXPECT_TRUE(list_shows(ui, main, "私密", false));

    // The sort popup's private-files button: without a password the setting comes first.
    ASSERT_TRUE(ui.hover(main, "btnNormalSort"));
    const int sort = ui.find_window("CloudClientSort");
    ASSERT_NE(sort, 0);
    ASSERT_TRUE(ui.wait(sort, "btnShowHidePrivate", "visible", true));
    ASSERT_TRUE(ui.click(sort, "btnShowHidePrivate"));
    const int set = ui.find_window("CloudClientSetL2Pswd");
    ASSERT_NE(set, 0);
    ASSERT_TRUE(ui.click(set, "btnOpenL2Pswd"));
    EXPECT_EQ(ui.text(set, "textPhoneNumber"), "138****0001");
    ASSERT_TRUE(ui.click(set, "btnGetVerifyCode"));
    ASSERT_TRUE(ui.wait(set, "btnGetVerifyCode", "text", "60s"));
    const std::string code = svc->last_sms("13800000001");
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(ui.type(set, "editVerifyCode", code));
    ASSERT_TRUE(ui.type(set, "editL2Pswd", "135790"));
    ASSERT_TRUE(ui.type(set, "editConformL2Pswd", "135791"));
    ASSERT_TRUE(ui.click(set, "btnSetL2Pswd"));
    EXPECT_TRUE(ui.wait(set, "textErrorTip", "text", "两次输入的二级密码不相同"));
    ASSERT_TRUE(ui.key(set, "editConformL2Pswd", "backspace"));
    ASSERT_TRUE(ui.type(set, "editConformL2Pswd", "0"));
    ASSERT_TRUE(ui.click(set, "btnSetL2Pswd"));
    ASSERT_TRUE(ui.window_gone(set));

    // The check follows at once: a wrong password is refused with the service's text.
    const int check = ui.find_window("CloudClientCheckL2Pswd");
    ASSERT_NE(check, 0);
    ASSERT_TRUE(ui.type(check, "editL2Pswd", "123456"));
    ASSERT_TRUE(ui.click(check, "btnShowPrivate"));
    EXPECT_TRUE(ui.wait(check, "textErrorTip", "text", "二级密码错误"));
    // The tip shows after its text is set: wait for it, not read it at once.
    EXPECT_TRUE(ui.wait(check, "errorTip", "visible", true));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(ui.key(check, "editL2Pswd", "backspace"));
    ASSERT_TRUE(ui.type(check, "editL2Pswd", "135790"));
    ASSERT_TRUE(ui.click(check, "btnShowPrivate"));
    ASSERT_TRUE(ui.window_gone(check));
    // The private area opens: the hidden folder is listed.
    EXPECT_TRUE(list_shows(ui, main, "私密", true));

    // The settings change it, given the old one.
    ASSERT_TRUE(ui.click(main, "btnConfig"));
    const int menu = ui.find_window("Menu");
    ASSERT_NE(menu, 0);
    ASSERT_TRUE(ui.click(menu, "menuConfig"));
    const int config = ui.find_window("CloudClientConfig");
    ASSERT_NE(config, 0);
    ASSERT_TRUE(ui.click(config, "btnChangeL2Password"));
    const int change = ui.find_window("CloudClientChangeL2Pswd");
    ASSERT_NE(change, 0);
    ASSERT_TRUE(ui.type(change, "editOldL2Pswd", "111111"));
    ASSERT_TRUE(ui.type(change, "editL2Pswd", "246810"));
    ASSERT_TRUE(ui.type(change, "editConformL2Pswd", "246810"));
    ASSERT_TRUE(ui.click(change, "btnChangeL2Pswd"));
    EXPECT_TRUE(ui.wait(change, "textErrorTip", "text", "旧密码错误"));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(ui.key(change, "editOldL2Pswd", "backspace"));
    ASSERT_TRUE(ui.type(change, "editOldL2Pswd", "135790"));
    ASSERT_TRUE(ui.click(change, "btnChangeL2Pswd"));
    ASSERT_TRUE(ui.window_gone(change));
    ASSERT_TRUE(ui.click(config, "btnClose"));
    ASSERT_TRUE(ui.window_gone(config));
    // Hidden again from the popup, then shown with the new password.
    ASSERT_TRUE(ui.hover(main, "btnNormalSort"));
    ASSERT_TRUE(ui.click(sort, "btnShowHidePrivate"));
    ASSERT_TRUE(ui.wait(sort, "btnShowHidePrivate", "text", "显示加密文件"));
    EXPECT_TRUE(list_shows(ui, main, "私密", false));
    ASSERT_TRUE(ui.click(sort, "btnShowHidePrivate"));
    const int recheck = ui.find_window("CloudClientCheckL2Pswd");
    ASSERT_NE(recheck, 0);
    ASSERT_TRUE(ui.type(recheck, "editL2Pswd", "246810"));
    ASSERT_TRUE(ui.click(recheck, "btnShowPrivate"));
    EXPECT_TRUE(ui.window_gone(recheck));
    EXPECT_TRUE(list_shows(ui, main, "私密", true));
}

}  // namespace
