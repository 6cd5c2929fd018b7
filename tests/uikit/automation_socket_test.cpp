// The automation socket as a test of a whole program uses it: JSON lines in,
// JSON lines out, while the program's UI thread runs a modal window.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>

#include "uikit/app.h"
#include "uikit/window.h"
#include "wait.h"

namespace {

// This login window's skin has the controls the test drives. notify and the timer handler give the
// socket commands effects that the test can check.
class login_window : public uikit::window {
public:
    std::string window_class_name() const override { return "CloudClientLoginWnd"; }
    std::string skin_file() const override { return "SampleLogin.xml"; }
    // The skin is read from the source tree, so VELTRA_SOURCE_DIR must be set in the environment.
    std::shared_ptr<uikit::skin_source> skin() const override {
        return uikit::folder_skin_source(std::string(std::getenv("VELTRA_SOURCE_DIR")) +
                                         "/uikit/tests/skins");
    }
    void notify(uikit::notification& n) override {
        // A click on the login button shows the error tip, which the wait and control commands
        // then observe.
        if (n.type == "click" && n.sender->name() == "btnLogin") {
            find_control("textErrorTip")->set_text("通行证长度为4-32位");
            find_control("errorTip")->set_visible(true);
        }
        // Return in the password field closes the window with 1, the result that run_modal is
        // expected to give.
        if (n.type == "return" && n.sender->name() == "editPassword") close(1);
    }
    // Only timer messages for tick_timer are counted and consumed. Returning false leaves every
    // other message to the window.
    bool handle_custom_message(uikit::message& m) override {
        if (m.kind != uikit::message_kind::timer || m.wparam != tick_timer) return false;
        ++ticks;
        return true;
    }

    static constexpr unsigned tick_timer = 7;
    // This is atomic because the tester thread reads it while the UI thread increments it.
    std::atomic<int> ticks{0};
};

class client {
public:
    // Connects to the Unix socket at path. addr is zero-filled and strncpy copies at most
    // sun_path's size less one, so the path stays NUL-terminated and a longer path is cut. A
    // failed connect leaves connected_ false.
    explicit client(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~client() { close(fd_); }
    bool connected() const { return connected_; }
    // Sends one request line and returns the first answer line, parsed. A short write, a read
    // error or the peer closing returns a null value.
    Json::Value ask(const std::string& line) {
        std::string out = line + "\n";
        if (write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return {};
        // Reads until a whole line is buffered. Bytes after the newline stay in buffer_ for the
        // next ask.
        while (buffer_.find('\n') == std::string::npos) {
            char buf[4096];
            auto n = read(fd_, buf, sizeof buf);
            if (n <= 0) return {};
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
        auto nl = buffer_.find('\n');
        Json::Value v;
        // Parse errors are ignored, which leaves v null or partly filled.
        Json::Reader().parse(buffer_.substr(0, nl), v);
        buffer_.erase(0, nl + 1);
        return v;
    }

private:
    int fd_;
    bool connected_ = false;
    std::string buffer_;
};

}  // namespace

TEST(automation_socket, drives_a_window_over_json_lines) {
    // mkdtemp replaces the XXXXXX in place, so dir must be a writable array.
    char dir[] = "/tmp/uikit_automation_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/socket";
    // The variable names the socket path that the kit opens when it is constructed.
    setenv("VELTRA_AUTOMATION", path.c_str(), 1);
    {
        // The inner scope destroys the kit before the socket's removal is checked below.
        uikit::kit kit(uikit::host_kind::headless);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // Only the owner may read and write the socket: mode 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        login_window w;
        ASSERT_TRUE(w.create(nullptr, "Orlo云盘"));
        // The tooltip is set here so the test can read it later both as an attribute and as the
        // shown tip.
        w.find_control("btnLogin")->set_tooltip("登录到云盘");
        // Runs on the tester thread while this thread is inside run_modal. Returns empty on
        // success, otherwise the name of the first step that failed.
        auto steps = [&]() -> std::string {
            client c(path);
            if (!c.connected()) return "cannot connect";
            auto found =
                c.ask(R"({"id":1,"cmd":"find_window","class":"CloudClientLoginWnd","title":"Orlo云盘"})");
            // The answer must echo id 1 and give the window's number, which every later request
            // uses.
            if (!found["ok"].asBool() || found["id"].asInt() != 1)
                return "find_window: " + found.toStyledString();
            auto id = std::to_string(found["window"].asInt());
            auto typed = c.ask(R"({"cmd":"type","window":)" + id + R"(,"name":"editUsername","text":"abc"})");
            if (!typed["ok"].asBool()) return "type";
            auto clicked = c.ask(R"({"cmd":"click","window":)" + id + R"(,"name":"btnLogin"})");
            if (!clicked["ok"].asBool()) return "click";
            // wait polls textErrorTip's visible property until it equals true or timeout_ms runs
            // out.
            auto waited = c.ask(R"({"cmd":"wait","window":)" + id +
                                R"(,"name":"textErrorTip","property":"visible","equals":true,"timeout_ms":)" +
                                std::to_string(test_support::wait_limit_ms()) + "}");
            if (!waited["ok"].asBool()) return "wait: " + waited.toStyledString();
            auto read = c.ask(R"({"cmd":"control","window":)" + id + R"(,"name":"textErrorTip"})");
            if (read["control"]["text"].asString() != "通行证长度为4-32位")
                return "control: " + read.toStyledString();
            auto user = c.ask(R"({"cmd":"control","window":)" + id + R"(,"name":"editUsername"})");
            if (user["control"]["text"].asString() != "abc") return "edit text";
            auto shot = c.ask(R"({"cmd":"screenshot","window":)" + id + R"(,"path":")" + std::string(dir) +
                              R"(/shot.png"})");
            if (!shot["ok"].asBool()) return "screenshot";
            auto bad = c.ask(R"({"cmd":"click","window":)" + id + R"(,"name":"noSuchButton"})");
            // A control that does not exist must give ok false together with an error text.
            if (bad["ok"].asBool() || bad["error"].asString().empty()) return "missing control clicked";
            if (c.ask("not json")["ok"].asBool()) return "bad line accepted";
            // Typing through the input method: the candidate window goes to the caret.
            auto composed = c.ask(R"({"cmd":"compose","window":)" + id +
                                  R"(,"name":"editUsername","steps":["z","zhang"],"commit":"张"})");
            user = c.ask(R"({"cmd":"control","window":)" + id + R"(,"name":"editUsername"})");
            // The commit appends 张 after abc. The candidate window's x must lie to the right of
            // the edit's left edge, bounds[0].
            if (!composed["ok"].asBool() || user["control"]["text"].asString() != "abc张" ||
                composed["cursor"][0].asInt() <= user["control"]["bounds"][0].asInt())
                return "compose: " + composed.toStyledString();
            // The control under a point, and a tooltip shown on hover.
            auto login_box = c.ask(R"({"cmd":"control","window":)" + id + R"(,"name":"btnLogin"})");
            auto& b = login_box["control"]["bounds"];
            // bounds are read as left, top, right, bottom. The midpoint of [10,20,90,40] would be
            // (50,30), a point inside the button.
            auto at = c.ask(R"({"cmd":"control_at","window":)" + id + R"(,"x":)" +
                            std::to_string((b[0].asInt() + b[2].asInt()) / 2) + R"(,"y":)" +
                            std::to_string((b[1].asInt() + b[3].asInt()) / 2) + "}");
            if (at["name"].asString() != "btnLogin") return "control_at: " + at.toStyledString();
            if (login_box["control"]["tooltip"].asString() != "登录到云盘") return "tooltip attribute";
            if (!c.ask(R"({"cmd":"hover","window":)" + id + R"(,"name":"btnLogin"})")["ok"].asBool())
                return "hover";
            std::string tip;
            // The tooltip appears some time after the hover, so it is polled until it is
            // non-empty.
            test_support::eventually([&] {
                tip = c.ask(R"({"cmd":"tooltip"})")["text"].asString();
                return !tip.empty();
            });
            if (tip != "登录到云盘") return "tooltip shown: " + tip;
            // A marker timer of the same period set after the window's own has
            // ticked: the window's timer has ticked at least as often.
            w.set_timer(login_window::tick_timer, 10);
            auto marked = c.ask(R"({"cmd":"ticks","period_ms":10,"count":5,"timeout_ms":)" +
                                std::to_string(test_support::wait_limit_ms()) + "}");
            // Read from the tester thread, hence the atomic counter. The timer is killed straight
            // after so that no further ticks arrive.
            const int seen = w.ticks;
            w.kill_timer(login_window::tick_timer);
            if (!marked["ok"].asBool() || seen < 5)
                return "ticks: " + std::to_string(seen) + " " + marked.toStyledString();
            // A period of 0 must be refused rather than waited on.
            if (c.ask(R"({"cmd":"ticks","period_ms":0,"count":5})")["ok"].asBool())
                return "a period of 0 ticks";
            c.ask(R"({"cmd":"type","window":)" + id + R"(,"name":"editPassword","text":"secret"})");
            // Return in editPassword makes notify close the window with 1, which ends run_modal.
            auto key = c.ask(R"({"cmd":"key","window":)" + id + R"(,"name":"editPassword","key":"return"})");
            if (!key["ok"].asBool()) return "key";
            // window_gone waits until the window is gone or timeout_ms runs out.
            auto gone = c.ask(R"({"cmd":"window_gone","window":)" + id + R"(,"timeout_ms":)" +
                              std::to_string(test_support::wait_limit_ms()) + "}");
            if (!gone["ok"].asBool()) return "window_gone";
            return "";
        };
        // The steps run on their own thread because this thread stays in run_modal below until the
        // window closes.
        auto tester = std::async(std::launch::async, [&] {
            auto failed = steps();
            if (!failed.empty()) w.close(-1);  // the modal run below ends either way
            return failed;
        });
        EXPECT_EQ(w.run_modal(), 1);
        // The UI thread stays responsive while the tester finishes.
        while (tester.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            uikit::pump_pending();
        // An empty result means every step passed; otherwise the text names the step that failed.
        EXPECT_EQ(tester.get(), "");
        struct stat shot {};
        // The screenshot file must exist. It is then removed so that rmdir can remove the emptied
        // directory.
        EXPECT_EQ(stat((std::string(dir) + "/shot.png").c_str(), &shot), 0);
        unlink((std::string(dir) + "/shot.png").c_str());
    }
    // The socket exists only while the program runs with the variable set.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    // Unset so that kits built later in the process open no socket at this path.
    unsetenv("VELTRA_AUTOMATION");
    rmdir(dir);
}

// A request whose members have the wrong type is answered with an error, as a
// line that is no JSON is, and the program goes on answering.
TEST(automation_socket, answers_every_malformed_request_with_an_error) {
    char dir[] = "/tmp/uikit_automation_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/socket";
    setenv("VELTRA_AUTOMATION", path.c_str(), 1);
    {
        uikit::kit kit(uikit::host_kind::headless);
        login_window w;
        ASSERT_TRUE(w.create(nullptr, "Orlo云盘"));
        auto steps = [&]() -> std::string {
            client c(path);
            if (!c.connected()) return "cannot connect";
            // find_window is called without a title here. A failed lookup leaves the window number
            // at 0.
            const auto id = std::to_string(
                c.ask(R"({"cmd":"find_window","class":"CloudClientLoginWnd"})")["window"].asInt());
            // Each line is valid JSON of the wrong shape: either not an object, or a member of the
            // wrong type, such as a window given as an object, a string, an array, or 1e30, which
            // no int holds.
            const std::string malformed[] = {
                "[1, 2]",
                R"("controls")",
                R"({"cmd":"controls","window":{"id":1}})",
                R"({"cmd":"controls","window":"1"})",
                R"({"cmd":"controls","window":[1]})",
                R"({"cmd":"controls","window":1e30})",
                R"({"cmd":"control","window":)" + id + R"(,"name":{"n":"editUsername"}})",
                R"({"cmd":"find_window","class":["CloudClientLoginWnd"]})",
                R"({"cmd":"window_gone","window":)" + id + R"(,"timeout_ms":"10"})",
                R"({"cmd":"click","window":)" + id + R"(,"name":"btnLogin","modifiers":[{"shift":true}]})",
                R"({"cmd":"click","window":)" + id + R"(,"name":"btnLogin","async":"yes"})",
                R"({"cmd":"type","window":)" + id + R"(,"name":"editUsername","text":{"t":"x"}})",
                R"({"cmd":"compose","window":)" + id + R"(,"name":"editUsername","steps":[["z"]]})",
                R"({"cmd":"row_counts","window":)" + id + R"(,"names":[{}]})",
                R"({"cmd":"select","window":)" + id + R"(,"name":"list","index":"2"})",
                R"({"cmd":"ticks","period_ms":"10","count":1})",
                R"({"cmd":"screenshot","window":)" + id + R"(,"from_screen":"no","path":"/tmp/x.png"})",
                R"({"cmd":"answer_chooser","cancel":"yes"})",
                R"({"cmd":"drop","window":)" + id + R"(,"uris":[{"u":1}]})",
                R"({"cmd":"tray_activate","tray":{"id":1}})",
                R"({"cmd":"picture","window":{"id":1},"name":"pic"})",
                R"({"cmd":"follow_link","window":)" + id + R"(,"name":"web","link":[]})",
            };
            for (std::size_t i = 0; i < std::size(malformed); ++i) {
                const std::string line = malformed[i];
                auto answer = c.ask(line);
                // A null answer means no line came back, so the program stopped answering.
                if (!answer.isObject()) return "no answer to " + line;
                if (answer["ok"].asBool() || answer["error"].asString().empty())
                    return "no error for " + line + ": " + answer.toStyledString();
            }
            // The answer carries the request's id, and the next request is served.
            auto tagged = c.ask(R"({"id":7,"cmd":"controls","window":{"id":1}})");
            if (tagged["id"].asInt() != 7) return "id: " + tagged.toStyledString();
            auto good = c.ask(R"({"cmd":"control","window":)" + id + R"(,"name":"editUsername"})");
            if (!good["ok"].asBool()) return "a good request after them: " + good.toStyledString();
            return "";
        };
        auto tester = std::async(std::launch::async, [&] {
            auto failed = steps();
            // Closes the window either way so that run_modal ends, with 1 only when every step
            // passed.
            w.close(failed.empty() ? 1 : -1);
            return failed;
        });
        EXPECT_EQ(w.run_modal(), 1);
        while (tester.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            uikit::pump_pending();
        EXPECT_EQ(tester.get(), "");
    }
    unsetenv("VELTRA_AUTOMATION");
    rmdir(dir);
}
