// Runs the real Veltra_Cloud against the local service and drives its windows
// over the kit's automation socket, as a user would.
#pragma once

#include "local_service/local_service.h"
#include "temp_folder.h"
#include "test_io.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace client_e2e {

using temp_dir = test_support::temp_folder;

// One line-oriented JSON conversation with a program's automation socket.
class automation {
public:
    // Waits for the socket to accept.
    bool connect(const std::string& socket_path);
    // Sends the request and returns the reply; {"ok": false} when the socket
    // failed or no reply came. A request that waits in the program (its
    // "timeout_ms") gets that long and the tests' wait limit on top, unless
    // reply_ms says otherwise.
    Json::Value call(Json::Value request, int reply_ms = 0);

    // Waits for a window of the class; a time-out of 0 looks once.
    int find_window(const std::string& class_name, int timeout_ms = test_support::wait_limit_ms());
    bool window_gone(int window);
    Json::Value control(int window, const std::string& name);
    // Every control of the window that shows, laid out for its size (the
    // "controls" request); null when the window is gone.
    Json::Value controls(int window);
    std::string text(int window, const std::string& name);
    bool visible(int window, const std::string& name);
    bool click(int window, const std::string& name);
    // A click whose reply comes before it runs: for a click that opens a modal
    // window or a file chooser answered over the socket.
    bool click_async(int window, const std::string& name);
    // Two presses as one double click; async as for click_async.
    bool double_click(int window, const std::string& name, bool async = false);
    // Waits for the open file chooser (and its title, when given) and answers it.
    bool answer_chooser(const std::vector<std::string>& paths, const std::string& title = {});
    // The names of a list's rows, in order.
    std::vector<std::string> row_names(int window, const std::string& list);
    bool type(int window, const std::string& name, const std::string& text);
    // Rests the pointer on the control: on its centre, or at x, y from its top-left corner.
    bool hover(int window, const std::string& name, std::optional<std::pair<int, int>> inside = std::nullopt);
    // Returns once a timer of period_ms that the program sets now has ticked
    // count times: each timer of the program with the same or a shorter period
    // set before has ticked at least as often. Where a timer that must stay
    // quiet would have shown.
    bool ticks(int period_ms, int count);
    // The window's entry in the program's list of windows; null when it is gone.
    Json::Value window_entry(int window);
    bool key(int window, const std::string& name, const std::string& key);
    bool close(int window, int result);
    // Waits until the control's property reads as `equals`.
    bool wait(int window, const std::string& name, const std::string& property, const Json::Value& equals,
              int timeout_ms = test_support::wait_limit_ms());
    bool screenshot(int window, const std::string& path, bool from_screen);
    // Opens the tray icon's menu (the first icon) and picks the item; the
    // menu window's id, 0 when the menu did not open or the item failed.
    int pick_tray_menu(const std::string& item);
    // Leaves the program as a user does: "退出" of the tray menu.
    bool leave_from_tray() { return pick_tray_menu("menuTrayIconExit") != 0; }

private:
    int fd = -1;
    std::string pending;

public:
    ~automation();
};

// The files of one user of the client: data, configuration, runtime folder.
struct client_home {
    temp_dir root;
    std::string data() const { return root.path + "/data"; }
    std::string runtime() const { return root.path + "/run"; }
    std::string stub_log() const { return root.path + "/stubs.log"; }
    // Unless first_run, the seeded users have signed in here before (their
    // folders exist), so no first-run guide comes between sign-in and the
    // main window.
    explicit client_home(bool first_run = false);
};

class client_process {
public:
    // Starts the client with the home's folders and the service's settings;
    // extra entries are added to (or replace) the environment, and one with an
    // empty value leaves its variable out. The client starts in working_folder,
    // by default the home's root, with its standard error on stderr_fd when one
    // is given (a terminal, a file).
    client_process(const client_home& home, const std::string& settings_file,
                   const std::map<std::string, std::string>& extra = {},
                   const std::string& working_folder = {}, int stderr_fd = -1);
    ~client_process();
    client_process(const client_process&) = delete;
    client_process& operator=(const client_process&) = delete;

    bool started() const { return pid > 0; }
    // Connects the automation socket (waits for the program to come up).
    automation& ui();
    // The exit status once the program ended; -1 when it did not within the
    // time-out.
    int wait_exit(int timeout_ms = test_support::wait_limit_ms());
    pid_t id() const { return pid; }

private:
    pid_t pid = -1;
    int status = -1;
    std::string socket_path;
    automation link;
    bool connected = false;
};

// The service shared by the tests of the binary, with test control on.
struct service_fixture {
    local_service::service service;
    temp_dir dir;
    std::string settings_file;
    // long_poll_ms: how long a QR status poll is held (0: the service's default).
    bool start(int long_poll_ms = 0);
    // Test control: POST with a JSON body, or GET; the parsed reply.
    Json::Value control(const std::string& path, const Json::Value& body);
    Json::Value control_get(const std::string& path);
    // The next request to path is refused with code and message.
    void fail_once(const std::string& path, const std::string& code, const std::string& message = {});
    // Changes fields of the demo user's record (device check, phone binding, phone, ...).
    void change_demo(std::initializer_list<std::pair<const char*, Json::Value>> fields);
    // The client's settings as the service wrote them.
    Json::Value settings() const;
    // The settings, changed, written to path; the path.
    std::string changed_settings(const std::string& path,
                                 const std::function<void(Json::Value&)>& change) const;
    // The newest unused SMS code sent to a phone; empty when none came.
    std::string last_sms(const std::string& phone);
    // Seeds the service anew from the default seed, with the demo user's
    // record changed first (files added to its tree, its privilege).
    bool reseed_demo(const std::function<void(Json::Value& demo)>& change);
};

// The base of the suites that run the client against one service per test
// binary: the service starts before the first test and stops after the
// last; before each test the demo user is put back as seeded (no device
// check, no phone binding, its phone), no update is offered, the WeChat page
// waits for a choice and no fault is left from an earlier test.
class service_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // Types the account and password into the login window.
    static bool type_account(automation& ui, int login, const std::string& account = demo_account,
                             const std::string& password = demo_password);
    // Types them and presses the sign-in button.
    static bool enter_account(automation& ui, int login, const std::string& account = demo_account,
                              const std::string& password = demo_password);
    // Signs the demo user in at the login window; the login window's id, 0
    // when a step failed.
    static int press_sign_in(automation& ui);
    // press_sign_in, then the main window's id once it shows; 0 otherwise.
    static int sign_in(automation& ui);
    // The id of the demo user's item of that name; empty when there is none.
    static std::string id_named(const std::string& name);
    // Whether the window's file list shows the item's row.
    static bool has_row(automation& ui, int w, const std::string& id);

    static constexpr const char* demo_account = "demo";
    static constexpr const char* demo_password = "demo1234";
    static constexpr const char* demo_phone = "13800000001";
    static inline service_fixture* svc = nullptr;
};

// A desktop opener in the home's bin folder that only writes down what it was
// asked to open, a line each, into record; the environment that puts it first
// on the PATH.
std::map<std::string, std::string> recording_opener(const client_home& home, const std::string& record);

std::string program_path();
// With VELTRA_UPDATE_RENDERINGS=1 the picture becomes the reference of that
// name in tests/client/renderings.
void keep_reference(const std::string& picture, const std::string& name);
using test_support::eventually;
using test_support::read_file;

}  // namespace client_e2e
