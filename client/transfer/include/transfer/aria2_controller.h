// The client's binding to the download engine.
//
// The constructor loads libfetch_engine.so from the program's folder and
// starts the engine with JSON-RPC on a loopback port and a random secret made
// for this run. Routed messages then become JSON-RPC exchanges: "new_task",
// "pause_task", "remove_task" from the task manager; "start", "stop",
// "set_global_option" and the once-a-second "query_download" from the main
// window. Callers know downloads by their task id only; the controller maps
// them to the engine's gids and back.
#pragma once

#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"

#include <json/json.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// What the engine command line is made of.
struct engine_command_options {
    std::string session_path = "./orlo.session";
    std::string conf_path = "./orlo.conf";
    int port = 0;
    std::string rpc_secret;
    std::string client_token;
    std::string ca_file;  // empty: the system's trust store
    bool enable_proxy = false;
    std::string proxy;
};

// The aria2 command line handed to the engine's start; every value quoted.
std::string build_engine_command_line(const engine_command_options& options);

// A proxy address the engine may be given: "http://" or "https://", optional
// user info, a host name or address and a port, nothing else.
bool is_plain_proxy_address(const std::string& address);

// One download as "aria2.addUri", "aria2.forcePause" and "aria2.forceRemove" see it.
struct aria2_download_request {
    std::string uri;
    std::string out;
    std::string dir;
    std::string pause;
    std::string max_connection_per_server;
    std::string max_download_limit;
    std::string header;
    std::string gid;  // the task id
};

class aria2_controller : public msg_routine_client {
public:
    struct setup {
        // Empty: libfetch_engine.so in the program's own folder.
        std::string library_path;
        // Empty: "orlo.session" and "orlo.conf" in the user's data folder.
        std::string session_path;
        std::string conf_path;
        std::string proxy_json_path;  // empty: proxy.json of the data folder
        // Empty: find_free_engine_port. Where it gives 0, or the engine does
        // not start on its port, the engine goes to the first port of the
        // range that can be listened on.
        std::function<int()> choose_port;
    };

    aria2_controller();
    explicit aria2_controller(setup s);
    ~aria2_controller() override;

    int engine_port() const { return port; }
    // Whether the engine library was loaded and its start called.
    bool engine_started() const { return started; }

protected:
    void on_message(const std::string& text) override;

private:
    // Loads and starts the engine; false when downloads are unavailable.
    bool start_engine(const setup& s);

    // One JSON-RPC exchange; false when the HTTP exchange failed.
    bool rpc_post(const Json::Value& request, std::string& answer);
    Json::Value make_request(const std::string& method);
    // The secret first, then the method's own parameters.
    Json::Value with_token(const Json::Value& params);

    bool change_global_option(const std::string& key, const std::string& value);
    bool add_uris(const std::vector<aria2_download_request>& records);
    bool force_pause(const std::vector<aria2_download_request>& records);
    bool force_remove(const std::vector<aria2_download_request>& records);
    bool tell_active(std::string& answer);
    bool tell_stopped(std::string& answer);
    bool tell_waiting(std::string& answer);
    bool query_downloads(std::string& active, std::string& stopped, std::string& waiting);
    Json::Value map_param_gids(const std::vector<aria2_download_request>& records);
    void map_result_gids(std::string& answer);

    void reply(const std::string& sender, const std::string& name);
    // On the engine's thread: the task's file is whole (download_records()).
    static void on_engine_complete(const char* gid, void* self);
    void mark_whole(const std::string& engine_gid);
    // On the engine's thread: the engine let go of the task's file (download_records()).
    static void on_engine_stopped(const char* gid, void* self);
    void settle(const std::string& engine_gid);

    std::string user_id;
    std::string rpc_id;
    int port = 0;
    bool proxy_enabled = false;
    std::string proxy_address;
    std::string rpc_secret;
    std::string command_line;
    bool started = false;
    CFastLock maps_lock;
    CFastLock ids_lock;
    std::map<std::string, std::string> engine_gid_to_task_id;
    std::map<std::string, std::string> task_id_to_engine_gid;
    // Finished, or stopped, before addUri's answer told their task (maps_lock).
    std::set<std::string> finished_before_mapped;
    std::set<std::string> stopped_before_mapped;
    // The engine's setters of its hooks; null for an engine without them.
    void (*set_complete_hook)(void (*)(const char*, void*), void*) = nullptr;
    void (*set_stopped_hook)(void (*)(const char*, void*), void*) = nullptr;
};
