// The move picker over a tree of 1,000 folders (50 in the root folder, 19 in
// each of those), answered at once by a stand-in of orlo_core, on the
// headless host:
//   - first paint: from creating the picker until the root's folders are in
//     the tree and the window is painted;
//   - expand one folder: opening one folder of the root (one listing, 19 new
//     nodes) until the window is painted with them;
//   - expand a level: opening the other 49 folders of the root at once (49
//     listings, 931 new nodes) until the window is painted with them; the
//     router's cadence (each handler thread rests 50 ms after a message) sets
//     most of it; and of that, the time from the service's last answer on;
//   - and, as references, 950 nodes added straight into the kit's
//     tree and painted, and a plain cairo fill of the picker's 380x300 frame.
// Prints "<first paint ms> <expand one ms> <expand level ms> <beyond the last answer ms>
// <direct nodes ms> <fill ms>", medians.
#include "../support/measure.h"
#include "dialogs/folder_picker_windows.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/msg_routine.h"
#include "uikit/app.h"
#include "uikit/tree.h"
#include "wait.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int root_folders = 50;
constexpr int sub_folders = 19;

// Answers every folder listing from the fixed tree, as the service would.
class tree_service : public msg_routine_client {
public:
    tree_service() : msg_routine_client(orlo_core_msg::routing_name) { start(); }
    ~tree_service() override { stop(); }
    std::atomic<int> answered{0};

protected:
    void on_message(const std::string& text) override {
        const Json::Value m = json_parse(text);
        if (json_get_string(m, "msg") != orlo_core_msg::enum_remote_files) return;
        const std::string parent = json_get_string(m["param"], "parent_id");
        const int count = parent == "R" ? root_folders : sub_folders;
        Json::Value reply(Json::objectValue);
        reply["msg"] = orlo_core_msg::enum_remote_files_response;
        reply["param"]["code"] = "10200";
        Json::Value& list = reply["param"]["data"]["data"] = Json::Value(Json::arrayValue);
        for (int i = 0; i < count; ++i) {
            Json::Value entry(Json::objectValue);
            const std::string id = parent == "R" ? "d" + std::to_string(i) : parent + "_" + std::to_string(i);
            entry["dirId"] = id;
            entry["name"] = "文件夹 " + id;
            entry["parentId"] = parent;
            list.append(entry);
        }
        reply["user_data"] = m["user_data"];
        post_message(json_get_string(m, "sender"), reply);
        last_answer = clock_type::now().time_since_epoch().count();
        ++answered;
    }

public:
    // When the last answer was posted (steady clock ticks).
    std::atomic<clock_type::rep> last_answer{0};
};

// Waits with the tests' limit, spinning the UI thread's queue so that no pause
// adds to the measured time.
bool wait_for(const std::function<bool()>& done) {
    return test_support::eventually(done, [] {
        uikit::pump_pending();
        std::this_thread::yield();
    });
}

double cairo_fill_ms() {
    const auto start = clock_type::now();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 380, 300);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_surface_flush(s);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::atoi(argc > 1 ? argv[1] : "7"));
    uikit::kit kit(uikit::host_kind::headless);
    tree_service service;
    std::vector<double> first, one, level, beyond, direct, fill;
    const Json::Value param =
        json_parse(R"({"files": ["f1"], "folders": [], "root": "R", "parent_id": "R"})");
    for (int run = 0; run < runs; ++run) {
        {
            move_file_window picker;
            picker.set_param(param);
            auto start = clock_type::now();
            if (!picker.create(nullptr, "CloudClientMoveFileWnd")) {
                std::fprintf(stderr, "folder picker bench: MoveFileWnd.xml cannot be read\n");
                return 1;
            }
            auto* tree = picker.find<uikit::tree_view>("folderTree", 0);
            const std::string last_root = "d" + std::to_string(root_folders - 1);
            if (!tree || !wait_for([&] { return tree->node(last_root) != nullptr; })) return 1;
            picker.render();
            first.push_back(ms_since(start));

            // One folder opened, as a user opens one.
            start = clock_type::now();
            tree->expand(tree->node("d0"), true);
            picker.enum_folders("d0");
            if (!wait_for([&] { return tree->node("d0_" + std::to_string(sub_folders - 1)) != nullptr; }))
                return 1;
            picker.render();
            one.push_back(ms_since(start));

            start = clock_type::now();
            for (int i = 1; i < root_folders; ++i) {
                const std::string id = "d" + std::to_string(i);
                tree->expand(tree->node(id), true);
                picker.enum_folders(id);
            }
            // Counted, not looked up by name: the wait must not take the tree's
            // lock from the handlers it waits for.
            const std::size_t all_nodes = 1 + root_folders * (1 + sub_folders);
            if (!wait_for([&] { return tree->count() >= all_nodes; })) return 1;
            picker.render();
            level.push_back(ms_since(start));
            const auto answered_at = clock_type::time_point(clock_type::duration(service.last_answer.load()));
            beyond.push_back(ms_since(answered_at));
            for (int i = 0; i < root_folders; ++i)
                if (!tree->node("d" + std::to_string(i) + "_" + std::to_string(sub_folders - 1))) return 1;
            picker.close(2);
            uikit::pump_pending();
        }
        {
            // The same nodes built straight into the kit's tree.
            move_file_window picker;
            picker.set_param(Json::Value(Json::objectValue));
            if (!picker.create(nullptr, "CloudClientMoveFileWnd")) return 1;
            auto* tree = picker.find<uikit::tree_view>("folderTree", 0);
            std::vector<uikit::tree_node*> parents;
            for (int i = 0; i < root_folders; ++i)
                parents.push_back(tree->add_node("文件夹 d" + std::to_string(i), "d" + std::to_string(i),
                                                 tree->node("root")));
            picker.render();
            const auto start = clock_type::now();
            for (int i = 0; i < root_folders; ++i) {
                tree->expand(parents[i], true);
                for (int j = 0; j < sub_folders; ++j) {
                    const std::string id = "d" + std::to_string(i) + "_" + std::to_string(j);
                    auto* node = tree->add_node("文件夹 " + id, id, parents[i]);
                    // What the picker sets on each of its nodes.
                    node->set_custom_attribute("res_id", id);
                    node->set_fixed_height(28);
                    node->set_attribute("font", "1");
                    node->set_attribute("textcolor", "#FF6B6B6B");
                    node->set_attribute("textpadding", "24,4,0,0");
                    node->set_attribute("itemhottextcolor", "#FF6B6B6B");
                    node->set_attribute("itemhotbkcolor", "#FFF0F0F0");
                    node->set_attribute("itemselectedbkcolor", "#FFF0F0F0");
                    node->set_bk_image(
                        "file='res\\Common\\FileType\\Small\\FolderType.png' dest='34,4,52,22'");
                }
            }
            picker.render();
            direct.push_back(ms_since(start));
            picker.close(2);
            uikit::pump_pending();
        }
        fill.push_back(cairo_fill_ms());
    }
    std::printf("%.2f %.2f %.2f %.2f %.2f %.4f\n", median(first), median(one), median(level), median(beyond),
                median(direct), median(fill));
    return 0;
}
