/*
 * Runs the real client program against a local service for end-to-end tests and talks to both.
 * service_suite starts one service_fixture per suite and resets the demo account, version flag,
 * faults and WeChat auto-answer before each test. client_home lays out the folders a client needs,
 * and client_process spawns the program with an environment built only from those folders, the
 * service's settings file and a per-process automation socket. ui() connects to that socket
 * lazily, and every automation method is one newline-terminated JSON request answered by one JSON
 * line through call(). The destructor closes the client's windows and kills it only if it does not
 * exit.
 */
#include "client_harness.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace client_e2e {

namespace {

using clock_type = std::chrono::steady_clock;

// An empty indentation makes jsoncpp write the whole value on one line, so the trailing newline
// alone ends a request, just as call() splits replies on the first newline.
std::string write_line(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v) + "\n";
}

// A parse failure gives a null value, so callers reading ["ok"].asBool() on it get false, and any
// missing field reads as empty or zero.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) return Json::Value();
    return v;
}

// An empty variable counts as unset: VELTRA_BIN_DIR="" still falls back to ".".
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

}  // namespace

std::string program_path() {
    return env_or("VELTRA_BIN_DIR", ".") + "/Veltra_Cloud";
}

// Copies only when VELTRA_UPDATE_RENDERINGS is exactly "1" and VELTRA_SOURCE_DIR is set, so
// ordinary runs leave the references untouched; a failed copy throws
// std::filesystem::filesystem_error.
void keep_reference(const std::string& picture, const std::string& name) {
    const char* update = std::getenv("VELTRA_UPDATE_RENDERINGS");
    const char* source = std::getenv("VELTRA_SOURCE_DIR");
    if (!update || std::string(update) != "1" || !source) return;
    std::filesystem::copy_file(picture, std::string(source) + "/tests/client/renderings/" + name,
                               std::filesystem::copy_options::overwrite_existing);
}

// --- automation

automation::~automation() {
    if (fd >= 0) ::close(fd);
}

bool automation::connect(const std::string& socket_path) {
    // Retried through eventually because the client binds its socket some time after it starts;
    // each try takes a fresh socket, since one whose connect failed is closed and not reused.
    return eventually([&] {
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copying at most sizeof sun_path - 1 bytes leaves the last byte of the zeroed address as
        // the terminator.
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd = s;
            return true;
        }
        ::close(s);
        return false;
    });
}

Json::Value automation::call(Json::Value request, int reply_ms) {
    // With no explicit reply_ms, the client is given the request's own server-side wait plus the
    // wait limit, so a "wait" of 5000 ms under a 10000 ms limit is read for up to 15000 ms before
    // giving up.
    const int timeout_ms =
        reply_ms > 0 ? reply_ms : request.get("timeout_ms", 0).asInt() + test_support::wait_limit_ms();
    Json::Value failed(Json::objectValue);
    failed["ok"] = false;
    if (fd < 0) return failed;
    const std::string line = write_line(request);
    std::size_t done = 0;
    while (done < line.size()) {
        // Sends in a loop because a stream socket may take part of the line; MSG_NOSIGNAL turns a
        // closed peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return failed;
        done += static_cast<std::size_t>(n);
    }
    const auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Bytes after the first newline stay in pending, so a reply that arrived together with
        // another line is still returned to the next call.
        if (auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string reply = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return parse(reply);
        }
        // The time left is recomputed on each pass, so several partial reads together never wait
        // past the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now()).count();
        if (left <= 0) return failed;
        pollfd p{fd, POLLIN, 0};
        // poll returns 0 on timeout and -1 on error, including an interrupted wait; both end the
        // call as failed.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return failed;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return failed;
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

int automation::find_window(const std::string& class_name, int timeout_ms) {
    Json::Value r;
    r["cmd"] = "find_window";
    r["class"] = class_name;
    r["timeout_ms"] = timeout_ms;
    Json::Value reply = call(r);
    // Zero means no window, the value the tests assert against.
    return reply["ok"].asBool() ? reply["window"].asInt() : 0;
}

bool automation::window_gone(int window) {
    Json::Value r;
    r["cmd"] = "window_gone";
    r["window"] = window;
    r["timeout_ms"] = test_support::wait_limit_ms();
    return call(r)["ok"].asBool();
}

Json::Value automation::control(int window, const std::string& name) {
    Json::Value r;
    r["cmd"] = "control";
    r["window"] = window;
    r["name"] = name;
    Json::Value reply = call(r);
    // On failure this is a null value, so ["bounds"] of it is not an array and on_screen-style
    // callers can detect it.
    return reply["ok"].asBool() ? reply["control"] : Json::Value();
}

Json::Value automation::controls(int window) {
    Json::Value r;
    r["cmd"] = "controls";
    r["window"] = window;
    Json::Value reply = call(r);
    return reply["ok"].asBool() ? reply["controls"] : Json::Value();
}

std::string automation::text(int window, const std::string& name) {
    // A missing control reads as an empty string here and as false in visible().
    return control(window, name)["text"].asString();
}

bool automation::visible(int window, const std::string& name) {
    return control(window, name)["visible"].asBool();
}

bool automation::click(int window, const std::string& name) {
    Json::Value r;
    r["cmd"] = "click";
    r["window"] = window;
    r["name"] = name;
    return call(r)["ok"].asBool();
}

bool automation::click_async(int window, const std::string& name) {
    Json::Value r;
    r["cmd"] = "click";
    r["window"] = window;
    r["name"] = name;
    // The same click request with async set; what the client does differently is decided on its
    // side.
    r["async"] = true;
    return call(r)["ok"].asBool();
}

bool automation::double_click(int window, const std::string& name, bool async) {
    Json::Value r;
    r["cmd"] = "click";
    r["window"] = window;
    r["name"] = name;
    r["double"] = true;
    if (async) r["async"] = true;
    return call(r)["ok"].asBool();
}

// Two round trips: first wait for a file chooser to be open, then answer it with the paths; an
// empty title skips the title check, and a mismatch leaves the chooser unanswered.
bool automation::answer_chooser(const std::vector<std::string>& paths, const std::string& title) {
    Json::Value wait;
    wait["cmd"] = "chooser";
    wait["timeout_ms"] = test_support::wait_limit_ms();
    const Json::Value chooser = call(wait);
    if (!chooser["ok"].asBool()) return false;
    if (!title.empty() && chooser["chooser"]["title"].asString() != title) return false;
    Json::Value answer;
    answer["cmd"] = "answer_chooser";
    answer["paths"] = Json::Value(Json::arrayValue);
    for (const auto& p : paths) answer["paths"].append(p);
    return call(answer)["ok"].asBool();
}

std::vector<std::string> automation::row_names(int window, const std::string& list) {
    Json::Value r;
    r["cmd"] = "rows";
    r["window"] = window;
    r["name"] = list;
    const Json::Value reply = call(r);
    std::vector<std::string> names;
    // A failed reply has no "rows", and iterating a null value yields nothing, so failure reads as
    // an empty list.
    for (const Json::Value& row : reply["rows"]) names.push_back(row["name"].asString());
    return names;
}

// Opens the tray menu at fixed coordinates, then finds the popup of class Menu and clicks the
// item; returns the menu's id, or 0 if any step failed.
int automation::pick_tray_menu(const std::string& item) {
    Json::Value r;
    r["cmd"] = "tray_menu";
    r["tray"] = 0;
    r["x"] = 1800;
    r["y"] = 1000;
    if (!call(r)["ok"].asBool()) return 0;
    const int menu = find_window("Menu");
    if (menu == 0 || !click(menu, item)) return 0;
    return menu;
}

bool automation::type(int window, const std::string& name, const std::string& text) {
    Json::Value r;
    r["cmd"] = "type";
    r["window"] = window;
    r["name"] = name;
    r["text"] = text;
    return call(r)["ok"].asBool();
}

bool automation::hover(int window, const std::string& name, std::optional<std::pair<int, int>> inside) {
    Json::Value r;
    r["cmd"] = "hover";
    r["window"] = window;
    r["name"] = name;
    // The point is sent only when given; without it the client picks the place inside the control.
    if (inside) {
        r["x"] = inside->first;
        r["y"] = inside->second;
    }
    return call(r)["ok"].asBool();
}

bool automation::ticks(int period_ms, int count) {
    Json::Value r;
    r["cmd"] = "ticks";
    r["period_ms"] = period_ms;
    r["count"] = count;
    r["timeout_ms"] = test_support::wait_limit_ms();
    return call(r)["ok"].asBool();
}

// Fetches every window and picks the one with this id; an absent window gives a null value, whose
// ["visible"] reads false.
Json::Value automation::window_entry(int window) {
    Json::Value r;
    r["cmd"] = "windows";
    const Json::Value reply = call(r);
    for (const auto& w : reply["windows"])
        if (w["id"].asInt() == window) return w;
    return {};
}

bool automation::key(int window, const std::string& name, const std::string& key) {
    Json::Value r;
    r["cmd"] = "key";
    r["window"] = window;
    r["name"] = name;
    r["key"] = key;
    return call(r)["ok"].asBool();
}

bool automation::close(int window, int result) {
    Json::Value r;
    r["cmd"] = "close";
    r["window"] = window;
    r["result"] = result;
    return call(r)["ok"].asBool();
}

bool automation::wait(int window, const std::string& name, const std::string& property,
                      const Json::Value& equals, int timeout_ms) {
    Json::Value r;
    r["cmd"] = "wait";
    r["window"] = window;
    r["name"] = name;
    r["property"] = property;
    r["equals"] = equals;
    r["timeout_ms"] = timeout_ms;
    return call(r)["ok"].asBool();
}

bool automation::screenshot(int window, const std::string& path, bool from_screen) {
    Json::Value r;
    r["cmd"] = "screenshot";
    r["window"] = window;
    r["path"] = path;
    r["from_screen"] = from_screen;
    return call(r)["ok"].asBool();
}

// --- the client

client_home::client_home(bool first_run) {
    // Every client folder lives under root, so each home is separate from the test machine and
    // from other homes.
    for (const char* sub : {"/data", "/config", "/home", "/platform"})
        std::filesystem::create_directories(root.path + sub);
    // Unless first_run, the per-user folders for four accounts already exist with mode 0700, as if
    // the client had run before.
    if (!first_run)
        for (const char* user : {"10001", "10002", "10003", "10004"}) {
            const std::string folder = data() + "/Orlo/" + user;
            std::filesystem::create_directories(folder);
            ::chmod(folder.c_str(), 0700);
            ::chmod((data() + "/Orlo").c_str(), 0700);
        }
    // The runtime folder is made 0700, as the XDG base directory rules expect of XDG_RUNTIME_DIR.
    std::filesystem::create_directories(runtime());
    ::chmod(runtime().c_str(), 0700);
}

client_process::client_process(const client_home& home, const std::string& settings_file,
                               const std::map<std::string, std::string>& extra,
                               const std::string& working_folder, int stderr_fd) {
    // The counter gives each client started by this test process its own socket path, even when
    // two share a home.
    static std::atomic<int> counter{0};
    socket_path = home.root.path + "/ui" + std::to_string(++counter) + ".sock";
    // The environment is built from scratch rather than inherited; only the variables copied below
    // come from the test's own.
    std::map<std::string, std::string> env{
        {"PATH", env_or("PATH", "/usr/bin:/bin")},
        {"HOME", home.root.path + "/home"},
        {"LANG", "C.UTF-8"},
        {"XDG_DATA_HOME", home.data()},
        {"XDG_CONFIG_HOME", home.root.path + "/config"},
        {"XDG_RUNTIME_DIR", home.runtime()},
        {"VELTRA_PLATFORM_ROOT", home.root.path + "/platform"},
        {"VELTRA_SETTINGS", settings_file},
        {"VELTRA_AUTOMATION", socket_path},
        {"VELTRA_STUB_LOG", home.stub_log()},
    };
    // A sanitizer build's client needs the same suppressions as the test itself.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "G_SLICE"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    // Or leak-check options of its own (veltra_leak_check_skips_tls(... CLIENT)).
    if (const char* value = std::getenv("VELTRA_CLIENT_LSAN_OPTIONS")) env["LSAN_OPTIONS"] = value;
    // Entries in extra override the defaults above.
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> texts;
    // Empty values are dropped, so passing an empty value in extra removes that variable; for
    // example {"DISPLAY", ""} starts the client with no DISPLAY.
    for (const auto& [k, v] : env)
        if (!v.empty()) texts.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp points into the strings in texts, which must stay alive until posix_spawn has returned.
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string program = program_path();
    std::string folder = working_folder.empty() ? home.root.path : working_folder;
    // The program gets no arguments beyond its own path.
    char* argv[] = {program.data(), nullptr};

    // Spawned the way a shell or Python starts a program (and so the
    // benchmarks' reference programs), not by a fork of this process: a
    // test's process holds the local service and its threads, and copying its
    // mappings for the child to drop at its exec added tens of milliseconds
    // to the client's start.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the given folder, or in the home's root when none is given.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Stdin is /dev/null; stdout is inherited, and stderr too unless stderr_fd is given.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
    pid_t child = -1;
    const int failed = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid keeps its initial value, so wait_exit returns -1 and the destructor does
    // nothing.
    if (failed != 0) {
        std::fprintf(stderr, "client_process: cannot start %s in %s: %s\n", program.c_str(), folder.c_str(),
                     std::strerror(failed));
        return;
    }
    pid = child;
}

client_process::~client_process() {
    // Nothing to do if the program never started or its exit status is already known.
    if (pid <= 0 || status >= 0) return;
    // Close what is open, as a user leaving would; kill only a program that hangs.
    if (connected) {
        Json::Value r;
        r["cmd"] = "windows";
        // A 3000 ms reply limit keeps a hung client from holding the destructor for the full wait
        // limit before it is killed.
        Json::Value reply = link.call(r, 3000);
        for (const auto& w : reply["windows"]) link.close(w["id"].asInt(), 8);
    }
    // The process is reaped after the kill so it does not stay a zombie.
    if (wait_exit() < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

automation& client_process::ui() {
    // Retries on each call until a connection succeeds; once connected the link is reused.
    if (!connected) connected = link.connect(socket_path);
    return link;
}

int client_process::wait_exit(int timeout_ms) {
    // The status is cached because waitpid can reap a child only once.
    if (status >= 0) return status;
    if (pid <= 0) return -1;
    const auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r == pid) {
            // Exit code as a shell reports it: a normal exit gives its code, and a death by
            // SIGKILL (9) gives 128 + 9 = 137.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return status;
        }
        if (clock_type::now() >= end) return -1;
        // Polls every 20 ms with WNOHANG instead of blocking, so the timeout is kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// --- the service

bool service_fixture::start(int long_poll_ms) {
    local_service::service_options options;
    // Zero or a negative value keeps the service's default long-poll time.
    if (long_poll_ms > 0) options.long_poll_ms = long_poll_ms;
    options.data_dir = dir.path + "/service";
    options.seed_file = env_or("VELTRA_SOURCE_DIR", ".") + "/tools/local_service/seed/default.json";
    options.test_control = true;
    options.settings_out = dir.path + "/settings.json";
    // Clients are started with this file as VELTRA_SETTINGS, so it is where the service writes its
    // settings.
    settings_file = options.settings_out;
    std::string error;
    return service.start(options, &error);
}

namespace {

// A new HTTPS connection per request, verified against the service's own CA file.
std::unique_ptr<httplib::SSLClient> connect_service(const local_service::service& s) {
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", s.port());
    c->set_ca_cert_path(s.ca_file().c_str());
    c->enable_server_certificate_verification(true);
    // A loaded machine may take long to answer: a control request that gave
    // up would leave the test's view of the service empty, and the test
    // waiting for rows that can never match it. Only a hang ends it.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(test_support::wait_limit());
    c->set_connection_timeout(limit);
    c->set_read_timeout(limit);
    c->set_write_timeout(limit);
    return c;
}

}  // namespace

Json::Value service_fixture::control(const std::string& path, const Json::Value& body) {
    auto c = connect_service(service);
    auto res = c->Post(path, write_line(body), "application/json");
    // No response or an unparsable body gives a null value.
    return res ? parse(res->body) : Json::Value();
}

Json::Value service_fixture::control_get(const std::string& path) {
    auto c = connect_service(service);
    auto res = c->Get(path);
    return res ? parse(res->body) : Json::Value();
}

std::string service_fixture::last_sms(const std::string& phone) {
    std::string code;
    eventually([&] {
        Json::Value codes = control_get("/__control/sms?phone=" + phone)["codes"];
        // Scans from the newest code back to the first one not yet used, stopping once one is
        // found; an empty string means none came within the wait.
        for (int i = static_cast<int>(codes.size()) - 1; i >= 0 && code.empty(); --i)
            if (!codes[i]["used"].asBool()) code = codes[i]["code"].asString();
        return !code.empty();
    });
    return code;
}

void service_fixture::fail_once(const std::string& path, const std::string& code,
                                const std::string& message) {
    Json::Value fault;
    fault["path"] = path;
    fault["code"] = code;
    // The message is sent only when given.
    if (!message.empty()) fault["message"] = message;
    control("/__control/faults", fault);
}

void service_fixture::change_demo(std::initializer_list<std::pair<const char*, Json::Value>> fields) {
    Json::Value user;
    user["passport"] = "demo";
    for (const auto& [name, value] : fields) user[name] = value;
    control("/__control/user", user);
}

Json::Value service_fixture::settings() const {
    return parse(read_file(settings_file));
}

// Writes a changed copy of the service's settings to path and returns path, ready to pass to
// client_process as its settings file.
std::string service_fixture::changed_settings(const std::string& path,
                                              const std::function<void(Json::Value&)>& change) const {
    Json::Value changed = settings();
    change(changed);
    std::ofstream(path) << changed.toStyledString();
    return path;
}

bool service_fixture::reseed_demo(const std::function<void(Json::Value& demo)>& change) {
    // Starts from the seed file each time, so changes from earlier reseeds do not pile up; false
    // if the file is missing or not a JSON object.
    const Json::Value seed_file =
        parse(read_file(env_or("VELTRA_SOURCE_DIR", ".") + "/tools/local_service/seed/default.json"));
    if (!seed_file.isObject()) return false;
    Json::Value seed = seed_file;
    // Applied to every user whose passport is "demo".
    for (Json::Value& user : seed["users"])
        if (user["passport"] == "demo") change(user);
    return control("/__control/seed", seed)["ok"].asBool();
}

// Puts a shell script named xdg-open first on PATH that appends its first argument to record; the
// returned map is meant as client_process's extra environment.
std::map<std::string, std::string> recording_opener(const client_home& home, const std::string& record) {
    std::filesystem::create_directories(home.root.path + "/bin");
    const std::string opener = home.root.path + "/bin/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", home.root.path + "/bin:" + (path ? path : "/usr/bin:/bin")}};
}

// --- the suites' base

void service_suite::SetUpTestSuite() {
    // One service serves every test of the suite; SetUp resets its state between tests.
    svc = new service_fixture;
    ASSERT_TRUE(svc->start());
}

void service_suite::TearDownTestSuite() {
    delete svc;
    svc = nullptr;
}

void service_suite::SetUp() {
    // A failed suite start leaves svc null, and each test stops here.
    ASSERT_NE(svc, nullptr);
    Json::Value user;
    // The demo account is set back to sign in without device verification or phone binding.
    user["passport"] = demo_account;
    user["require_device_verify"] = false;
    user["require_phone_bind"] = false;
    user["phone"] = demo_phone;
    svc->control("/__control/user", user);
    Json::Value version;
    version["flag"] = 0;
    svc->control("/__control/version", version);
    // Clears faults left over from an earlier test's fail_once calls.
    svc->service.control("DELETE", "/__control/faults", "");
    svc->control("/__control/wechat/auto", Json::Value(Json::objectValue));
}

bool service_suite::type_account(automation& ui, int login, const std::string& account,
                                 const std::string& password) {
    return ui.type(login, "editUsername", account) && ui.type(login, "editPassword", password);
}

bool service_suite::enter_account(automation& ui, int login, const std::string& account,
                                  const std::string& password) {
    return type_account(ui, login, account, password) && ui.click(login, "btnLogin");
}

int service_suite::press_sign_in(automation& ui) {
    const int login = ui.find_window("CloudClientLoginWnd");
    // Uses only the window, so the account and password take their defaults; returns the login
    // window's id, or 0 if it was not found or the entry failed.
    return login != 0 && enter_account(ui, login) ? login : 0;
}

int service_suite::sign_in(automation& ui) {
    // Returns the main frame's id once sign-in was pressed, 0 otherwise.
    return press_sign_in(ui) != 0 ? ui.find_window("CloudClientMainFrame") : 0;
}

std::string service_suite::id_named(const std::string& name) {
    // Looks up the demo tree on the service and returns the first item's resourceId with that
    // name, or an empty string if none has it.
    const Json::Value tree = svc->control_get("/__control/tree?passport=demo");
    for (const Json::Value& v : tree["items"])
        if (v["name"].asString() == name) return v["resourceId"].asString();
    return {};
}

bool service_suite::has_row(automation& ui, int w, const std::string& id) {
    // Rows are named by resource id, so this compares ids, not shown names.
    const auto rows = ui.row_names(w, "fileList");
    return std::find(rows.begin(), rows.end(), id) != rows.end();
}

}  // namespace client_e2e
