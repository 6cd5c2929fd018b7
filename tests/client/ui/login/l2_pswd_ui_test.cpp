// The second-level password windows on the headless host with the real
// orlo_core against the local service: set it by SMS, check it, change it,
// and the texts of what the windows refuse.
#include "../ui_run.h"
#include "api/orlo_core.h"
#include "dialogs/window_common.h"
#include "login/l2_pswd_windows.h"
#include "messages/l2_pswd_windows.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "messages/sort_window.h"
#include "runtime/md5.h"
#include "runtime/text.h"
#include "service_test_support.h"
#include "ui_wait.h"
#include "uikit/app.h"
#include "uikit/edit.h"
#include "uikit/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>

namespace {

using uikit::automation::driver;

// Seed for the local service: one user, carol, whose phone is the one SMS codes are later read
// for, and whose tree holds one hidden folder that the private-area checks look at.
const char* kSeed = R"({
  "app_id": "0123456789abcdef0123456789abcdef",
  "app_key": "dGYscV21XEm9efPie0QihasjPR2jRAvnMGEtUOH=",
  "users": [{"user_id": 701, "passport": "carol", "password": "pw-carol", "phone": "13900000007",
             "tree": [{"name": "私密", "hidden": true, "children": []}]}]
})";

// Registered during static initialisation so gtest starts the service once for the whole binary;
// tests reach it through env->control.
service_environment* const env = static_cast<service_environment*>(
    ::testing::AddGlobalTestEnvironment(new service_environment("ui_l2_pswd", kSeed)));

// Stands in for a window that hears the password windows' notices; all
// recorders share one sequence so tests can tell the order.
class recorder : public msg_routine_client {
public:
    // Starts listening as soon as it is built. The log and lock are the fixture's and must outlive
    // every recorder.
    recorder(const std::string& name, std::vector<std::string>& log, std::mutex& lock)
        : msg_routine_client(name), log(log), lock(lock) {
        start();
    }
    ~recorder() override { stop(); }

protected:
    // Text that is not JSON is dropped. Other messages go into the shared log as "routing
    // name:msg", under the lock because taken_notices reads the same vector.
    void on_message(const std::string& text) override {
        Json::Value m;
        if (!json_parse(m, text)) return;
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(routing_name() + ":" + m["msg"].asString());
    }

private:
    std::vector<std::string>& log;
    std::mutex& lock;
};

using client_ui_test::keep_rendering;

class l2_pswd : public ::testing::Test {
protected:
    // One headless kit for the whole suite, made before the first test and deleted after the last.
    static void SetUpTestSuite() { kit = new uikit::kit(uikit::host_kind::headless); }
    static void TearDownTestSuite() {
        delete kit;
        kit = nullptr;
    }

    // Reseeding first wipes any password an earlier test set. Then a fresh core and two recorders
    // listening under the main and sort window routing names, then carol is logged in.
    void SetUp() override {
        env->control("POST", "/__control/seed", kSeed);
        core = std::make_unique<orlo_core>();
        main = std::make_unique<recorder>(main_window_msg::routing_name, notices, notices_lock);
        sort = std::make_unique<recorder>(sort_window_msg::routing_name, notices, notices_lock);
        // Sign in the way the login window hands over.
        Json::Value login(Json::objectValue);
        login["msg"] = orlo_core_msg::account_login;
        login["param"]["username"] = "carol";
        // Login takes the MD5 of the password, not the plain text.
        login["param"]["password"] = md5_string("pw-carol");
        std::string reply_text;
        send_and_wait(login, reply_text, orlo_core_msg::routing_name);
        const Json::Value reply = json_parse(reply_text);
        // Any other reply code stops the test here, with the full reply printed.
        ASSERT_EQ(reply["param"]["code"], "10200") << reply_text;
        Json::Value auth(Json::objectValue);
        auth["msg"] = orlo_core_msg::set_auth;
        // The data from the login reply is passed on unchanged as the auth, so later service calls
        // from the windows act for carol.
        auth["param"] = reply["param"]["data"];
        send_and_wait(auth, reply_text, orlo_core_msg::routing_name);
    }
    // Torn down in reverse order of creation: the listeners go before the core.
    void TearDown() override {
        sort.reset();
        main.reset();
        core.reset();
    }

    // Returns a copy, so callers can sort or compare it without holding the lock.
    std::vector<std::string> taken_notices() {
        std::lock_guard<std::mutex> guard(notices_lock);
        return notices;
    }
    // Asks the service for the codes sent to carol's phone and takes the newest one; an empty
    // string if none was sent.
    std::string last_sms() {
        const Json::Value codes = env->control("GET", "/__control/sms?phone=13900000007")["codes"];
        return codes.empty() ? std::string{} : codes[codes.size() - 1]["code"].asString();
    }
    // Reads whether carol's tree currently shows hidden folders, the service-side effect of a
    // passed check.
    bool shows_private() {
        const Json::Value tree = env->control("GET", "/__control/tree?passport=carol");
        return tree["show_hidden"].asBool();
    }

    // Sets the password "246810" from the introduction through the SMS code.
    void set_password() {
        set_l2_pswd_window window;
        Json::Value param;
        // No password yet plus a bound phone makes the window open on its introduction mask, with
        // the form hidden until the open button is pressed.
        param["has_l2_pswd"] = false;
        param["user_info"]["phoneBind"] = "13900000007";
        param["user_info"]["userId"] = 701;
        window.set_param(param);
        // Stays -1 if the modal run never yields a result.
        int result = -1;
        // The first lambda creates the window and runs it modally. The second gets a driver and
        // acts as the user on that window.
        client_ui_test::run(
            [&] {
                ASSERT_TRUE(window.create(nullptr, "CloudClientSetL2PswdWnd", uikit::style_dialog));
                result = run_modal_result(window);
            },
            [&](driver& d) {
                const int w = d.find_window("CloudClientSetL2Pswd", {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                EXPECT_EQ(d.control(w, "textTitle")->text, "设置二级密码");
                EXPECT_TRUE(d.control(w, "open_l2_mask")->visible);
                EXPECT_FALSE(d.control(w, "set_l2_pswd")->visible);
                keep_rendering(d, w, "l2_set_intro.png");
                ASSERT_TRUE(d.click(w, "btnOpenL2Pswd"));
                EXPECT_FALSE(d.control(w, "open_l2_mask")->visible);
                EXPECT_EQ(d.control(w, "textPhoneNumber")->text, "13900000007");

                // What the form refuses, in the order it looks.
                struct refusal {
                    const char* code;
                    const char* password;
                    const char* confirmation;
                    const char* text;
                };
                // Each row refills all three edits and expects exactly one message. Codes of 3 and
                // 7 digits check both ends of the 4 to 6 range, and the rows are ordered so each
                // one passes every earlier check.
                for (const refusal& r : {refusal{"", "", "", "请输入短信验证码"},
                                         refusal{"123", "", "", "请输入4-6位短信验证码"},
                                         refusal{"1234567", "", "", "请输入4-6位短信验证码"},
                                         refusal{"1234", "", "", "请输入二级密码"},
                                         refusal{"1234", "12345", "", "请输入6位数字密码"},
                                         refusal{"1234", "123456", "", "请输入二级密码"},
                                         refusal{"1234", "123456", "1234", "请输入6位数字密码"},
                                         refusal{"1234", "123456", "654321", "两次输入的二级密码不相同"}}) {
                    type_into(d, w, "editVerifyCode", r.code);
                    type_into(d, w, "editL2Pswd", r.password);
                    type_into(d, w, "editConformL2Pswd", r.confirmation);
                    ASSERT_TRUE(d.click(w, "btnSetL2Pswd"));
                    EXPECT_EQ(d.control(w, "textErrorTip")->text, r.text) << r.code << "/" << r.password;
                    EXPECT_TRUE(d.control(w, "errorTip")->visible);
                }

                keep_rendering(d, w, "l2_set_form.png");
                // The button turning into a countdown shows that the request went through, so the
                // service holds the SMS by the time last_sms reads it.
                ASSERT_TRUE(d.click(w, "btnGetVerifyCode"));
                ASSERT_TRUE(test_support::eventually_on_ui(
                    [&] { return d.control(w, "btnGetVerifyCode")->text == "60s"; }));
                EXPECT_FALSE(d.control(w, "btnGetVerifyCode")->enabled);
                const std::string code = last_sms();
                ASSERT_FALSE(code.empty());
                type_into(d, w, "editVerifyCode", code);
                EXPECT_FALSE(d.control(w, "errorTip")->visible) << "typing hides the error";
                type_into(d, w, "editL2Pswd", "246810");
                type_into(d, w, "editConformL2Pswd", "246810");
                // A valid code and matching six-digit passwords: this click ends the window with
                // result 1, checked below.
                ASSERT_TRUE(d.click(w, "btnSetL2Pswd"));
            });
        EXPECT_EQ(result, 1);
    }

    // Empties the edit on the UI side first, so each row starts from a blank field. An empty text
    // leaves the field cleared and types nothing.
    static void type_into(driver& d, int w, const char* name, const std::string& text) {
        uikit::invoke([&] {
            for (auto* win : uikit::live_windows())
                if (win->id() == w)
                    if (auto* e = win->find<uikit::edit>(name, 0)) e->set_text("");
        });
        if (!text.empty()) d.type(w, name, text);
    }

    // Runs the check window with a password typed; its result.
    int check(const std::string& password, const std::string& expected_error = {}) {
        check_l2_pswd_window window;
        int result = -1;
        client_ui_test::run(
            [&] {
                ASSERT_TRUE(window.create(nullptr, "CloudClientCheckL2PswdWnd", uikit::style_dialog));
                result = run_modal_result(window);
            },
            [&](driver& d) {
                const int w = d.find_window("CloudClientCheckL2Pswd", {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                type_into(d, w, "editL2Pswd", password);
                ASSERT_TRUE(d.click(w, "btnShowPrivate"));
                if (expected_error.empty()) return;
                EXPECT_TRUE(test_support::eventually_on_ui([&] {
                    return d.control(w, "textErrorTip")->text == expected_error;
                })) << d.control(w, "textErrorTip")->text;
                keep_rendering(d, w, "l2_check.png");
                d.click(w, "btnClose");
            });
        return result;
    }

    static uikit::kit* kit;
    std::unique_ptr<orlo_core> core;
    std::mutex notices_lock;
    std::vector<std::string> notices;
    std::unique_ptr<recorder> main, sort;
};

uikit::kit* l2_pswd::kit = nullptr;

TEST_F(l2_pswd, set_by_sms_tells_the_main_window_then_the_sort_popup_and_opens_the_private_area) {
    set_password();
    // The two notices may land in either order, so they are sorted before comparing and their
    // order is not checked.
    EXPECT_TRUE(test_support::eventually_on_ui([&] { return taken_notices().size() == 2; }));
    auto notices = taken_notices();
    std::sort(notices.begin(), notices.end());
    EXPECT_EQ(notices, (std::vector<std::string>{"main_window:has_l2_pswd", "sort_window:has_l2_pswd"}));

    // A five-digit password is refused by the window itself, a wrong six-digit one by the service.
    // Both end with result 2, and the hidden folder stays hidden until the right password is
    // given.
    EXPECT_EQ(check("12345", "请输入6位数字密码"), 2);
    EXPECT_EQ(check("135791", "二级密码错误"), 2);
    EXPECT_FALSE(shows_private());
    EXPECT_EQ(check("246810"), 1);
    EXPECT_TRUE(shows_private());
}

TEST_F(l2_pswd, change_needs_the_old_password_and_six_digits) {
    set_password();
    change_l2_pswd_window window;
    int result = -1;
    client_ui_test::run(
        [&] {
            ASSERT_TRUE(window.create(nullptr, "CloudClientChangeL2PswdWnd", uikit::style_dialog));
            result = run_modal_result(window);
        },
        [&](driver& d) {
            const int w = d.find_window("CloudClientChangeL2Pswd", {}, test_support::wait_limit_ms());
            ASSERT_NE(w, 0);
            struct refusal {
                const char* old_password;
                const char* password;
                const char* confirmation;
                const char* text;
            };
            // The same refusal walk as the set form, with the old password checked first and a
            // length check on it before the new fields are looked at.
            for (const refusal& r :
                 {refusal{"", "", "", "请输入旧二级密码"}, refusal{"24681", "x", "", "请输入6位数字密码"},
                  refusal{"246810", "", "", "请输入二级密码"},
                  refusal{"246810", "1357", "", "请输入6位数字密码"},
                  refusal{"246810", "135791", "", "请输入二级密码"},
                  refusal{"246810", "135791", "13579", "请输入6位数字密码"},
                  refusal{"246810", "135791", "975310", "两次输入的二级密码不相同"}}) {
                type_into(d, w, "editOldL2Pswd", r.old_password);
                type_into(d, w, "editL2Pswd", r.password);
                type_into(d, w, "editConformL2Pswd", r.confirmation);
                ASSERT_TRUE(d.click(w, "btnChangeL2Pswd"));
                EXPECT_EQ(d.control(w, "textErrorTip")->text, r.text) << r.old_password << "/" << r.password;
            }
            // A wrong old password is the service's word.
            type_into(d, w, "editOldL2Pswd", "111111");
            type_into(d, w, "editL2Pswd", "135791");
            type_into(d, w, "editConformL2Pswd", "135791");
            ASSERT_TRUE(d.click(w, "btnChangeL2Pswd"));
            EXPECT_TRUE(test_support::eventually_on_ui(
                [&] { return d.control(w, "textErrorTip")->text == "旧密码错误"; }));
            keep_rendering(d, w, "l2_change.png");
            // Only the old password is retyped; the new password and its confirmation keep their
            // values from the previous attempt.
            type_into(d, w, "editOldL2Pswd", "246810");
            ASSERT_TRUE(d.click(w, "btnChangeL2Pswd"));
        });
    EXPECT_EQ(result, 1);
    // After the change, the old password is refused by the service and the new one opens the
    // private area.
    EXPECT_EQ(check("246810", "二级密码错误"), 2);
    EXPECT_EQ(check("135791"), 1);
}

TEST_F(l2_pswd, forgotten_hands_over_to_the_sort_popup_and_menu_exit_closes_each_window) {
    {
        check_l2_pswd_window window;
        int result = -1;
        client_ui_test::run(
            [&] {
                ASSERT_TRUE(window.create(nullptr, "CloudClientCheckL2PswdWnd", uikit::style_dialog));
                result = run_modal_result(window);
            },
            [&](driver& d) {
                const int w = d.find_window("CloudClientCheckL2Pswd", {}, test_support::wait_limit_ms());
                ASSERT_NE(w, 0);
                // The forgotten-password link ends the check window with 2 and sends one notice,
                // to the sort routing name only.
                ASSERT_TRUE(d.click(w, "btnFindL2Pswd"));
            });
        EXPECT_EQ(result, 2);
        EXPECT_TRUE(test_support::eventually_on_ui([&] { return taken_notices().size() == 1; }));
        EXPECT_EQ(taken_notices(), std::vector<std::string>{"sort_window:find_l2_pswd"});
    }
    // The main window's exit asks each open window to go and waits for its word.
    auto exit_closes = [&](uikit::window& window, const char* class_name, const char* routing) {
        // Used for each of the three window kinds in turn: open it, then send menu_exit to its
        // routing name from the driver side.
        int result = -1;
        std::string answer;
        client_ui_test::run(
            [&] {
                ASSERT_TRUE(window.create(nullptr, class_name, uikit::style_dialog));
                result = run_modal_result(window);
            },
            [&](driver& d) {
                ASSERT_NE(d.find_window(class_name, {}, test_support::wait_limit_ms()), 0);
                Json::Value exit(Json::objectValue);
                exit["msg"] = l2_pswd_window_msg::menu_exit;
                send_and_wait(exit, answer, routing);
            });
        // The window has to close with 2 and answer with menu_exit_response, which send_and_wait
        // stores in answer.
        EXPECT_EQ(result, 2) << routing;
        EXPECT_EQ(json_parse(answer)["msg"], l2_pswd_window_msg::menu_exit_response) << routing;
    };
    set_l2_pswd_window set_window;
    exit_closes(set_window, "CloudClientSetL2Pswd", l2_pswd_window_msg::set_l2_pswd_window);
    change_l2_pswd_window change_window;
    exit_closes(change_window, "CloudClientChangeL2Pswd", l2_pswd_window_msg::change_l2_pswd_window);
    check_l2_pswd_window check_window;
    exit_closes(check_window, "CloudClientCheckL2Pswd", l2_pswd_window_msg::check_l2_pswd_window);
}

}  // namespace
