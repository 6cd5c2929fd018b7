#include "application.h"

#include "api/orlo_core.h"
#include "dialogs/message_box_window.h"
#include "dialogs/window_common.h"
#include "login/login_window.h"
#include "login/third_login_window.h"
#include "main/main_window.h"
#include "messages/orlo_core.h"
#include "platform/single_instance.h"
#include "runtime/crash_dump.h"
#include "runtime/file_helpers.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "runtime/mini_file_downloader.h"
#include "runtime/msg_routine.h"
#include "runtime/process_heap.h"
#include "runtime/settings.h"
#include "runtime/system_helpers.h"
#include "runtime/window_helpers.h"
#include "transfer/aria2_controller.h"
#include "transfer/delay_delete_files.h"
#include "transfer/error_box.h"
#include "transfer/transmission_tasks_manager.h"
#include "transfer/upload_controller.h"
#include "uikit/app.h"
#include "uikit/session_end.h"
#include "uikit/wnd_shadow.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

constexpr const char* instance_name = "{37C2DF2D-1C97-4E87-AD68-11D868B8995E}";
constexpr const char* product_title = "Orlo云盘";

// Held from the moment this process won the lock until the process ends.
std::unique_ptr<platform::single_instance_lock>& instance_lock() {
    static std::unique_ptr<platform::single_instance_lock> lock;
    return lock;
}

// Activation requests arrive on the lock's own thread; they reach the windows
// only while the kit runs.
std::mutex activation_mutex;
bool kit_running = false;

void set_kit_running(bool running) {
    std::lock_guard<std::mutex> guard(activation_mutex);
    kit_running = running;
}

void bring_own_window_to_front() {
    std::lock_guard<std::mutex> guard(activation_mutex);
    if (!kit_running) return;
    uikit::post([] {
        if (!uikit::activate_window("CloudClientLoginWnd", product_title))
            uikit::activate_window("CloudClientMainFrame", product_title);
    });
}

// The client's error box under the caption the transfer engine asks for.
class transfer_error_box : public message_box_window {
public:
    explicit transfer_error_box(std::string caption) : caption(std::move(caption)) {}
    void init_window() override {
        message_box_window::init_window();
        set_title(caption);
    }

private:
    std::string caption;
};

// The uploads' pauses after a lost answer. Tests shorten them through the
// environment (the length that stands for a second); nothing else changes them.
single_upload_task::unsure_waits upload_unsure_waits() {
    single_upload_task::unsure_waits waits;
    const char* text = std::getenv("VELTRA_UNSURE_SECOND_MS");
    const long unit = text ? std::strtol(text, nullptr, 10) : 0;
    if (unit <= 0 || unit >= 1000) return waits;
    waits.first = waits.first * unit / 1000;
    waits.longest = waits.longest * unit / 1000;
    waits.give_up_after = waits.give_up_after * unit / 1000;
    return waits;
}

// How long an upload's block may move nothing before it is sent again. Tests
// shorten it through the environment; nothing else changes it.
std::chrono::milliseconds upload_stall_limit() {
    const char* text = std::getenv("VELTRA_UPLOAD_STALL_MS");
    const long ms = text ? std::strtol(text, nullptr, 10) : 0;
    if (ms <= 0 || ms >= single_upload_task::default_stall_limit.count())
        return single_upload_task::default_stall_limit;
    return std::chrono::milliseconds(ms);
}

// Tests hold back every stop of a download on its way to the engine (the
// milliseconds it waits), so that the engine lets go of a file late, as on a
// loaded machine; nothing else sets it.
aria2_controller::setup engine_setup() {
    aria2_controller::setup setup;
    const char* text = std::getenv("VELTRA_ENGINE_STOP_DELAY_MS");
    const long delay = text ? std::strtol(text, nullptr, 10) : 0;
    if (delay > 0 && delay <= 60000) setup.stop_delay = std::chrono::milliseconds(delay);
    return setup;
}

void show_transfer_error(const std::string& caption, const std::string& text) {
    if (text.empty()) return;
    transfer_error_box box(caption);
    Json::Value param(Json::objectValue);
    param["message"] = text;
    param["show_type"] = Json::Value(static_cast<Json::UInt>(message_box_window::show_error));
    box.set_param(param);
    if (!box.create(nullptr, "CloudClientMessageBox", uikit::style_dialog)) {
        log_error(caption + ": " + text);
        return;
    }
    box.center();
    run_modal_result(box);
}

// One pass after another: login window, then main window, until a window
// ends with anything but 1.
void run_window_loop() {
    bool first_pass = true;
    for (;;) {
        // The previous pass's main window is gone before this one registers
        // "main_window", so nothing unregisters the name under the new one.
        auto main = std::make_unique<main_window>();
        int result = 0;
        {
            auto login = std::make_unique<login_window>();
            login->set_allow_auto_login(first_pass);
            first_pass = false;
            if (!login->create(nullptr, "CloudClientLoginWnd", uikit::style_minimize)) {
                log_error("entry: the login window cannot be created");
                return;
            }
            login->center();
            result = run_modal_result(*login);
        }
        if (result != 1) return;
        if (!main->create(nullptr, "CloudClientMainFrame", uikit::style_minimize)) {
            log_error("entry: the main window cannot be created");
            return;
        }
        main->center();
        result = run_modal_result(*main);
        main.reset();
        // The session's windows, rows and replies are freed by now: their
        // pages go back rather than stay resident beside the next session's.
        release_free_heap();
        if (result != 1) return;
    }
}

// The windows' drop shadows are drawn from the runtime's shadow bitmap.
void register_shadow_class() {
    uikit::CWndShadow::RegisterShadowClass([](int width, int height, const uikit::shadow_style& style,
                                              const std::function<bool(int, int)>& in_region) {
        shadow_parameters p;
        p.darkness = style.darkness;
        p.sharpness = style.sharpness;
        p.size = style.size;
        p.x_offset = style.x_offset;
        p.y_offset = style.y_offset;
        p.color = style.color;
        return BuildShadowBitmap(width, height, p, in_region);
    });
}

// GLib's messages (GTK's criticals among them) would otherwise reach only
// stderr. Debug messages keep GLib's own handling, which shows them only when
// G_MESSAGES_DEBUG asks for them.
GLogWriterOutput write_library_log(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                   gpointer user_data) {
    const char* label = nullptr;
    log_level level = log_level::info;
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        level = log_level::error;
        label = (flags & G_LOG_LEVEL_ERROR) ? "ERROR" : "CRITICAL";
    } else if (flags & G_LOG_LEVEL_WARNING) {
        level = log_level::warning;
        label = "WARNING";
    } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        label = "Message";
    } else {
        return g_log_writer_default(flags, fields, count, user_data);
    }
    std::string domain = "GLib";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        const char* value = static_cast<const char*>(fields[i].value);
        if (!value || (key != "GLIB_DOMAIN" && key != "MESSAGE")) continue;
        const std::string text = fields[i].length < 0
                                     ? std::string(value)
                                     : std::string(value, static_cast<size_t>(fields[i].length));
        (key == "MESSAGE" ? message : domain) = text;
    }
    // The shape GLib itself prints ("Gtk-CRITICAL **: ..."), so the lines read
    // and search as users know them.
    log_write(level, domain + "-" + label + " **: " + message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void start_logging(const std::string& data_folder) {
    if (!data_folder.empty()) {
        create_directories(data_folder + "/Log", 0700);
        log_set_file(data_folder + "/Log/Veltra_Cloud.log");
    }
    // GLib takes one writer per process.
    static std::once_flag writer_once;
    std::call_once(writer_once, [] { g_log_set_writer_func(write_library_log, nullptr, nullptr); });
    log_info("entry: Veltra_Cloud " + get_file_version() + " started");
}

bool acquire_single_instance() {
    auto lock = std::make_unique<platform::single_instance_lock>(instance_name);
    if (!lock->try_acquire()) return true;
    lock->listen(bring_own_window_to_front);
    instance_lock() = std::move(lock);
    return false;
}

void activate_running_instance() {
    const bool taken = platform::request_activation(instance_name);
    if (!taken) log_info("entry: no running client took the activation");
    // From a desktop's menu the second start ends without a word; one typed
    // in a terminal would look as if nothing happened.
    if (::isatty(STDERR_FILENO))
        std::fputs(taken
                       ? "Veltra_Cloud: the client is already running; its window was brought to the front.\n"
                       : "Veltra_Cloud: the client is already running, but it did not come to the front.\n",
                   stderr);
}

void check_update_at_start() {
    // Unusable settings would sign it with an empty key; the login window says why.
    if (!settings_problem().empty()) return;
    Json::Value request(Json::objectValue);
    request["msg"] = orlo_core_msg::check_update;
    request["param"]["current_version"] = get_file_version();
    std::string reply_text;
    if (!send_and_wait(request, reply_text, orlo_core_msg::routing_name)) return;
    Json::Value reply;
    if (!json_parse(reply, reply_text) || !reply.isObject()) return;
    const Json::Value param = json_get_object("param", reply);
    if (param.empty()) return;
    if (json_get_string(param, "code") != "10200") return;
    const Json::Value data = json_get_object("data", param);
    if (data.empty()) return;
    const int64_t flag = json_get_int64("flag", data);
    if (flag != 2 && flag != 3) return;
    log_info("entry: an update is due, running the updater");
    platform::process updater = launch_updater();
    if (updater.valid()) updater.wait();
}

int run_application() {
    // The kit comes first: the download engine's binding may have to show its
    // error box while it is being built.
    uikit::kit kit;
    set_transfer_error_box(show_transfer_error);

    // The long-lived components, in this order; torn down in reverse.
    auto core = std::make_unique<orlo_core>();
    auto engine = std::make_unique<aria2_controller>(engine_setup());
    auto uploads = std::make_unique<upload_controller>(upload_unsure_waits(), upload_stall_limit());
    auto downloader = std::make_unique<mini_file_downloader>();
    auto deleter = std::make_unique<delay_delete_files>();
    auto tasks = std::make_unique<transmission_tasks_manager>();
    auto third_login = std::make_unique<third_login_window_manager>();

    install_crash_filter();
    load_debug_report_address();
    // Window set-up: the shadow class (no compositor: windows go without shadows).
    register_shadow_class();

    set_kit_running(true);
    // A UI thread that waits for a reply keeps running the work marshalled to it.
    set_wait_pump([] { uikit::pump_pending(); });
    if (acquire_single_instance()) {
        activate_running_instance();
    } else {
        // The desktop's end of the session closes the windows as the user's close would not.
        uikit::session_end_watch session_end("Veltra_Cloud");
        check_update_at_start();
        run_window_loop();
    }
    set_wait_pump({});
    set_kit_running(false);

    third_login.reset();
    tasks.reset();
    deleter.reset();
    downloader.reset();
    uploads.reset();
    engine.reset();
    core.reset();
    set_transfer_error_box({});
    return 0;
}
