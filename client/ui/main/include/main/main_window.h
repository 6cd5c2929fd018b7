// The client's main frame: a skinned window of the kit and the routed client
// "main_window" at once. One object lives for one pass of the window loop; it
// registers its routing name at construction, so the login window can hand the
// signed-in user over with "init_user_info" before the window exists. Modal
// result 1 logs out (also after any reply with the code "20003"), 2 leaves the
// program.
//
// The class is one across many source files, one per area, so a handler is
// found by its area:
//   main_window.cpp           construction, control lookup, the close rules
//   main_window_dispatch.cpp  notify, on_message, handle_custom_message, on_timer
//   main_window_session.cpp   the start and end of a user's work, exit
//   main_window_settings.cpp  the "configure" table and what the settings change
//   main_window_account.cpp   account panel, quota, advertisement, web pages
//   main_window_preview.cpp   picture preview, first-run guide
//   main_window_chrome.cpp    tray icon, window menus, hover popups, layout
//   main_window_dialogs.cpp   the dialogs the main window opens over itself
//   main_window_browser.cpp   file list rows, sorting, selection, path bar
//   main_window_views.cpp     the remote views' listings and paging
//   main_window_navigation.cpp  view switches, navigation, search, selection clicks
//   main_window_menus.cpp     the file list's context menus and their commands
//   main_window_name_edit.cpp the rows' name editor, rename, new folder
//   main_window_operations.cpp  file operations on the rows and their replies
//   main_window_transfer_*.cpp  the transfer page: task creation, events and
//                             tabs, controls, rows, task table, polling
//
// Threads: notify, handle_custom_message and on_timer run on the UI thread,
// on_message on the two router threads. The window's end stops and joins the
// router threads before it releases anything a handler could use.
#pragma once

#include "dialogs/finish_tip_window.h"
#include "dialogs/preview_window.h"
#include "dialogs/sort_window.h"
#include "dialogs/user_detail_window.h"
#include "main/menu_rules.h"
#include "main/resource_item.h"
#include "main/transfer_tasks.h"
#include "runtime/download_file_records.h"
#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"
#include "runtime/sqlite_db.h"
#include "uikit/edit.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "uikit/tray_icon.h"
#include "uikit/window.h"
#include "uikit/wnd_shadow.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// The view the browser shows and its order; reset at every construction of
// the main window (-1 the folder view, 2 newest first).
extern std::atomic<int> show_type;
extern std::atomic<int> sort_type;

class main_window : public uikit::window, public msg_routine_client {
public:
    enum class transfer_kind { download, upload };
    static constexpr unsigned tick_timer_id = 4096;
    static constexpr unsigned first_retry_timer_id = 0x2001;
    static constexpr unsigned last_retry_timer_id = 0x2FFF;
    static constexpr int base_width = 1000;
    static constexpr int base_height = 692;

    main_window();
    ~main_window() override;

    // --- the kit window
    std::string window_class_name() const override { return "CloudClientMainFrame"; }
    void on_final_message() override;
    void init_window() override;
    std::string skin_file() const override { return "MainWnd.xml"; }
    void on_create() override;
    bool handle_custom_message(uikit::message& m) override;
    virtual void center_window();
    virtual void on_drop_files(const std::vector<std::string>& paths);
    void notify(uikit::notification& n) override;
    void input_button(uikit::point p, bool down, bool double_click = false, int button = 1,
                      unsigned modifiers = 0) override;

    // --- what tests and the other windows read
    Json::Value get_user_info() const;
    struct settings_snapshot {
        std::string download_save_path;
        bool path_as_default = false;
        bool finish_tip = false;
        bool run_startup = false;
        uint32_t global_max_upload_speed = 0;
        uint32_t max_uploading_task_count = 0;
        uint32_t global_max_download_speed = 0;
        uint32_t max_downloading_task_count = 0;
        bool disable_sleep = false;
    };
    settings_snapshot current_settings() const;
    bool keeps_awake() const;
    bool user_has_l2_pswd() const { return has_l2_pswd; }
    bool shows_hidden_items() const { return hidden; }
    // What happens when all transfers are done: 0 nothing, 1 shut down, 2
    // sleep, 3 leave the program. Choosing the value already chosen sets 0.
    int finish_action() const { return after_finish_action; }
    // New tasks were listed since the last end of all transfers.
    bool finish_is_armed() const { return finish_armed; }
    void choose_after_finish_action(int value);

    // Closes with the result; a close asked for before the window exists is
    // carried out as soon as it does.
    void close_window(int result);

    virtual void on_timer(unsigned id);

protected:
    void on_message(const std::string& text) override;

private:
    // One routed message as the handlers get it.
    struct routed {
        std::string sender;
        std::string msg;
        Json::Value param;      // object or null
        Json::Value user_data;  // object or null
    };
    using routed_handler = void (main_window::*)(const routed&);
    using click_handler = void (main_window::*)(uikit::control*);

    // before_queued: see msg_routine_client::post_message.
    void post_to(const std::string& target, Json::Value message,
                 const std::function<void()>& before_queued = {});
    // A synchronous request whose answer nobody reads; waits at most 5 s.
    static void send_and_forget(Json::Value message, const std::string& target);
    // "userId" of the user info, the name of the user's folder.
    int32_t signed_in_user_id() const;
    void reply_to(const routed& m, const std::string& name);
    // Ends routed delivery for good and waits for the handlers under way;
    // the UI thread keeps running marshalled work meanwhile.
    void stop_routing();
    // The control by name once the layout exists; null when the window has none.
    uikit::control* control_named(const char* name) const;
    void look_up_controls();

    // --- dispatch (main_window_dispatch.cpp)
    static const std::map<std::string, routed_handler, std::less<>>& routed_table();
    static const std::map<std::string, click_handler, std::less<>>& click_table();
    void on_click(uikit::control* sender);

    // --- the user's work (main_window_session.cpp)
    void on_init_user_info(const routed& m);
    void check_user_l2();
    void open_database();
    // The first fault of the user's database this sign-in, told in an error box.
    void on_storage_fault(const routed& m);
    // Stores what the user's databases could not take once the data folder
    // takes it; until then stops the downloads that run or wait.
    void stop_downloads_while_unstored();
    void wait_until_initialised();
    void on_menu_exit(const routed& m);
    void on_has_l2_pswd(const routed& m);
    void end_user_work();
    void create_popups();
    void destroy_popups();

    // --- picture preview and first-run guide (main_window_preview.cpp)
    // A picture of the list opens in the preview; any other file gets the
    // message that it cannot be previewed yet.
    void open_or_preview(const resource_item& item);
    void create_preview();
    void destroy_preview();
    // The guide, over a hidden main window, at a user's first sign-in here.
    void run_first_run_guide();

    // --- settings (main_window_settings.cpp)
    // Reads the user's settings into the members (start with the session and
    // keep-awake follow at once); apply_transfer_options hands the limits on.
    void load_configure();
    void on_set_config(const routed& m);
    void store_configure(const std::string& key, const std::string& value);
    void apply_transfer_options();
    void apply_run_at_startup();
    void start_keep_awake();
    void stop_keep_awake();

public:
    // --- dialogs (main_window_dialogs.cpp): each runs modally over the main
    // window on the calling thread and is gone when the call returns.
    // The settings dialog with the current settings ("menuConfig").
    void open_config_window();
    // Asks where the tasks ({"res_id", "res_name", "res_type", "res_ext",
    // "res_size"} each) are downloaded; 2 when cancelled. On 1 the folder and
    // the default flag are already in the settings members.
    int open_set_save_path_window(const Json::Value& tasks);
    // The move and restore pickers for selected_items; nothing without a selection.
    void open_move_picker();
    void open_restore_picker();
    // The properties of the "data" of a get_resource_info reply.
    void open_profile_window(const Json::Value& data);
    // {"root", "parent_id", "folders", "files"} of the selection for the pickers.
    Json::Value folder_picker_param();

private:
    // --- account panel, advertisement, web pages (main_window_account.cpp)
    void get_user_info_on_hover();
    void get_user_quota();
    void get_ad();
    void show_user_info();
    void show_nickname(const Json::Value& info);
    void show_membership(const Json::Value& info);
    void show_quota(int64_t quota, int64_t used, bool colour);
    void request_sso_token(const std::string& address);
    void open_web_page(const std::string& path);
    void download_small_file(const std::string& url, const std::string& file_name, const char* name);
    void on_get_user_info_response(const routed& m);
    void on_get_user_quota_response(const routed& m);
    void on_get_ad_response(const routed& m);
    void on_download_file_response(const routed& m);
    void on_get_sso_token_response(const routed& m);
    void on_ad_click(uikit::control*);
    void on_close_ad_click(uikit::control*);
    void on_vip_click(uikit::control*);
    void on_message_center_click(uikit::control*);
    void on_link(uikit::notification& n);

    // --- tray icon, window menus, hover popups and layout (main_window_chrome.cpp)
    void minimize_window(uikit::control*);
    void toggle_maximize(uikit::control*);
    void hide_main_window(uikit::control*);
    void show_config_menu(uikit::control*);
    void show_browser_page(uikit::control*);
    void show_transfer_page(uikit::control*);
    void on_menu_command(const uikit::message& m);
    void on_tray_icon(const uikit::message& m);
    void follow_window(const uikit::message& m);
    void on_mouse_move(const uikit::message& m);
    void add_tray_icon();
    void remove_tray_icon();
    void maximize_layout();
    void restore_layout();
    void resize_layout(int dx, int dy, int sort_seat_dx);
    void mark_after_finish_items(uikit::menu* menu);
    uikit::control* current_sort_button() const;
    void place_popups();
    // The pointer on the screen: where it last moved over `near`, else the
    // middle of `near` (a click made without moving there).
    uikit::point pointer_on_screen(uikit::control* near) const;
    uikit::point to_screen(uikit::point client) const;

    // --- handlers of the remote browser's clicks, notifications and replies
    // (main_window_navigation.cpp, _views.cpp, _operations.cpp, _menus.cpp,
    // _name_edit.cpp, _preview.cpp, _dialogs.cpp)
    void switch_view(uikit::control*);
    void delete_selected_items(uikit::control*);
    void start_search(uikit::control*);
    void show_more_menu(uikit::control*);
    void on_file_name_click(uikit::control*);
    void make_folder(uikit::control*);
    void on_path_forward(uikit::control*);
    void on_path_backward(uikit::control*);
    void refresh_view(uikit::control*);
    void on_path_item_click(uikit::control*);
    void clear_recycle(uikit::control*);
    void delete_recycle_items(uikit::control*);
    void restore_recycle_items(uikit::control*);
    void on_select_all_click(uikit::control*);
    void on_item_checkbox_click(uikit::control*);
    void show_cloud_download_window(uikit::control*);
    void on_item_double_click(uikit::notification& n);
    void on_item_rclick(uikit::notification& n);
    void on_item_click(uikit::notification& n);
    void on_list_rclick(uikit::notification& n);
    void on_header_click(uikit::notification& n);
    void on_file_list_scroll(uikit::notification& n);
    void on_file_name_edit(uikit::notification& n);
    void fit_file_names();
    void open_root_folder();
    void on_show_private(const routed& m);
    void on_rename_response(const routed& m);
    void on_follow_location(const routed& m);
    void on_auto_flush_files(const routed& m);
    void on_ui_change_show_type(const routed& m);
    void on_ui_change_sort_type(const routed& m);
    void on_item_operation_response(const routed& m);
    void on_history_recycle_response(const routed& m);
    void on_search_resource_response(const routed& m);
    void on_get_resource_info_response(const routed& m);
    void on_listing_response(const routed& m);

    // --- context menus and their commands (main_window_menus.cpp)
    bool on_file_list_menu_command(const std::string& name);
    void show_item_menu(const std::string& list_name, const std::string& row_name,
                        const resource_item& record, uikit::point at);
    // Unchecks the listed rows of the selection and empties it, entry by
    // entry; the caller holds file_list_lock.
    void empty_selection_by_rows_locked();
    void open_context_item();
    void download_context_folder();
    // Opens a menu of the plan at the screen point and sets its items.
    uikit::menu* open_menu_plan(const menu_plan& plan, uikit::point screen, unsigned align);
    menu_selection selection_counts() const;
    bool clipboard_filled() const;

    // --- file operations and their replies (main_window_operations.cpp). The
    // operations start on the UI thread; each reply works only from its
    // "user_data" and the rows listed when it comes.
public:
    void copy_selected_items();
    void paste_items();
    void move_selected_items();
    void hide_selected_items();
    void unhide_selected_items();
    void add_favorite();
    void remove_favorite();
    void show_context_item_profile();
    void delete_history_items();
    void clear_history();
    // What the clipboard holds, for tests and the tour.
    std::size_t clipboard_size() const { return clipboard_items.size(); }

private:
    void favorite_items(int favorite);
    void get_resource_info(const resource_item& item);
    // The file-list row the menu context names, read into out; false when none.
    bool context_row(resource_item& out);
    // Removes the rows of the reply's "user_data" "files" and lowers the total
    // by the rows that were listed.
    void remove_reply_rows(const Json::Value& user_data);
    // A two-button question (markup); true only for OK.
    bool confirm(const std::string& question);
    // The reply's "msg" in the message box, shown as the service wrote it.
    void show_reply_message(const routed& m);
    void on_delete_items_response(const routed& m);
    void on_copy_items_response(const routed& m);
    void on_move_items_response(const routed& m);
    void on_hide_items_response(const routed& m);
    void on_favorite_items_response(const routed& m);
    void on_recycle_items_response(const routed& m);
    void on_clear_recycle_response(const routed& m);
    void on_delete_history_items_response(const routed& m);
    void on_clear_history_response(const routed& m);

    // --- in-place name editor, rename and new folder (main_window_name_edit.cpp)
public:
    // Opens the name editor of the row the menu context names.
    void start_rename();
    // Asks for the item to be renamed; the reply renames its row.
    void send_rename(const resource_item& item, const std::string& name);

private:
    // The editor's row is listed and file_list_lock held (ui_file_list_scope).
    void filter_file_name_input(uikit::edit* editor, uikit::control* row);
    void commit_file_name_edit(uikit::control* editor);
    void on_new_directory_response(const routed& m);
    // The new folder's row with its editor open; false when none was added.
    bool insert_new_folder_row(const resource_item& item);

    // --- browser rows, sorting, selection, path bar (main_window_browser.cpp)
public:
    // The file list; null while the window has no such control.
    uikit::list* get_file_list();
    std::string get_current_folder_id() const;
    // Rows are added, removed and changed only under file_list_lock (the
    // listing replies add and clear them with the _locked operations below).
    // False when no row of that id was listed.
    bool remove_file_list_item(const std::string& res_id);
    void rename_file_list_item(const std::string& res_id, const std::string& name);
    void mark_item_hidden(const std::string& res_id);
    void unmark_item_hidden(const std::string& res_id);
    void mark_item_favorite(const std::string& res_id);
    void unmark_item_favorite(const std::string& res_id);
    void resort_file_list();
    void update_header_sort_marks();
    // The selection map, guarded by selection_lock for the UI and router threads.
    void select_item(const resource_item& item);
    void unselect_item(const resource_item& item);
    bool first_selected_item(resource_item& out) const;
    std::map<std::string, resource_item> selected_items_copy() const;
    void clear_selection();
    void update_selection_text();
    // The enabled state of the toolbar after the selection changed.
    void apply_selection_toolbar_rule();
    void clear_path_bar();
    void add_path_item(const resource_item& crumb);
    void update_path_backward_state();
    void update_path_forward_state();
    void update_path_refresh_state();
    void record_visited_folder(const std::string& folder_id);
    void disable_file_list_scroll();
    void enable_file_list_scroll();
    // What tests and the guided tour read of the browser.
    struct browser_snapshot {
        std::string current_folder_id;
        int32_t current_page = 0;
        uint32_t total_page_count = 0;
        int32_t total_count = 0;
        std::vector<std::string> navigation_history;
        int32_t navigation_index = 0;
    };
    browser_snapshot browser_state() const;

private:
    // The same operations for a caller that holds file_list_lock.
    void add_row_locked(uikit::list* list, const resource_item& item);
    void clear_rows_locked(uikit::list* list);
    void clear_selection_locked();
    // file_list_lock taken by the UI thread once however deep its handlers
    // nest: focus and selection changes notify synchronously while it is
    // held, and the lock is not re-entrant. Any other thread locks as usual.
    class ui_file_list_scope {
    public:
        explicit ui_file_list_scope(main_window& window);
        ~ui_file_list_scope();
        ui_file_list_scope(const ui_file_list_scope&) = delete;
        ui_file_list_scope& operator=(const ui_file_list_scope&) = delete;

    private:
        main_window& owner;
        bool took = false;
        bool on_ui = false;
    };
    bool ui_holds_file_list = false;  // read and written by the UI thread only
    // A row or button a notification names may have been deleted by a router
    // thread meanwhile: the kit finds it by its address among the window's
    // controls before it is followed, under the lock that thread holds (the
    // caller's), at a cost that does not grow with the rows.
    // Whether the list holds the row (index: where the kit saw it).
    static bool holds_row(uikit::list* list, const uikit::control* row, std::size_t index);
    // The list's row that is or holds the control; null when none.
    static uikit::control* row_holding(uikit::list* list, const uikit::control* part);
    // Whether a row of a transfer list is the one named (each list under its lock).
    bool transfer_lists_hold(const uikit::control* row, std::size_t index);
    // The name of a control that sent a notification, read only when the
    // window's tree still holds it; false for a control of a row that went.
    bool live_control_name(uikit::control* sender, std::string& name);
    void resort_rows_locked(uikit::list* list);
    void show_thumbnail(uikit::control* row, const resource_item& item);
    std::mutex thumbnail_lock;
    std::set<std::string> thumbnails_asked;  // res_id and picture address, joined by a line break
    void on_preview_downloaded(const routed& m);
    std::string thumbnail_folder() const;
    void set_enabled_named(const char* name, bool enabled);
    void check_row_silently(uikit::control* row, bool checked);
    void show_empty_look(bool loading);
    // Fits the names of the rows from that position on (rows above keep
    // theirs); the caller holds file_list_lock.
    void fit_names_from(std::size_t first);
    // The width of a name in font 1, measured once per name: a re-sort fits
    // thousands of names again without laying out their text again.
    int name_width(const std::string& name);
    std::mutex name_widths_lock;
    std::unordered_map<std::string, int> name_widths;

    // --- remote views and paging (main_window_views.cpp)
public:
    void enum_remote_files(const std::string& folder_id);
    void flush_remote_files(const std::string& folder_id);
    void enum_remote_files_next_page();
    void enum_remote_files_by_type();
    void flush_remote_files_by_type();
    void enum_remote_files_by_type_next_page();
    void enum_remote_favorite();
    void flush_remote_favorite();
    void enum_remote_favorite_next_page();
    void enum_remote_recycle();
    void flush_remote_recycle();
    void enum_remote_recycle_next_page();
    void enum_remote_history();
    void flush_remote_history();
    void enum_remote_history_next_page();
    void search_resource();
    void search_resource_next_page();

private:
    // Which view's pages the list takes: set when a first page or a reload is
    // asked for, so a late page of another view or folder, or of an earlier
    // load of this view, is dropped, and the pages of one load are applied in
    // their order whatever thread brings them; given back to the view shown
    // when the service refuses that load. Every listing request carries its
    // load's number in its "user_data" ("listing_load"), which the reply
    // brings back.
    struct listing_expectation {
        std::string view;       // "folder:<id>", "type:<n>", "favorite", "recycle", "history", "search"
        int64_t load = 0;       // the number of the load whose pages the list takes
        int32_t next_page = 1;  // the page the list takes next
        std::map<int32_t, Json::Value> held;  // later pages that came early
    };
    void post_listing(const char* msg, Json::Value param, Json::Value user_data, const std::string& view,
                      bool first);
    void next_page_for_view();
    void take_listing_page(const routed& m, const std::string& view, const Json::Value& data);
    void apply_listing_page(uikit::list* list, const std::string& msg, const Json::Value& data);
    void show_failure_30603();
    // The failure line over the file list; an empty text hides it.
    void show_listing_failure(const std::string& text);
    void take_listing_refusal(const std::string& view, const routed& m, bool failure_line);

    // --- view switching, navigation and search (main_window_navigation.cpp)
    void switch_to_folder_view();
    void switch_to_type_view(int code, uikit::control* option);
    void switch_to_favorites(uikit::control* option);
    void switch_to_history(uikit::control* option);
    void switch_to_recycle(uikit::control* option);
    void show_toolbar_layout(bool recycle);
    void select_option_silently(const char* name);
    // The caller holds file_list_lock.
    void deselect_all_items_locked();
    // A click on the row the kit saw at that index.
    void on_row_click(uikit::control* row, std::size_t index);
    // A folder's name clicked: opens it (the row's attributes).
    void open_folder_row(const resource_item& item);
    // The views of the sort popup's choices; changed: the code differs from
    // the view code before the choice.
    void change_show_type_on_ui(int code, bool changed);
    // The caller holds file_list_lock and knows the row is listed.
    void select_range_to_locked(uikit::control* row, const resource_item& clicked, bool check_clicked);

    mutable std::mutex selection_lock;  // over selected_items and selection_anchor
    mutable std::mutex browser_lock;    // over the view state, the history and the expectation
    listing_expectation expected_listing;
    listing_expectation shown_listing;  // the expectation as of the last page applied (nothing held)
    int64_t listing_loads = 0;          // the loads asked for so far

    // --- the transfer page's clicks and replies (main_window_transfer_*.cpp)
    void download_selected_items(uikit::control*);
    void upload_files(uikit::control*);
    void upload_folder(uikit::control*);
    void show_download_tab(uikit::control*);
    void show_upload_tab(uikit::control*);
    void show_offline_download_tab(uikit::control*);
    void show_transfer_tab(int page);
    void on_transfer_task_button(uikit::control*);
    void on_transfer_bulk_button(uikit::control*);
    void restore_transmission_tasks();
    void query_download();
    void query_upload();
    void on_retry_timer(unsigned id);
    void on_preview_download(const routed& m);
    void on_upload_tasks_finish(const routed& m);
    void on_download_tasks_finish(const routed& m);
    void on_show_transfer_list(const routed& m);
    void on_query_upload_response(const routed& m);
    void on_query_download_response(const routed& m);
    void on_transmission_tasks_insert(const routed& m);
    void on_transmission_tasks_status(const routed& m);
    void on_transmission_tasks_finish(const routed& m);
    void on_transmission_insert_valid(const routed& m);
    void on_get_task_completed_length(const routed& m);

    // --- transfer events, task creation and task controls
    // (main_window_transfer_events.cpp, _create.cpp, _controls.cpp, _senders.cpp)
    void show_toast(const std::string& text, unsigned milliseconds);
    void carry_out_finish_action(int action);
    // Lists one announced task; its table row is written with its notice's
    // (table_row: a finished task's row there, 0 when none).
    void list_inserted_task(resource_item& record, int64_t table_row);
    void update_start_all_label(const char* button_name, bool running);
    void update_start_all_downloads_label(bool running);
    void update_start_all_uploads_label(bool running);
    void bring_transfer_page(const char* option_name);
    void show_download_page();
    void show_upload_page();
    std::string save_path() const;
    std::string upload_target_folder() const;
    // False when the user cancelled the download-folder question.
    bool ensure_download_folder(const Json::Value& dialog_tasks);
    int run_download_folder_dialog(const Json::Value& param);
    void post_control(const char* control, const char* key, Json::Value tasks, bool with_user_data,
                      const std::function<void()>& before_queued = {});
    // Downloads go with the folder the user chose for each (its file is
    // reached from there); an insert also names the files the rows hold.
    void post_download_control(const char* control, Json::Value tasks,
                               const std::function<void()>& before_queued = {});
    // The file a running download row's task writes, with its download folder;
    // an empty path for a row that has no file.
    transfer_tasks::local_file download_row_file(const resource_item& record) const;
    void reinsert_download_tasks(const Json::Value& tasks);
    void insert_download_tasks(const Json::Value& tasks);
    void start_download_tasks(Json::Value tasks, const std::function<void()>& stored);
    void start_all_download_tasks(Json::Value tasks, const std::function<void()>& stored);
    void pause_download_tasks(Json::Value tasks, const std::function<void()>& stored);
    void pause_all_download_tasks(Json::Value tasks, const std::function<void()>& stored);
    void remove_download_tasks(const Json::Value& tasks);
    void reinsert_upload_tasks(const Json::Value& tasks);
    void insert_upload_tasks(const Json::Value& tasks);
    void start_upload_tasks(Json::Value tasks, const std::function<void()>& stored);
    void start_all_upload_tasks(Json::Value tasks, const std::function<void()>& stored);
    void pause_upload_tasks(Json::Value tasks, const std::function<void()>& stored);
    void pause_all_upload_tasks(Json::Value tasks, const std::function<void()>& stored);
    void remove_upload_tasks(const Json::Value& tasks);
    // The record of the transfer row holding the button, its list's and the
    // button's names; false when no transfer list holds such a row any more.
    bool read_clicked_row(uikit::control* button, resource_item& record, std::string* list_name = nullptr,
                          std::string* button_name = nullptr);
    void reset_retries_on_user_click(uikit::control* button, transfer_kind kind, const std::string& key);
    // The record of the row whose control button was pressed, when the row
    // takes the press: not when the press is the second of a double click
    // (the pair is one press), nor while the task manager has not answered
    // the row's last press. False then, and when no running list holds the
    // row any more.
    bool read_row_taking_press(transfer_kind kind, uikit::control* button, resource_item& record);
    void on_download_task_control(uikit::control* button);
    void on_upload_task_control(uikit::control* button);
    void on_delete_task(uikit::control* button);
    void on_browse_task(uikit::control* button);
    void on_open_task_file(uikit::control* button);
    void on_clean_task(uikit::control* button);
    void show_local_item(const std::string& path);
    Json::Value running_tasks(bool downloads, const char* fixed_status, std::vector<resource_item>* records);
    // The running rows a press of 全部开始 or 全部暂停 (control "start" or
    // "pause") sends the manager, read and marked with the control in one hold
    // of the lists: a row whose start is refused is marked never, and sent on
    // a start only. The res_ids marked go to marked.
    Json::Value press_running_rows(bool downloads, const char* control, std::vector<std::string>& marked);
    void toggle_start_all(uikit::control* button, bool downloads);
    static bool refused_row(const resource_item& record);
    void toggle_start_all_downloads(uikit::control* button);
    void toggle_start_all_uploads(uikit::control* button);
    std::size_t list_row_count(const char* list_name, CFastLock& lock);
    void empty_list(const char* list_name, CFastLock& lock);
    void cancel_all_downloads();
    void cancel_all_uploads();
    void remove_all_download_rows();
    void remove_all_upload_rows();
    void clean_finished_downloads();
    void clean_finished_uploads();
    std::vector<std::string> finished_ids(const char* list_name, CFastLock& lock);
    void clear_download_finished_rows();
    void clear_upload_finished_rows();

    // --- transfer rows, task table, polling, retries, counts and notices
    // (main_window_transfer_rows.cpp, main_window_transfer_table.cpp,
    // main_window_transfer_poll.cpp). The rows are the tasks' records: each
    // row operation finds a row by res_id among its list's rows, holds its
    // kind's list lock for that step only and never calls another one.
    uikit::list* find_downloading_list();
    uikit::list* find_uploading_list();
    uikit::list* find_list(transfer_kind kind, bool finished);
    CFastLock& lists_lock(transfer_kind kind);
    bool has_task_row(transfer_kind kind, const resource_item& item);
    bool add_task_row(transfer_kind kind, const resource_item& item);
    bool read_task_row(transfer_kind kind, resource_item& item);
    void update_task_row(transfer_kind kind, const resource_item& item);
    bool remove_task_row(transfer_kind kind, const std::string& res_id);
    // The file a running download row holds, kept for the task manager's free
    // names while the row stands (the caller holds the download lists' lock).
    void hold_row_file(uikit::control* row);
    void release_row_file(const std::string& row_name);
    // The running row named res_id, found through a map kept by the row
    // operations and checked against the list; under the kind's lock.
    uikit::control* running_row(transfer_kind kind, uikit::list* list, const std::string& res_id);
    // A finished row of its own for each finish, carrying the finish's row of
    // the task table (table_row, 0 when none); a finish already listed is not
    // listed again.
    void add_finished_task_row(transfer_kind kind, const resource_item& item, int64_t table_row);
    // The task table row a finished row carries; 0 when none.
    static int64_t finished_table_row(uikit::control* row);
    void show_task_thumbnail(uikit::control* row, const resource_item& item);
    // What a running and a finished row share: the type icon (a download's
    // thumbnail), the name's width and the record kept on the row.
    void finish_task_row(uikit::control* row, transfer_kind kind, const resource_item& item, int difference);
    void keep_active_rows_on_top(transfer_kind kind, uikit::list* list, uikit::control* row);
    int width_difference() const;
    // A press of a row's control button or of a bulk button shows on the rows
    // at once: each reads what is coming, marked with the control ("pause",
    // "start") until the task manager's word answering it (answer_row). The
    // press is stored in the task table as pressed (a pause as "pause", a
    // start as "waiting") before the request is sent (send), so that a
    // log-out, an exit or a kill once the manager may have acted on it keeps
    // it; the rows are restyled after the send. The press is stored beside
    // the making of the request, which send hands to the sender that queues
    // it, with the step (stored) to take before it is queued.
    using press_sender = std::function<void(const std::function<void()>& stored)>;
    void show_unanswered(transfer_kind kind, const std::vector<resource_item>& records, const char* control,
                         const press_sender& send);
    // The same for rows marked already (press_running_rows): only their
    // store goes beside the making of the request.
    void show_marked(transfer_kind kind, std::vector<std::string> marked, const char* control,
                     const press_sender& send);
    // Runs store (which gives the res_ids it stored) beside send, sends once
    // it is done, and restyles those rows.
    void send_stored(transfer_kind kind, const std::function<std::vector<std::string>()>& store,
                     const char* control, const press_sender& send);
    // Marks the rows of the records with the control; the res_ids of the rows
    // marked (the caller holds no list lock).
    std::vector<std::string> mark_unanswered(transfer_kind kind, const std::vector<resource_item>& records,
                                             const char* control);
    // Marks the rows of the records and stores them as pressed; their res_ids.
    std::vector<std::string> store_unanswered(transfer_kind kind, const std::vector<resource_item>& records,
                                              const char* control);
    // Gives the rows still marked with the control the look of the press.
    void restyle_unanswered(transfer_kind kind, const std::vector<std::string>& res_ids, const char* control);
    // Whether the manager's word on the task (its status) is to be shown and
    // stored: true, clearing the mark, when it answers the row's last press
    // or no press waits; false for a word answering an earlier press, still
    // in flight when the user pressed again (a start's "waiting" or "active"
    // after a pause, a pause's "pause" after a start).
    bool answer_row(transfer_kind kind, const std::string& res_id, const std::string& status);
    // The manager's words on the rows into the task table, leaving out the
    // rows pressed again since they were answered.
    void write_answered_rows(transfer_kind kind, std::vector<resource_item> items);
    // The poll's running rows into the task table, leaving out those the user
    // paused or the manager changed since the poll read them.
    void write_polled_rows(transfer_kind kind, std::vector<resource_item> items);
    // The items whose rows (null for none) are not left out into the task table.
    void write_listed_rows(transfer_kind kind, std::vector<resource_item> items,
                           const std::function<bool(uikit::control* row)>& left_out);
    // The row attribute holding the unanswered control.
    static constexpr const char* unanswered_control_key = "unanswered_control";

public:
    bool has_download_row(const resource_item& item) { return has_task_row(transfer_kind::download, item); }
    bool add_download_row(const resource_item& item) { return add_task_row(transfer_kind::download, item); }
    bool read_download_row(resource_item& item) { return read_task_row(transfer_kind::download, item); }
    void update_download_row(const resource_item& item) { update_task_row(transfer_kind::download, item); }
    bool remove_download_row(const std::string& res_id) {
        return remove_task_row(transfer_kind::download, res_id);
    }
    void add_download_finished_row(const resource_item& item, int64_t table_row = 0) {
        add_finished_task_row(transfer_kind::download, item, table_row);
    }
    bool has_upload_row(const resource_item& item) { return has_task_row(transfer_kind::upload, item); }
    bool add_upload_row(const resource_item& item) { return add_task_row(transfer_kind::upload, item); }
    bool read_upload_row(resource_item& item) { return read_task_row(transfer_kind::upload, item); }
    void update_upload_row(const resource_item& item) { update_task_row(transfer_kind::upload, item); }
    bool remove_upload_row(const std::string& res_id) {
        return remove_task_row(transfer_kind::upload, res_id);
    }
    void add_upload_finished_row(const resource_item& item, int64_t table_row = 0) {
        add_finished_task_row(transfer_kind::upload, item, table_row);
    }

    // The task table "tasks" of the user's database. Inserting writes only
    // when the task has no row yet, in one statement; updating rewrites the
    // task's rows.
    void insert_download_table_row(const resource_item& item);
    void update_download_table_row(const resource_item& item);
    void delete_unfinished_download_table_row(const resource_item& item);
    void delete_finished_download_table_row(const std::string& res_id);
    void insert_upload_table_row(const resource_item& item);
    void update_upload_table_row(const resource_item& item);
    void delete_unfinished_upload_table_row(const resource_item& item);
    void delete_finished_upload_table_row(const std::string& res_id);

    // Counts on the page options and the badge; the notices above the taskbar.
    void update_transfer_counts();
    void show_download_finish_tip();
    void show_download_failed_tip();
    void show_upload_failed_tip();
    int32_t transfer_count_now() const { return transfer_count; }

private:
    // Both give, for each item, the row its finish has in the table (0 for
    // an unfinished item or a row not written).
    std::vector<int64_t> write_table_rows(transfer_kind kind, const std::vector<resource_item>& items);
    // The same with db_lock held.
    std::vector<int64_t> write_held_table_rows(transfer_kind kind, const std::vector<resource_item>& items);
    // The running rows' status as a press asks for it ("pause", or "waiting"
    // without the failure of an earlier run), in one statement; the rest of
    // each row stays as it was written.
    void write_pressed_rows(transfer_kind kind, const std::vector<std::string>& res_ids, const char* status);
    void insert_table_row(transfer_kind kind, const resource_item& item);
    std::vector<int64_t> insert_table_rows(transfer_kind kind, const std::vector<resource_item>& items);
    // The latest finished row of the item's file in its folder (db_lock held).
    int64_t latest_finish(transfer_kind kind, const resource_item& item);
    void delete_table_row(transfer_kind kind, const std::string& res_id, bool finished);
    // One finished row of the table, the one a finished list's row carries.
    void delete_finished_table_row(transfer_kind kind, const std::string& res_id, int64_t table_row);
    void delete_table_rows(transfer_kind kind, const std::vector<std::string>& res_ids, bool finished);
    void restore_kind(transfer_kind kind);
    void process_download_status(const Json::Value& param);
    void process_upload_status(const Json::Value& param);
    // A failed download's retry or failure, by the engine's error code.
    void fail_download(resource_item& item, const std::string& code);
    // A download whose file the engine was kept from, or found whole without
    // writing it: failed, no retry, with why.
    void refuse_download(resource_item& item, download_file_records::claim why);
    // The identity of the file made for the row (download_records()): a
    // delete of the row deletes that file only, never one put in its place.
    std::string recorded_download_file(const std::string& res_id);
    // The row lets go of its file as it is deleted: the file for the delayed
    // deletion, with the identity made for it; none where the row had none or
    // the user changed it since the engine left it (then it is the user's).
    std::optional<transfer_tasks::local_file> let_go_of_download_file(const resource_item& record);
    // The engine's word that a download is done holds only with the file
    // made for the row on the disk, of the row's size.
    bool download_file_whole(const resource_item& item);
    unsigned start_retry_timer(const std::string& key, unsigned delay_ms);
    void remove_retry_timer_by_key(const std::string& key);
    void show_finish_notice(const Json::Value& param);

    // The controls the counts change, looked up once: a name the skin lacks
    // would otherwise be searched for through every row at each count.
    void look_up_count_controls();
    std::atomic<bool> count_controls_known{false};
    std::atomic<uikit::list*> offline_downloading_list{nullptr};
    std::atomic<uikit::control*> download_option{nullptr};
    std::atomic<uikit::control*> upload_option{nullptr};
    std::atomic<uikit::control*> offline_option{nullptr};
    std::atomic<uikit::control*> transfer_badge{nullptr};
    std::atomic<int32_t> transfer_count{0};
    // Made with the other popups; what the router threads may use of it.
    uikit::window_ptr<finish_tip_window> finish_tip_popup;
    std::atomic<finish_tip_window*> finish_notice{nullptr};

    // --- members
    std::mutex db_lock;  // the two router threads and the close share the connection
    sqlite_db db;
    bool tasks_keep_upload_folder = false;  // the task table has the column (under db_lock)
    mutable std::mutex state_lock;          // over user_info, ad_goto_url and download_save_path
    Json::Value user_info;
    std::atomic<uint32_t> last_user_info_request{0};
    std::string current_folder_id;  // under browser_lock, with the page counters
    int32_t current_page = 0;
    uint32_t total_page_count = 0;
    std::map<std::string, resource_item> selected_items;
    std::map<std::string, resource_item> clipboard_items;
    std::map<unsigned, std::string> retry_timers;
    int32_t running_task_count = 0;
    int32_t total_count = 0;
    std::atomic<int32_t> recycle_keep_duration{0};
    uint32_t next_retry_timer_id = 0x2000;
    CFastLock upload_lists_lock;
    CFastLock download_lists_lock;
    CFastLock file_list_lock;
    CFastLock retry_timers_lock;
    // Set on the UI thread while a retry timer presses a row's button: the
    // button may still hold the focus of the user's own earlier press.
    bool retry_timer_pressing = false;
    std::string ad_goto_url;
    std::string download_save_path;
    std::atomic<bool> path_as_default{false};
    std::string search_keyword;
    std::string selection_anchor;
    std::atomic<uint32_t> max_uploading_task_count{0};
    std::atomic<uint32_t> max_downloading_task_count{0};
    std::atomic<uint32_t> global_max_upload_speed{0};
    std::atomic<uint32_t> global_max_download_speed{0};
    std::atomic<bool> disable_sleep{false};
    std::atomic<uikit::list*> file_list{nullptr};
    std::atomic<uikit::list*> downloading_list{nullptr};
    std::atomic<uikit::list*> uploading_list{nullptr};
    std::atomic<uikit::list*> download_finish_list{nullptr};
    std::atomic<uikit::list*> upload_finish_list{nullptr};
    std::atomic<uikit::control*> head_image{nullptr};
    std::atomic<uikit::control*> vip_type{nullptr};
    std::vector<std::string> navigation_history;
    int32_t navigation_index = 0;
    int32_t last_scroll_pos = 0;
    std::atomic<bool> finish_tip{false};
    std::atomic<bool> run_startup{false};
    std::atomic<bool> has_l2_pswd{false};
    std::atomic<bool> hidden{false};
    std::atomic<bool> transfer_failed{false};
    std::atomic<bool> finish_armed{false};
    // The last button-1 press was the second of a double click; the release
    // of such a press is being handled, with the click it raises (UI thread).
    bool double_press = false;
    bool releasing_double_press = false;
    std::atomic<bool> window_initialised{false};
    std::atomic<bool> ad_closed{false};
    std::atomic<int32_t> after_finish_action{0};
    // Tray, shadow and the pointer's last place (main_window_chrome.cpp).
    uikit::tray_icon tray;
    uikit::CWndShadow shadow;
    std::atomic<int> pointer_x{-1};
    std::atomic<int> pointer_y{-1};
    int layout_dx = 0, layout_dy = 0;  // what the maximised layout added
    // Made by init_window on the UI thread and destroyed there by the close,
    // after the router threads have stopped.
    uikit::window_ptr<user_detail_window> user_detail_popup;
    uikit::window_ptr<sort_window> sort_popup;
    // What the router threads may use of the account card while it exists.
    std::atomic<user_detail_window*> user_detail_card{nullptr};
    // The picture preview: made by init_window, destroyed by the close.
    uikit::window_ptr<preview_window> preview_popup;
    mutable std::mutex keep_awake_lock;
    std::jthread keep_awake_thread_handle;

    // Whether the user's folder existed before this sign-in made it: the
    // first-run guide is for the first sign-in on the machine.
    std::atomic<bool> first_sign_in{false};
    std::atomic<bool> user_known{false};
    // The end has begun: waits give up and no handler starts new work.
    std::atomic<bool> ending{false};
    std::mutex ending_mutex;
    std::condition_variable ending_cv;
    std::atomic<int> pending_close{-1};
};
