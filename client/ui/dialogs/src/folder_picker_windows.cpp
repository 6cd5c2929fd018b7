/*
 * Lets the user choose a remote target folder in a tree and then posts a move or a restore request
 * for the stored files and folders. set_param stores files, folders and the root id, and makes the
 * root the first target. init_window tags the skin's "root" node and lists it. enum_folders posts
 * a listing request to the core. on_message gets the reply and passes it to add_folders, which
 * queues it under values_lock and posts a user message. handle_custom_message then drains the
 * queue on the UI thread into insert_folders. Clicks on rows or expanders set target, and btnOK
 * sends the request with send_request. move_file_window and recovery_file_window differ only in
 * routing name and request message.
 */
#include "dialogs/folder_picker_windows.h"

#include "dialogs/message_box_window.h"
#include "dialogs/window_common.h"
#include "messages/folder_picker_windows.h"
#include "messages/main_window.h"
#include "messages/orlo_core.h"
#include "runtime/json_helpers.h"
#include "runtime/log.h"
#include "uikit/tree.h"

namespace {

const char* const folder_icon = "res\\Common\\FileType\\Small\\FolderType.png";
// The window message that has the UI thread add the listings that came.
const char* const add_folders_message = "add_folders";

// The background image shifts 16 px per tree level: level 0 gives dest 18,4,36,22 and level 2
// gives 50,4,68,22, always an 18 px square.
std::string folder_image(int level) {
    return "file='" + std::string(folder_icon) + "' dest='" + std::to_string(18 + 16 * level) + ",4," +
           std::to_string(36 + 16 * level) + ",22'";
}

}  // namespace

folder_picker_window::folder_picker_window(std::string routing_name, std::string request)
    : msg_routine_client(std::move(routing_name)), request(std::move(request)) {}

move_file_window::move_file_window()
    : folder_picker_window(folder_picker_window_msg::move_file_window, orlo_core_msg::move) {
    // start() runs only after the whole picker is built, and stop() in the destructor runs before
    // the base and its members are destroyed.
    start();
}

move_file_window::~move_file_window() {
    stop();
}

recovery_file_window::recovery_file_window()
    : folder_picker_window(folder_picker_window_msg::recovery_file_window,
                           orlo_core_msg::recovery_recycle_items) {
    start();
}

recovery_file_window::~recovery_file_window() {
    stop();
}

void folder_picker_window::set_param(const Json::Value& param) {
    if (!param.isObject() || param.empty()) return;
    std::lock_guard<std::mutex> guard(values_lock);
    // A missing or non-array member becomes an empty array, so the loops in send_request always
    // have an array to walk.
    files = param["files"].isArray() ? param["files"] : Json::Value(Json::arrayValue);
    folders = param["folders"].isArray() ? param["folders"] : Json::Value(Json::arrayValue);
    root = json_get_string(param, "root");
    // The target starts at the root, so pressing OK without any click targets the root folder.
    target = root;
}

std::string folder_picker_window::target_now() {
    std::lock_guard<std::mutex> guard(values_lock);
    return target;
}

void folder_picker_window::init_window() {
    set_title("Orlo云盘");
    set_program_icon(*this);
    auto* tree = find<uikit::tree_view>("folderTree", 0);
    uikit::tree_node* root_node = tree ? tree->node("root") : nullptr;
    // Without the folderTree control or its "root" node, nothing is tagged or listed.
    if (!root_node) return;
    std::string root_id;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        root_id = root;
    }
    root_node->set_custom_attribute("res_id", root_id);
    tree->expand(root_node, true);
    tree->select(tree->index_of(root_node), false);
    // The root's expander is shown as open to match the expanded root node.
    if (root_node->expander()) root_node->expander()->set_selected(true, false);
    enum_folders(root_id);
}

void folder_picker_window::enum_folders(const std::string& folder_id) {
    if (folder_id.empty()) return;
    Json::Value message(Json::objectValue);
    message["msg"] = orlo_core_msg::enum_remote_files;
    message["param"]["parent_id"] = folder_id;
    // Only page 1 is asked for, so at most 50 entries per folder, newest first by creation time.
    message["param"]["page"] = 1;
    message["param"]["limit"] = 50;
    message["param"]["order"] = "createTime";
    message["param"]["desc"] = 1;
    message["param"]["model"] = 1;
    // The parent id comes back in user_data, so the reply can be attached to the node that asked
    // for it.
    message["user_data"]["parent_id"] = folder_id;
    message["user_data"]["type"] = "folders";
    msg_routine_client::post_message(orlo_core_msg::routing_name, message);
}

void folder_picker_window::add_folders(const Json::Value& param, const Json::Value& user_data) {
    const std::string code = json_get_string(param, "code");
    // Code 30603 shows an error box. Any other code besides 10200 is dropped without a message.
    if (code == "30603") {
        message_box_window::show(message_box_window::show_error, 0, this,
                                 "<f 2><c #333333>获取文件（夹）信息失败，目标可能已不存在！</c></f>");
        return;
    }
    const Json::Value data = json_get_object("data", param);
    const Json::Value& entries = data["data"];
    const std::string parent_id = json_get_string(user_data, "parent_id");
    if (code != "10200" || data.empty() || !entries.isArray() || entries.empty() || parent_id.empty()) return;
    // The nodes are built on the UI thread, where the expander's click and
    // every other reader of the tree run: a node is never seen before its
    // res_id is set.
    {
        std::lock_guard<std::mutex> guard(values_lock);
        // Replies that arrive between two drains pile up in the deque, and one user message
        // handles them all.
        listings.emplace_back(parent_id, entries);
    }
    uikit::message m;
    m.kind = uikit::message_kind::user;
    m.text = add_folders_message;
    uikit::window::post_message(std::move(m));
}

bool folder_picker_window::handle_custom_message(uikit::message& m) {
    if (m.kind != uikit::message_kind::user || m.text != add_folders_message) return false;
    std::deque<std::pair<std::string, Json::Value>> taken;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        // Swapping keeps values_lock held only briefly, and insert_folders runs without it.
        taken.swap(listings);
    }
    for (const auto& [parent_id, entries] : taken) insert_folders(parent_id, entries);
    return true;
}

void folder_picker_window::insert_folders(const std::string& parent_id, const Json::Value& entries) {
    auto* tree = find<uikit::tree_view>("folderTree", 0);
    if (!tree || !entries.isArray()) return;
    std::string root_id;
    {
        std::lock_guard<std::mutex> guard(values_lock);
        root_id = root;
    }
    // One hold of the tree lock: a reader on another thread sees no half-built node either.
    std::lock_guard<std::recursive_mutex> tree_guard(tree_mutex());
    // The root node is found by its skin name "root", because init_window only tagged it with the
    // root id. Every other parent is looked up by the dirId it was added under.
    uikit::tree_node* parent = tree->node(parent_id == root_id ? std::string_view("root") : parent_id);
    // A listing whose parent is no longer in the tree is dropped.
    if (!parent) return;
    for (const auto& entry : entries) {
        const std::string id = json_get_string(entry, "dirId");
        uikit::tree_node* node = tree->add_node(json_get_string(entry, "name"), id, parent);
        // An entry that cannot be added is skipped, and the rest still go in.
        if (!node) continue;
        node->set_custom_attribute("res_id", id);
        node->set_fixed_height(28);
        node->set_attribute("font", "1");
        node->set_attribute("textcolor", "#FF6B6B6B");
        node->set_attribute("textpadding", "24,4,0,0");
        node->set_attribute("itemhottextcolor", "#FF6B6B6B");
        node->set_attribute("itemhotbkcolor", "#FFF0F0F0");
        node->set_attribute("itemselectedbkcolor", "#FFF0F0F0");
        // The icon is placed from the node's depth; see folder_image for the offsets.
        node->set_bk_image(folder_image(node->level()));
    }
}

void folder_picker_window::send_request() {
    Json::Value message(Json::objectValue);
    {
        std::lock_guard<std::mutex> guard(values_lock);
        Json::Value items(Json::arrayValue);
        // user_data wraps each file and folder id as an object holding res_id, while param keeps
        // the two plain id arrays.
        for (const auto& id : files) items.append(Json::Value(Json::objectValue))["res_id"] = id;
        for (const auto& id : folders) items.append(Json::Value(Json::objectValue))["res_id"] = id;
        message["user_data"]["files"] = items;
        message["param"]["files"] = files;
        message["param"]["folders"] = folders;
        // target is whatever the last click set, or the root if nothing was clicked.
        message["param"]["parent_id"] = target;
    }
    message["msg"] = request;
    // The reply goes to the main window, which updates its list.
    message["sender"] = main_window_msg::routing_name;
    msg_routine_client::post_message(orlo_core_msg::routing_name, message);
}

void folder_picker_window::notify(uikit::notification& n) {
    try {
        if (!n.sender) return;
        const std::string name = n.sender->name();
        if (n.type == "click") {
            if (name == "btnClose" || name == "btnCancel") {
                // 2 closes as cancelled and 1 closes as confirmed.
                close(2);
            } else if (name == "btnOK") {
                // The request is posted before the window closes, which ends its handling of
                // further input.
                send_request();
                close(1);
            } else if (name == "btnExpandFolder") {
                // The click comes before the expander changes: not selected means opening.
                auto* row = n.sender->parent();
                auto* node = row ? dynamic_cast<uikit::tree_node*>(row->parent()) : nullptr;
                auto* expander = dynamic_cast<uikit::option*>(n.sender);
                if (!node || !expander) return;
                const std::string id = node->custom_attribute("res_id");
                // A folder is listed only when it opens and has no children yet, so a folder that
                // already has rows is not fetched again.
                if (!expander->selected() && node->child_count() == 0) enum_folders(id);
                std::lock_guard<std::mutex> guard(values_lock);
                // The clicked folder becomes the target whether the expander opens or closes it.
                target = id;
            }
        } else if (n.type == "itemclick" || n.type == "itemdbclick") {
            // A row click whose sender is not a tree node is ignored.
            auto* node = dynamic_cast<uikit::tree_node*>(n.sender);
            if (!node) return;
            const std::string id = node->custom_attribute("res_id");
            // A double click has already opened or closed the node.
            if (n.type == "itemdbclick" && node->expander() && node->expander()->selected() &&
                node->child_count() == 0)
                enum_folders(id);
            std::lock_guard<std::mutex> guard(values_lock);
            target = id;
        }
    } catch (...) {
        log_warning("folder picker: a notification handler failed");
    }
}

void folder_picker_window::on_message(const std::string& text) {
    Json::Value message;
    if (!json_parse(message, text) || !message.isObject()) return;
    // Every message except the listing reply is ignored.
    if (json_get_string(message, "msg") != orlo_core_msg::enum_remote_files_response) return;
    add_folders(json_get_object("param", message), json_get_object("user_data", message));
}

void folder_picker_window::center_window() {
    ::center_window(*this);
}
