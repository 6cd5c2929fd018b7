// A stand-in client process for the engine port tests, as the engine starts
// once in a process: starts the engine binding as the client does, writes
// "box <text>" when the error box is shown and "port <n>" once the engine
// runs, downloads one file as "file.bin" into FOLDER and exits 0 once the
// engine reports it complete (3: no engine, 4: the download failed, 5: hung).
//
//   transfer_engine_port_host LIBRARY FOLDER CHOICE URL CA_FILE
//
// CHOICE is "search" for the client's own port search, else the port that
// choose_port gives.
#include "messages/aria2_controller.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "runtime/settings.h"
#include "transfer/aria2_controller.h"
#include "transfer/error_box.h"
#include "wait.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    const std::string folder = argv[2];
    const std::string choice = argv[3];
    client_settings s;
    s.ca_file = argv[5];
    set_settings(s);
    set_transfer_error_box([](const std::string&, const std::string& text) {
        std::printf("box %s\n", text.c_str());
        std::fflush(stdout);
    });
    aria2_controller::setup setup;
    setup.library_path = argv[1];
    setup.session_path = folder + "/orlo.session";
    setup.conf_path = folder + "/orlo.conf";
    setup.proxy_json_path = folder + "/proxy.json";
    if (choice != "search") {
        const int port = std::stoi(choice);
        setup.choose_port = [port] { return port; };
    }
    aria2_controller controller(setup);
    if (!controller.engine_started()) return 3;
    std::printf("port %d\n", controller.engine_port());
    std::fflush(stdout);

    Json::Value task;
    task["msg"] = aria2_controller_msg::new_task;
    task["sender"] = "host";
    task["param"]["gid"] = "port-task";
    task["param"]["download_url"] = argv[4];
    task["param"]["out_file_name"] = "file.bin";
    task["param"]["save_folder"] = folder;
    task["param"]["max_connection"] = "2";
    task["param"]["pause"] = "false";
    msg_routine_server::instance()->push_message(aria2_controller_msg::routing_name, json_write_styled(task));

    std::string status;
    const bool ended = test_support::eventually([&] {
        Json::Value query;
        query["msg"] = aria2_controller_msg::query_download;
        std::string reply;
        send_and_wait(query, reply, aria2_controller_msg::routing_name);
        const Json::Value answer = json_parse(reply);
        for (const auto& d : answer["param"]["stopped"]["result"])
            if (d["gid"].asString() == "port-task") status = d["status"].asString();
        return !status.empty();
    });
    if (!ended) return 5;
    return status == "complete" ? 0 : 4;
}
