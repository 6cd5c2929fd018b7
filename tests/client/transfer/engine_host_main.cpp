// A stand-in client process for the restart test: starts the engine binding,
// hands it one download and exits 0 once the engine reports it complete.
// The test kills it mid-download and starts it again.
//
//   transfer_engine_host LIBRARY SESSION PORT FOLDER NAME URL CA_FILE
#include "messages/aria2_controller.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "runtime/settings.h"
#include "transfer/aria2_controller.h"

#include <chrono>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 8) return 2;
    client_settings s;
    s.ca_file = argv[7];
    set_settings(s);
    aria2_controller::setup setup;
    setup.library_path = argv[1];
    setup.session_path = argv[2];
    setup.conf_path = std::string(argv[2]) + ".conf";
    int port = std::stoi(argv[3]);
    setup.choose_port = [port] { return port; };
    aria2_controller controller(setup);
    if (!controller.engine_started()) return 3;

    Json::Value task;
    task["msg"] = aria2_controller_msg::new_task;
    task["sender"] = "host";
    task["param"]["gid"] = "restart-task";
    task["param"]["download_url"] = argv[6];
    task["param"]["out_file_name"] = argv[5];
    task["param"]["save_folder"] = argv[4];
    task["param"]["max_connection"] = "2";
    task["param"]["pause"] = "false";
    msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name, json_write_styled(task));

    for (int i = 0; i < 1200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Json::Value query;
        query["msg"] = aria2_controller_msg::query_download;
        std::string reply;
        send_and_wait(query, reply, aria2_controller_msg::routing_name);
        Json::Value answer = json_parse(reply);
        for (const auto& d : answer["param"]["stopped"]["result"]) {
            if (d["gid"].asString() != "restart-task") continue;
            return d["status"].asString() == "complete" ? 0 : 4;
        }
    }
    return 5;
}
