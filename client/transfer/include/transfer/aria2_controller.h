// The client's binding to the download engine.
//
// The constructor loads libfetch_engine.so from the program's folder and
// starts the engine with JSON-RPC on a loopback port and a random secret made
// for this run. Routed messages then become JSON-RPC exchanges: "new_task",
// "pause_task", "remove_task" from the task manager; "start", "stop",
// "set_global_option" and the once-a-second "query_download" from the main
// window. Callers know downloads by their task id only; the controller maps
// them to the engine's gids and back.
//
// The engine opens a download's file by its name once the server first
// answers; each such open is admitted by download_records(), so that the
// engine writes only the very file handed over, as it was then.
//
// A removal is answered once the engine has let go of the download's file
// (it stopped the download and closed the file) and the file as the engine
// left it is recorded (download_records()), so that its sender shows the task
// stopped only when no byte of it lands any more. Until then the file is
// among engine_files(), which the delayed deletion leaves alone.
//
// A download's "new_task", "pause_task" and "remove_task" reach the engine in
// the order they were sent, although two worker threads take messages: while
// one of them is handled, the later ones of its task id wait and are handled
// next by the same worker. A pause or removal that comes while the task's
// addition is under way thus stops the download that addition makes.
#pragma once

#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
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
        // How long every pause and removal waits before it reaches the engine,
        // as on a machine too loaded to run the engine: tests make the engine
        // let go of a file late with it. Nothing else sets it.
        std::chrono::milliseconds stop_delay{0};
        // How long a removal waits for the engine to let go of the file of a
        // download it runs: it does so within a turn or two of its loop, a
        // loaded machine taking seconds.
        std::chrono::milliseconds let_go_limit = std::chrono::seconds(10);
    };

    aria2_controller();
    explicit aria2_controller(setup s);
    ~aria2_controller() override;

    int engine_port() const { return port; }
    // Whether the engine library was loaded and its start called.
    bool engine_started() const { return started; }

protected:
    // Holds a download's message back while an earlier one of its task id is handled.
    bool on_message_taken(const std::string& text) override;
    void on_message(const std::string& text) override;

private:
    // Loads and starts the engine.
    enum class engine_start { running, failed, ports_taken };
    engine_start start_engine(const setup& s);

    // One JSON-RPC exchange; false when the HTTP exchange failed, and then
    // *unreachable tells whether no engine listens on the port.
    bool rpc_post(const Json::Value& request, std::string& answer, bool* unreachable = nullptr);
    Json::Value make_request(const std::string& method);
    // The secret first, then the method's own parameters.
    Json::Value with_token(const Json::Value& params);

    bool change_global_option(const std::string& key, const std::string& value);
    // kept, when given, gets the task ids not added because the engine still
    // holds the file of their earlier download.
    bool add_uris(const std::vector<aria2_download_request>& records, bool* unreachable = nullptr,
                  std::vector<std::string>* kept = nullptr);
    // Has the engine let go of the task's earlier download before a new one
    // of the task is added; false when it has not within the bound.
    bool let_go_of_earlier_task(const aria2_download_request& record);
    bool force_pause(const std::vector<aria2_download_request>& records);
    bool force_remove(const std::vector<aria2_download_request>& records);
    // The engine's gid of the task; empty when the engine never took it.
    std::string engine_gid_of(const std::string& task_id);
    // Removes the task's download and returns once the engine has let go of
    // its file; false when it has not within a bound (which is logged).
    bool remove_and_let_go(const aria2_download_request& record);
    // The engine's status of a download ("active", "paused", ...); empty
    // when it knows none; false when the exchange failed.
    bool download_status(const std::string& engine_gid, std::string& status);
    bool tell_active(std::string& answer);
    bool tell_stopped(std::string& answer);
    bool tell_waiting(std::string& answer);
    bool query_downloads(std::string& active, std::string& stopped, std::string& waiting);
    Json::Value map_param_gids(const std::vector<aria2_download_request>& records);
    void map_result_gids(std::string& answer);

    void reply(const std::string& sender, const std::string& name);
    // "new_task_response": the task's download cannot start, for the reason
    // given (empty: none to tell).
    void refuse(const std::string& sender, const std::string& task_id, const char* reason);
    void handle(const Json::Value& message);
    // On the engine's thread: the task's file is whole (download_records()).
    static void on_engine_complete(const char* gid, void* self);
    void mark_whole(const std::string& engine_gid);
    // On the engine's thread: the download stopped and its file is closed.
    static void on_engine_released(const char* gid, void* self);
    // On the engine's thread: the engine opens a file (download_records()
    // admits a download's own).
    static int on_engine_open(const char* path, int fd, void* self);
    // On the engine's thread: the engine is about to delete a file (a
    // finished download's control file: download_records() records the
    // download whole first, and keeps it where that cannot be stored).
    static int on_engine_unlink(const char* path, void* self);
    // The engine writes nothing more of the download of this gid: whatever
    // follows the engine's letting go of a file starts here, the record of
    // the file as the engine left it (download_records()) first.
    void download_released(const std::string& engine_gid);

    std::string user_id;
    std::string rpc_id;
    int port = 0;
    bool proxy_enabled = false;
    std::string proxy_address;
    std::string rpc_secret;
    std::string command_line;
    bool started = false;
    // Why no engine runs, where none does: the user's remedy differs.
    engine_start start_result = engine_start::failed;
    CFastLock maps_lock;
    CFastLock ids_lock;
    std::map<std::string, std::string> engine_gid_to_task_id;
    std::map<std::string, std::string> task_id_to_engine_gid;
    // Finished, or let go of, before addUri's answer told their task (maps_lock).
    std::set<std::string> finished_before_mapped;
    std::set<std::string> released_before_mapped;
    // Earlier downloads of tasks being handed a new one, which goes on in
    // their file (maps_lock).
    std::set<std::string> replaced_downloads;
    // The engine's setters of its hooks; null for an engine without them.
    void (*set_complete_hook)(void (*)(const char*, void*), void*) = nullptr;
    void (*set_released_hook)(void (*)(const char*, void*), void*) = nullptr;
    int (*set_open_hook)(int (*)(const char*, int, void*), void*) = nullptr;
    int (*set_unlink_hook)(int (*)(const char*, void*), void*) = nullptr;
    // The downloads removals wait for, by engine gid: how many removals wait
    // and whether the engine has let go of it.
    struct release_wait {
        int waiting = 0;
        bool released = false;
    };
    std::mutex release_lock;
    std::condition_variable release_cv;
    std::map<std::string, release_wait> release_waits;
    std::chrono::milliseconds stop_delay{0};
    std::chrono::milliseconds let_go_limit{0};
    // The task ids one of whose messages is being handled, each with its
    // messages taken meanwhile, in the order they came (turns_lock).
    std::mutex turns_lock;
    std::map<std::string, std::deque<Json::Value>> download_turns;
};
