// The real client against the local service, driven as a user would through
// the automation socket, on the headless host.
#include "client_harness.h"
#include "platform/registry.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

using namespace client_e2e;

namespace {

// The hash the service expects for the demo password; the first test searches the client's log for
// it to show it is never written there.
const char* demo_hash = "6e9bece1914809fb8493146417e722f6";  // MD5 of "demo1234"

// Every test here runs against the suite's local service, reached through svc, and starts a real
// client process on a fresh client_home, so each test begins with no remembered account.
class client_login : public service_suite {};

// This test runs two client processes on one home. The first signs in with auto-login ticked and
// leaves from the tray. The second must then sign in by itself, and after a log-out it must show
// an empty login window.
TEST_F(client_login, account_sign_in_is_remembered_until_log_out) {
    client_home home;
    {
        // The client_process scope ends this process before the second start below, so the second
        // one reads only what the first wrote to disk.
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        EXPECT_EQ(ui.text(login, "btnLogin"), "登 录");
        // Auto-login is ticked before the account is entered, so the remember box must already be
        // ticked when the sign-in succeeds.
        ASSERT_TRUE(ui.click(login, "btnAutoLogin"));
        EXPECT_TRUE(ui.control(login, "btnRememberPassword")["selected"].asBool())
            << "auto-login ticks remember too";
        ASSERT_TRUE(enter_account(ui, login));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
        // Leaving from the tray, not closing the login window, is the exit path that keeps the
        // remembered account.
        ASSERT_TRUE(ui.leave_from_tray());
        EXPECT_EQ(client.wait_exit(), 0);
        // The client's log never holds the password hash.
        const std::string log_path = home.data() + "/Orlo/Log/Veltra_Cloud.log";
        EXPECT_TRUE(std::filesystem::exists(log_path));
        // npos means demo_hash appears nowhere in the log, including in the lines the sign-in
        // wrote.
        EXPECT_EQ(read_file(log_path).find(demo_hash), std::string::npos);
    }
    {
        // The next start signs in by itself.
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        // There is no login-window lookup first: the remembered account with auto-login leads
        // straight to the main window.
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));

        // Log-out (the result the config menu's "切换账户" closes with): an
        // empty login window that stays there.
        ASSERT_TRUE(ui.close(main, 1));
        ASSERT_TRUE(ui.window_gone(main));
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // Log-out clears both fields and both boxes, so the remembered account is gone and the
        // next start would not sign in either.
        EXPECT_EQ(ui.text(login, "editUsername"), "");
        EXPECT_EQ(ui.text(login, "editPassword"), "");
        EXPECT_FALSE(ui.control(login, "btnRememberPassword")["selected"].asBool());
        EXPECT_FALSE(ui.control(login, "btnAutoLogin")["selected"].asBool());
        // The window posts its automatic sign-in as it fills the remembered
        // account in: with the fields empty nothing was posted.
        EXPECT_EQ(ui.find_window("CloudClientMainFrame", 0), 0) << "no automatic sign-in after a log-out";
        EXPECT_EQ(ui.text(login, "btnLogin"), "登 录");
        ASSERT_TRUE(ui.click(login, "btnClose"));
        EXPECT_EQ(client.wait_exit(), 0);
    }
}

TEST_F(client_login, writes_nothing_into_the_folder_it_was_started_from_or_its_own) {
    // Names are sorted so that two listings compare equal whatever order directory_iterator
    // yields.
    const auto listing = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // The folder holding the client binary; its listing is taken before the client runs so that
    // any new file there would show up as a difference.
    const std::string bin = std::filesystem::path(program_path()).parent_path().string();
    const auto bin_before = listing(bin);
    client_home home;
    temp_dir scratch;
    {
        // scratch.path is passed as the folder the client is started from, as the test's name
        // says; it must stay empty.
        client_process client(home, svc->settings_file, {}, scratch.path);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // Remember is ticked, so the client would store an account if the sign-in finished; the
        // store must still not land in bin or scratch.
        ASSERT_TRUE(ui.click(login, "btnRememberPassword"));
        ASSERT_TRUE(enter_account(ui, login));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.close(main, 1));  // log-out
        const int again = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(again, 0);
        ASSERT_TRUE(ui.click(again, "btnClose"));
        EXPECT_EQ(client.wait_exit(), 0);
    }
    // gtest evaluates the streamed message only on failure, so front() runs only when the folder
    // is not empty and names its first entry.
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path)) << listing(scratch.path).front();
    EXPECT_EQ(listing(bin), bin_before) << "nothing beside the program";
    // The positive check: the session file does exist, but under the home's data folder.
    EXPECT_TRUE(std::filesystem::exists(home.data() + "/Orlo/orlo.session"))
        << "the engine's files are the user's";
}

// This test runs four client processes on one home. Remember without auto-login fills the fields
// but does not sign in. Typed text gets validated. Editing the account forgets the password. An
// untouched remembered hash still signs in.
TEST_F(client_login, a_remembered_password_signs_in_as_it_is_and_typing_replaces_it) {
    client_home home;
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        ASSERT_TRUE(ui.click(login, "btnRememberPassword"));
        ASSERT_TRUE(enter_account(ui, login));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        // Leaving from the tray keeps the remembered account for the next start.
        ASSERT_TRUE(ui.leave_from_tray());
        EXPECT_EQ(client.wait_exit(), 0);
    }
    {
        // Remembered without automatic sign-in: the fields come back filled
        // and the stored hash passes the length check as it is.
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        EXPECT_EQ(ui.text(login, "editUsername"), "demo");
        // 32 is the length of demo_hash, so the password field holds the stored hash, not the
        // typed password, which has 8 characters.
        EXPECT_EQ(ui.text(login, "editPassword").size(), 32u);
        EXPECT_TRUE(ui.control(login, "btnRememberPassword")["selected"].asBool());
        EXPECT_FALSE(ui.control(login, "btnAutoLogin")["selected"].asBool());
        // The automatic sign-in would have been posted as the box was ticked from the store.
        EXPECT_EQ(ui.find_window("CloudClientMainFrame", 0), 0);

        // Typed text is a password again and is checked as one.
        ASSERT_TRUE(ui.type(login, "editPassword", "x"));
        ASSERT_TRUE(ui.click(login, "btnLogin"));
        EXPECT_TRUE(ui.wait(login, "textErrorTip", "text", "密码长度为6-16位"));
    }
    {
        // A change of the account forgets the remembered password.
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // Any edit of the username clears the password and unticks both boxes in the same step.
        ASSERT_TRUE(ui.type(login, "editUsername", "x"));
        EXPECT_EQ(ui.text(login, "editPassword"), "");
        EXPECT_FALSE(ui.control(login, "btnRememberPassword")["selected"].asBool());
        EXPECT_FALSE(ui.control(login, "btnAutoLogin")["selected"].asBool());
    }
    {
        // This start relies on the third process not having changed the store, since a typed
        // username alone signs nothing in.
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // The fields are still filled from the store, so a plain click sends the stored hash as it
        // is.
        ASSERT_TRUE(ui.click(login, "btnLogin"));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0) << "the remembered hash signs in unchanged";
    }
}

// SMS mode shows a 60-second countdown that survives mode switches. Signing in with the code
// stores the phone but not the code, even with auto-login ticked.
TEST_F(client_login, sms_sign_in_counts_down_and_is_not_remembered_as_a_password) {
    client_home home;
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // Auto-login is ticked before switching to SMS mode, which hides the boxes; the second
        // start shows the code still was not kept.
        ASSERT_TRUE(ui.click(login, "btnAutoLogin"));
        ASSERT_TRUE(ui.click(login, "btnQuickLogin"));
        EXPECT_FALSE(ui.visible(login, "loginConfigLayout"));
        EXPECT_EQ(ui.control(login, "editPassword")["tip"].asString(), "短信验证码");
        ASSERT_TRUE(ui.type(login, "editUsername", demo_phone));
        ASSERT_TRUE(ui.click(login, "btnGetVerifyCode"));
        // The countdown starts at 60 and the button is disabled while it runs.
        ASSERT_TRUE(ui.wait(login, "btnGetVerifyCode", "text", "60s"));
        EXPECT_FALSE(ui.control(login, "btnGetVerifyCode")["enabled"].asBool());
        // The code is read from the local service's record of the SMS it sent to demo_phone.
        const std::string code = svc->last_sms(demo_phone);
        ASSERT_FALSE(code.empty());
        // Seeing 59s after 60s shows a one-second tick rather than a frozen label.
        ASSERT_TRUE(ui.wait(login, "btnGetVerifyCode", "text", "59s")) << "one tick a second";

        // Switching modes keeps the countdown running.
        ASSERT_TRUE(ui.click(login, "btnAccountLogin"));
        ASSERT_TRUE(ui.click(login, "btnQuickLogin"));
        EXPECT_FALSE(ui.control(login, "btnGetVerifyCode")["enabled"].asBool());
        // The button does not show its default text, so the countdown was not reset by the two
        // mode switches.
        EXPECT_NE(ui.text(login, "btnGetVerifyCode"), "获取验证码");

        // The mode switches emptied both fields, so the phone and code are typed again.
        ASSERT_TRUE(ui.type(login, "editUsername", demo_phone));
        ASSERT_TRUE(ui.type(login, "editPassword", code));
        ASSERT_TRUE(ui.click(login, "btnLogin"));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
        ASSERT_TRUE(ui.leave_from_tray());
        EXPECT_EQ(client.wait_exit(), 0);
    }
    {
        // The SMS code was not kept as a password: no automatic sign-in.
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // The phone was remembered as the account, and the password field is empty because the
        // code was not stored.
        EXPECT_EQ(ui.text(login, "editUsername"), demo_phone);
        EXPECT_EQ(ui.text(login, "editPassword"), "");
        // Without a password the window posts no automatic sign-in as it fills the account in.
        EXPECT_EQ(ui.find_window("CloudClientMainFrame", 0), 0);
    }
}

// Each case goes through a mode switch, optional typing and Return, then expects one error text.
// After every case the window must be idle again: error shown, button back to "登 录", input layout
// visible.
TEST_F(client_login, validation_and_service_errors_show_in_the_error_line) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    struct entry {
        const char* mode;
        const char* account;
        const char* password;
        const char* error;
    };
    // Only the last case reaches the service. The others fail local checks: "abc" has 3
    // characters, under 4. "12345678901234567" has 17, over 16. "12345678" has 8, over the SMS
    // limit of 6.
    const entry cases[] = {
        {"btnAccountLogin", "", "", "请输入通行证账号"},
        {"btnAccountLogin", "abc", "demo1234", "通行证长度为4-32位"},
        {"btnAccountLogin", "demo", "", "请输入密码"},
        {"btnAccountLogin", "demo", "12345678901234567", "密码长度为6-16位"},
        {"btnQuickLogin", "", "1234", "请输入通行证账号"},
        {"btnQuickLogin", demo_phone, "", "请输入短信验证码"},
        {"btnQuickLogin", demo_phone, "12345678", "短信验证码长度为4-6位"},
        {"btnAccountLogin", "demo", "wrongpass1", "账号或密码错误"},
    };
    for (const entry& c : cases) {
        SCOPED_TRACE(std::string(c.account) + " / " + c.password);
        ASSERT_TRUE(ui.click(login, c.mode));  // a mode switch empties both fields
        // An empty C string skips typing, so the field left empty by the mode switch is what gets
        // validated.
        if (*c.account) {
            ASSERT_TRUE(ui.type(login, "editUsername", c.account));
        }
        if (*c.password) {
            ASSERT_TRUE(ui.type(login, "editPassword", c.password));
        }
        // Return in the password field submits the same way the login button does.
        ASSERT_TRUE(ui.key(login, "editPassword", "return"));
        EXPECT_TRUE(ui.wait(login, "textErrorTip", "text", c.error));
        EXPECT_TRUE(ui.visible(login, "errorTip"));
        // wait, not a plain read, because the wrong-password case needs a round trip to the
        // service before the button returns.
        EXPECT_TRUE(ui.wait(login, "btnLogin", "text", "登 录"));
        EXPECT_TRUE(ui.visible(login, "accountInputLayout"));
    }
    // With no phone typed, requesting a code fails on the phone check, which has its own message
    // distinct from the sign-in errors.
    ASSERT_TRUE(ui.click(login, "btnQuickLogin"));
    ASSERT_TRUE(ui.click(login, "btnGetVerifyCode"));
    EXPECT_TRUE(ui.wait(login, "textErrorTip", "text", "请输入手机号码"));
}

// Twenty rounds of what a user does most; a sanitizer build's client reports
// any memory a round leaves behind through its exit status.
TEST_F(client_login, twenty_log_outs_and_sign_ins_each_start_afresh_and_the_client_ends_cleanly) {
    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    // All 20 rounds share one process, so leftovers from a round would build up and show in the
    // exit status after the loop.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // Every round must start with an empty username, so no log-out leaks the previous account.
        EXPECT_EQ(ui.text(login, "editUsername"), "");
        ASSERT_TRUE(enter_account(ui, login));
        const int main = ui.find_window("CloudClientMainFrame");
        ASSERT_NE(main, 0);
        ASSERT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
        ASSERT_TRUE(ui.close(main, 1));  // log-out
        // Waiting for the main window to go keeps the next round's find_window from landing on the
        // old login window.
        ASSERT_TRUE(ui.window_gone(main));
    }
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(ui.click(login, "btnClose"));
    // A sanitizer build reports leaks through this exit status, so 0 also means nothing was left
    // behind.
    EXPECT_EQ(client.wait_exit(), 0);
}

TEST_F(client_login, a_service_that_cannot_be_reached_is_named_in_the_log) {
    // The service's settings with a port nobody listens on.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(probe);
    client_home home;
    const std::string unreachable =
        svc->changed_settings(home.root.path + "/unreachable.json", [&](Json::Value& settings) {
            // ntohs turns the port from network byte order into the number written into the
            // address.
            settings["api_host"] = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        });

    client_process client(home, unreachable);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(enter_account(ui, login));
    // The user sees only the generic failure; the cause goes to the log, which is read once the
    // process has ended.
    EXPECT_TRUE(ui.wait(login, "textErrorTip", "text", "登录失败"));
    ASSERT_TRUE(ui.click(login, "btnClose"));
    EXPECT_EQ(client.wait_exit(), 0);
    const std::string log = read_file(home.data() + "/Orlo/Log/Veltra_Cloud.log");
    // The log names the endpoint and the system's reason for the failed connection.
    EXPECT_NE(log.find("/loginServer/login failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("Connection refused"), std::string::npos) << log;
}

TEST_F(client_login, a_failed_user_info_keeps_the_login_window_with_its_message_and_remembers_nothing) {
    // /user/get is set up to answer with code 30001 and this message; it is called after the login
    // request has succeeded.
    svc->fail_once("/user/get", "30001", "用户信息暂不可用");

    client_home home;
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        ASSERT_TRUE(ui.click(login, "btnRememberPassword"));
        ASSERT_TRUE(enter_account(ui, login));
        // The service's message is shown as it is in the login window's error line.
        EXPECT_TRUE(ui.wait(login, "textErrorTip", "text", "用户信息暂不可用"));
        EXPECT_TRUE(ui.visible(login, "errorTip"));
        EXPECT_EQ(ui.text(login, "btnLogin"), "登 录");
        EXPECT_TRUE(ui.visible(login, "accountInputLayout"));
        // 0 means the main window never opened, although the login itself succeeded.
        EXPECT_EQ(ui.find_window("CloudClientMainFrame", 0), 0) << "the message came instead of the window";
        ASSERT_TRUE(ui.click(login, "btnClose"));
        EXPECT_EQ(client.wait_exit(), 0);
    }
    // Only a finished hand-off writes the store.
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    EXPECT_EQ(ui.text(login, "editUsername"), "");
    EXPECT_FALSE(ui.control(login, "btnRememberPassword")["selected"].asBool());
}

TEST_F(client_login, device_verification_then_sign_in) {
    // change_demo sets the demo account so that the service asks for device verification after a
    // correct password.
    svc->change_demo({{"require_device_verify", true}});

    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(enter_account(ui, login));
    const int verify = ui.find_window("CloudClientVerifyDeviceLogin");
    ASSERT_NE(verify, 0);
    EXPECT_EQ(ui.text(verify, "textCaption"), "验证手机");
    // For device verification the phone number is shown as text, not as an edit field, because the
    // account already has a phone.
    EXPECT_FALSE(ui.visible(verify, "editPhoneNumber"));
    EXPECT_TRUE(ui.visible(verify, "textPhoneNumber"));
    EXPECT_FALSE(ui.text(verify, "textPhoneNumber").empty());

    ASSERT_TRUE(ui.click(verify, "btnOK"));
    EXPECT_TRUE(ui.wait(verify, "textErrorTip", "text", "请输入短信验证码"));
    // An empty code gives an error but leaves OK enabled, so the user can try again.
    EXPECT_TRUE(ui.control(verify, "btnOK")["enabled"].asBool());

    ASSERT_TRUE(ui.click(verify, "btnGetVerifyCode"));
    ASSERT_TRUE(ui.wait(verify, "btnGetVerifyCode", "text", "60s"));
    // The code goes to demo_phone, the phone that textPhoneNumber shows.
    const std::string code = svc->last_sms(demo_phone);
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(ui.type(verify, "editVerifyCode", code));
    ASSERT_TRUE(ui.click(verify, "btnOK"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
    EXPECT_TRUE(ui.wait(main, "nicknameText", "text", "演示用户"));
}

TEST_F(client_login, closing_the_login_window_while_device_verification_runs_ends_the_client) {
    svc->change_demo({{"require_device_verify", true}});

    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    ASSERT_TRUE(enter_account(ui, login));
    const int verify = ui.find_window("CloudClientVerifyDeviceLogin");
    ASSERT_NE(verify, 0);
    // As the window manager's close does: the dialog's thread must be let go.
    ASSERT_TRUE(ui.close(login, 0));
    // wait_exit returning 0 within its wait shows the client did not hang on the open dialog.
    EXPECT_EQ(client.wait_exit(), 0) << "the client hangs";
}

TEST_F(client_login, phone_binding_then_sign_in_and_closing_it_returns_to_idle) {
    // An empty phone plus require_phone_bind makes the service ask for a phone to be bound, using
    // the same dialog class as device verification.
    svc->change_demo({{"require_phone_bind", true}, {"phone", ""}});

    client_home home;
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);

    // Closing the binding leaves the login window idle, without an error.
    ASSERT_TRUE(enter_account(ui, login));
    int bind = ui.find_window("CloudClientVerifyDeviceLogin");
    ASSERT_NE(bind, 0);
    // Cancelling must leave the login window idle, with no error line.
    ASSERT_TRUE(ui.click(bind, "btnCancel"));
    ASSERT_TRUE(ui.window_gone(bind));
    EXPECT_TRUE(ui.wait(login, "btnLogin", "text", "登 录"));
    EXPECT_FALSE(ui.visible(login, "errorTip"));

    ASSERT_TRUE(ui.click(login, "btnLogin"));
    bind = ui.find_window("CloudClientVerifyDeviceLogin");
    ASSERT_NE(bind, 0);
    // The caption tells binding apart from device verification ("验证手机"), and here the phone is an
    // edit field.
    EXPECT_EQ(ui.text(bind, "textCaption"), "手机认证");
    EXPECT_TRUE(ui.visible(bind, "editPhoneNumber"));
    ASSERT_TRUE(ui.click(bind, "btnGetVerifyCode"));
    EXPECT_TRUE(ui.wait(bind, "textErrorTip", "text", "请输入要绑定的手机号码"));
    // 10 digits fail the 11-digit check, and the code button stays enabled.
    ASSERT_TRUE(ui.type(bind, "editPhoneNumber", "1390000000"));
    ASSERT_TRUE(ui.click(bind, "btnGetVerifyCode"));
    EXPECT_TRUE(ui.wait(bind, "textErrorTip", "text", "请输入11位手机号码"));
    EXPECT_TRUE(ui.control(bind, "btnGetVerifyCode")["enabled"].asBool());
    // Typing adds "2" to the 10 digits already there, giving the 11-digit 13900000002 that
    // last_sms is asked about.
    ASSERT_TRUE(ui.type(bind, "editPhoneNumber", "2"));
    ASSERT_TRUE(ui.click(bind, "btnGetVerifyCode"));
    const std::string code = svc->last_sms("13900000002");
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(ui.type(bind, "editVerifyCode", code));
    ASSERT_TRUE(ui.click(bind, "btnOK"));
    const int main = ui.find_window("CloudClientMainFrame");
    ASSERT_NE(main, 0);
}

TEST_F(client_login, links_open_the_web_host_with_the_channel_encoded) {
    client_home home;
    // An installer's channel value that would break the address unencoded.
    setenv("VELTRA_PLATFORM_ROOT", (home.root.path + "/platform").c_str(), 1);
    ASSERT_TRUE(platform::registry_write_value(platform::registry_hive::local_machine,
                                               "SOFTWARE\\Veltra_Cloud", "channel", "pc&x=1 #"));
    unsetenv("VELTRA_PLATFORM_ROOT");
    const std::string opened = home.root.path + "/opened.txt";
    // recording_opener writes each address the client asks to open into opened.txt, one line each.
    client_process client(home, svc->settings_file, recording_opener(home, opened));
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    const std::string web = svc->settings()["web_host"].asString();
    ASSERT_FALSE(web.empty());

    std::string expected;
    // Only the signup page carries the channel; the other three links are plain paths on the web
    // host.
    for (const auto& [button, page] :
         {std::pair{"btnRegist", "/?pid=pc%26x%3D1%20%23#signup"},
          std::pair{"btnForgetPassword", "/pwd-forget"}, std::pair{"btnUserProto", "/agreement"},
          std::pair{"btnDownloadApp", "/download"}}) {
        ASSERT_TRUE(ui.click(login, button));
        // expected collects every address so far, so each check also proves that no click opened
        // more than one address.
        expected += web + page + "\n";
        EXPECT_TRUE(eventually([&] { return read_file(opened) == expected; })) << read_file(opened);
    }
}

TEST_F(client_login, a_second_start_hands_over_to_the_first_and_ends) {
    client_home home;
    client_process first(home, svc->settings_file);
    auto& ui = first.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);

    // The user put the window away.
    ASSERT_TRUE(ui.click(login, "btnMin"));
    // state re-reads the window's entry on each call, so checks after the second start see its
    // current flags.
    auto state = [&] { return ui.window_entry(login); };
    ASSERT_TRUE(eventually([&] { return state()["minimized"].asBool(); }));
    EXPECT_FALSE(state()["foreground"].asBool());

    // A second process on the same home; it should hand over to the first and end with 0.
    client_process second(home, svc->settings_file);
    EXPECT_EQ(second.wait_exit(), 0);
    // The same window id means the first client's login window was neither closed nor recreated.
    EXPECT_EQ(ui.find_window("CloudClientLoginWnd"), login) << "the first client keeps running";
    // The running client's window is back in front of the user.
    EXPECT_TRUE(eventually([&] {
        const Json::Value w = state();
        return w["visible"].asBool() && !w["minimized"].asBool() && w["foreground"].asBool();
    })) << state();
}

TEST_F(client_login, update_flags_2_and_3_run_the_updater_before_the_login_window) {
    const std::string updater_line = "Veltra_Cloud_Updater\t-mannual_check_version=true\n";
    // Flags 0 and 1 must leave the updater stub's log empty; flags 2 and 3 must log one updater
    // line with the manual-check argument.
    for (const auto& [flag, expected] :
         {std::pair{0, ""}, std::pair{1, ""}, std::pair{2, updater_line.c_str()},
          std::pair{3, updater_line.c_str()}}) {
        SCOPED_TRACE("flag " + std::to_string(flag));
        Json::Value version;
        version["flag"] = flag;
        version["version"] = "9.9.9.9";
        // Sets what the service's version answer holds for the next client start.
        svc->control("/__control/version", version);

        // A fresh home for each flag, so the stub log holds only this flag's run.
        client_home home;
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // The updater has ended by the time the login window shows.
        EXPECT_EQ(read_file(home.stub_log()), expected);
    }
}

}  // namespace

// Settings that cannot reach the service (here: no application key) are named
// on the login window, file and missing key, at start and at every sign-in;
// no request goes out, neither to fail as "登录失败" nor for a QR code.
TEST_F(client_login, settings_that_cannot_reach_the_service_are_named_on_the_login_window) {
    client_home home;
    // app_key is removed from a copy of the settings; the message must name that file and the
    // missing key.
    const std::string keyless = svc->changed_settings(
        home.root.path + "/keyless.json", [](Json::Value& settings) { settings.removeMember("app_key"); });
    const std::string expected = "服务设置文件 " + keyless + " 缺少 app_key，无法连接服务";
    // "last" is the service's request marker before the client starts, so the later query returns
    // only requests this client sent.
    const std::string since = svc->control_get("/__control/requests?path=/none")["last"].asString();

    client_process client(home, keyless);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    // The box opens on its own at start, before any click.
    int box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0) << "the window says so as it opens";
    EXPECT_EQ(ui.text(box, "textMessage"), expected);
    ASSERT_TRUE(ui.click(box, "btnOK"));
    ASSERT_TRUE(ui.window_gone(box));

    ASSERT_TRUE(type_account(ui, login, demo_account, demo_password));
    // The click is not awaited because the message box it opens stays until its OK is clicked.
    ASSERT_TRUE(ui.click_async(login, "btnLogin"));
    box = ui.find_window("CloudClientMessageBox");
    ASSERT_NE(box, 0) << "signing in says it again";
    EXPECT_EQ(ui.text(box, "textMessage"), expected);
    ASSERT_TRUE(ui.click(box, "btnOK"));
    ASSERT_TRUE(ui.window_gone(box));
    // The button never left its idle text, so no sign-in was started.
    EXPECT_EQ(ui.text(login, "btnLogin"), "登 录") << "no sign-in was started";
    ASSERT_TRUE(ui.click(login, "btnClose"));
    EXPECT_EQ(client.wait_exit(10000), 0);
    const std::string log = read_file(home.data() + "/Orlo/Log/Veltra_Cloud.log");
    EXPECT_NE(log.find("settings: " + expected), std::string::npos) << log;
    // No login line in the log, matching the empty request list from the service below.
    EXPECT_EQ(log.find("/loginServer/login"), std::string::npos) << log;
    const Json::Value sent = svc->control_get("/__control/requests?since=" + since)["requests"];
    // Zero requests: neither a login nor a QR-code request reached the service.
    EXPECT_EQ(sent.size(), 0u) << sent.toStyledString();
}

// Return after ticking 记住密码 signs in: the box keeps the focus and leaves
// Return to the window. Space ticks and unticks it.
TEST_F(client_login, return_on_a_ticked_box_signs_in_and_space_toggles_it) {
    client_home home;
    {
        client_process client(home, svc->settings_file);
        auto& ui = client.ui();
        const int login = ui.find_window("CloudClientLoginWnd");
        ASSERT_NE(login, 0);
        // type_account fills both fields without pressing login, so only the keys below can start
        // the sign-in.
        ASSERT_TRUE(type_account(ui, login));
        const auto ticked = [&] { return ui.control(login, "btnRememberPassword")["selected"].asBool(); };
        // Space on the focused box toggles it, so two presses return it to unticked.
        ASSERT_TRUE(ui.key(login, "btnRememberPassword", "space"));
        EXPECT_TRUE(ticked());
        ASSERT_TRUE(ui.key(login, "btnRememberPassword", "space"));
        EXPECT_FALSE(ticked());
        ASSERT_TRUE(ui.click(login, "btnRememberPassword"));
        ASSERT_TRUE(ticked());
        // An empty control name sends Return to the window, which signs in although the box holds
        // the focus.
        ASSERT_TRUE(ui.key(login, "", "return"));
        ASSERT_NE(ui.find_window("CloudClientMainFrame"), 0);
        ASSERT_TRUE(ui.leave_from_tray());
        EXPECT_EQ(client.wait_exit(), 0);
    }
    // Still ticked when it signed in: the next start fills the account in.
    client_process client(home, svc->settings_file);
    auto& ui = client.ui();
    const int login = ui.find_window("CloudClientLoginWnd");
    ASSERT_NE(login, 0);
    EXPECT_TRUE(ui.control(login, "btnRememberPassword")["selected"].asBool());
    // 32 characters is the stored hash's length, so the password was remembered while the box was
    // still ticked at sign-in.
    EXPECT_EQ(ui.text(login, "editPassword").size(), 32u);
}
