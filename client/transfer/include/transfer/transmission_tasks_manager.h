// The task manager: decides which transfers run.
//
// The main window hands it task records; it queues them per kind in three
// sequences (held, waiting, active), limits how many tasks of a kind exist and
// how many run at once, starts downloads through "aria2_controller" after
// asking "orlo_core" for their address, starts uploads through
// "upload_controller", and tells "main_window" about inserted tasks, changed
// statuses and finished transfers. A scheduler thread of its own moves waiting
// tasks into free slots once a second.
//
// Locks: download_lock guards the download sequences, upload_lock the upload
// sequences, options_lock the counts and the running limits. A list lock may
// be held while options_lock is taken, never the reverse; the two list locks
// are never held together.
#pragma once

#include "runtime/fast_lock.h"
#include "runtime/msg_routine.h"
#include "transfer/task_sequence.h"
#include "transfer/transmission_task.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class download_folder;

class transmission_tasks_manager : public msg_routine_client {
public:
    struct options {
        // false: no scheduler thread; the owner calls run_scheduler_pass() (tests drive the clock).
        bool run_scheduler = true;
        // How the address back-off waits. It runs on the manager's back-off
        // thread, never on a router thread; the default keeps a timer per
        // waiting task and ends early when the manager stops. A wait given
        // here is run for one task after another.
        std::function<void(std::chrono::milliseconds)> back_off_wait;
        // How long a removal may go unanswered by the engine controller
        // before its task is taken as let go of; longer than the controller
        // waits for the engine.
        std::chrono::milliseconds engine_answer_limit = std::chrono::seconds(30);
    };

    transmission_tasks_manager();
    explicit transmission_tasks_manager(options opts);
    ~transmission_tasks_manager() override;

    // One pass of the scheduler: downloads, uploads, then the finish check.
    void run_scheduler_pass();

    // What the manager holds, for the owner's diagnostics and tests.
    uint32_t get_task_count(const std::string& kind);
    std::vector<std::string> held_ids(const std::string& kind);
    std::vector<std::string> waiting_ids(const std::string& kind);
    std::vector<std::string> active_ids(const std::string& kind);

protected:
    void on_message(const std::string& text) override;

private:
    // A sequence keeps its tasks' keys: the look-ups of a queueing cost the
    // same however many tasks the lists hold.
    using sequence = task_sequence;

    // Messages.
    void on_control_transmission_tasks(const std::string& sender, const Json::Value& param);
    void on_set_option(const std::string& sender, const Json::Value& param);
    void on_set_global_option(const std::string& sender, const Json::Value& param);
    void on_clear_all_transmission_tasks(const std::string& sender);
    void reply(const std::string& sender, const std::string& name);

    // Control requests that downloads and uploads share: start, start all,
    // pause, pause all, remove, and the requeue when the running limit is
    // lowered. The caller holds the kind's list lock.
    void control_tasks(const std::string& kind, const std::string& control, const Json::Value& elements);
    void start_tasks(const std::string& kind, const Json::Value& elements);
    // False when the task failed instead (its status notice is sent).
    bool start_task(const std::string& kind, transmission_task task);
    void start_all_tasks(const std::string& kind, const Json::Value& elements);
    void pause_tasks(const std::string& kind, const Json::Value& elements);
    void pause_task(const std::string& kind, transmission_task task);
    void pause_all_tasks(const std::string& kind, const Json::Value& elements);
    void remove_tasks(const std::string& kind, const Json::Value& elements);
    // The user's database cannot store what the downloads change: each that
    // runs or waits stops and fails with download_unrecorded_text.
    void stop_unrecorded_downloads(const Json::Value& elements);
    void requeue_task(const std::string& kind, transmission_task task);
    static bool is_element(const Json::Value& element);
    // The record of a request element, of the kind, "waiting".
    static transmission_task build_task(const std::string& kind, const Json::Value& element);
    // Where the kinds differ: how a task is stopped, paused, removed and run
    // by the component that runs it (the engine or the upload controller).
    void stop_running(const std::string& kind, const transmission_task& task);
    void send_pause(const std::string& kind, const transmission_task& task);
    void send_remove(const std::string& kind, const transmission_task& task);
    // False when a download failed instead of going to the engine.
    bool run_active(const std::string& kind, const transmission_task& task);
    // A download is started only under a name that can be a local file name
    // and where check_download_target lets it (else the task fails); a partial
    // file of its own the engine cannot continue is deleted first.
    bool prepare_download_start(const transmission_task& task);
    // What a look at a download's file may change: nothing; at a start, its
    // own partial file without control data is deleted; right before the
    // engine is handed the task, that file is deleted too and, where no file
    // stands, one is made for the engine and recorded as the row's.
    enum class target_use { look, start, hand_over };
    // Looks at a download's file from its download folder, by descriptor,
    // before the engine is given it: empty when the engine may write there,
    // else the row's error text. Refused: a link or a non-regular file at the
    // file, its control files or a folder on the way, a file other than the
    // one recorded as the row's (download_records()), and the row's own file
    // without control data that changed since the engine left it (the row
    // then lets go of it: it is the user's).
    std::string check_download_target(const transmission_task& task, target_use use);
    // Makes the empty file the engine is to write into and records its
    // identity; empty, or the row's error text where it could not.
    std::string make_download_file(const transmission_task& task, const download_folder& folder,
                                   const std::string& root);
    // The download leaves the manager's sequences as an error with the text,
    // and the main window is told.
    void fail_download(transmission_task task, const std::string& text);

    // Download operations; the caller holds download_lock.
    void control_downloads(const std::string& control, const Json::Value& downloads);
    // Insert and reinsert of downloads, which take download_lock themselves
    // and never across a service request. row_files: local files the request
    // names, which no new file may take, like those the main window's rows
    // hold (download_row_files(), failed rows too), which an insert reads.
    void insert_downloads(const Json::Value& downloads, bool insert, const std::set<std::string>& row_files);
    // One remote file has one task and one row: whether the manager holds a
    // task of the file (running, waiting or paused) or, with_rows, the main
    // window shows a running row of it (failed ones too). Such a file is not
    // queued again, nor moved to another folder.
    bool download_listed(const std::string& res_id, bool with_rows);
    struct folder_walk;
    // Appends the file tasks of a remote folder tree to the walk's tasks,
    // under their remote names; a text for the user when the tree cannot be
    // listed whole (nothing of it is to be queued then). Stops once the tasks
    // pass the walk's room. Runs without download_lock.
    std::string expand_remote_folder(const std::string& folder_id, const std::string& local_folder,
                                     folder_walk& walk, unsigned depth);
    void send_engine_new_task(const transmission_task& task);
    void send_engine_pause(const transmission_task& task);
    // Also counts the removal as unanswered until the engine has let go of
    // the download's file.
    void send_engine_remove(const transmission_task& task);
    // "remove_task_response": the engine has let go of the task's file; the
    // notices that waited for it are sent.
    void on_engine_let_go(const Json::Value& param);
    // "new_task_response": the engine could not take the download (none
    // runs, or it still holds the file of the task's earlier run), so it
    // fails with a text that says why and what helps, and frees its slot.
    void on_engine_refused(const Json::Value& param);
    // Whether a removal of the task is still unanswered: the engine may write
    // its file, so the task is neither shown stopped nor handed over again.
    bool engine_holds(const std::string& res_id) const;
    // Forgets removals unanswered for too long (the engine controller lost
    // them), so that their tasks go on.
    void expire_unanswered_stops();
    void query_download_url(const transmission_task& task);
    void on_query_download_url_response(const Json::Value& param, const Json::Value& user_data);
    // The repetition of an address query once its back-off has passed.
    void repeat_address_query(const transmission_task& task);
    void back_off_thread();
    // A name no other file, row or task of the folder has (the task's name
    // when it is free); gathered: the names this request's tasks take;
    // with_rows: the main window's rows count too.
    std::string free_local_name(const std::string& folder, const std::string& name,
                                const written_names& gathered, const std::set<std::string>& row_files,
                                bool with_rows);

    // Insert and reinsert of uploads, which take upload_lock themselves and
    // never across a service request.
    void insert_uploads(const Json::Value& uploads, bool insert);
    void send_upload_new_task(const transmission_task& task);
    void send_upload_pause(const transmission_task& task);
    void send_upload_remove(const transmission_task& task);
    void get_upload_completed_length(transmission_task& task);

    // Scheduler.
    void scheduler_thread();
    void schedule_downloads();
    void schedule_uploads();
    void check_all_finished();
    bool check_disk_space(const transmission_task& task);
    // Sleeps; false when the manager stops meanwhile.
    bool wait_or_stop(std::chrono::milliseconds time);

    // Notices to "main_window". A download's status notice (the caller
    // holds download_lock) waits until the engine has let go of the files of
    // its tasks, and behind every earlier notice of one of its tasks.
    void notify_status(const std::string& kind, const std::vector<transmission_task>& tasks);
    void send_status(const std::string& kind, const std::vector<transmission_task>& tasks);
    void send_held_back_notices();
    void notify_insert(const std::string& kind, const std::vector<transmission_task>& tasks);
    void notify(const std::string& name, Json::Value param);

    // Sequence operations; the caller holds the kind's lock.
    sequence* held_of(const std::string& kind);
    sequence* waiting_of(const std::string& kind);
    sequence* active_of(const std::string& kind);
    static bool find_in(const sequence* s, const std::string& res_id);
    static bool copy_from(const sequence* s, transmission_task& task);
    static bool erase_from(sequence* s, const std::string& res_id);
    bool find_held(const std::string& kind, const std::string& res_id);
    bool find_waiting(const std::string& kind, const std::string& res_id);
    bool find_active(const std::string& kind, const std::string& res_id);
    bool take_held(const std::string& kind, transmission_task& task);
    bool get_waiting(const std::string& kind, transmission_task& task);
    bool get_active(const std::string& kind, transmission_task& task);
    bool active_at(size_t index, const std::string& kind, transmission_task& task);
    bool last_active_file_task(const std::string& kind, transmission_task& task);
    bool first_waiting_file_task(const std::string& kind, transmission_task& task);
    void update_active(const std::string& kind, const transmission_task& task);
    void push_waiting(const std::string& kind, const transmission_task& task, bool at_end);
    void push_active(const std::string& kind, const transmission_task& task);
    void push_held(const std::string& kind, transmission_task task);
    void erase_held(const std::string& kind, const transmission_task& task);
    void erase_waiting(const std::string& kind, const transmission_task& task);
    void erase_active(const std::string& kind, const transmission_task& task);
    // A task to start again: out of the held sequence into the waiting one,
    // counted once; nothing when it is already running.
    void requeue_to_start(const std::string& kind, const transmission_task& task);
    // A paused task leaves the running or waiting sequence for the held one;
    // task takes the record that was queued.
    void hold_paused(const std::string& kind, transmission_task& task);
    // An active task leaves; the ran flags are cleared with the last one
    // unless it ends as "error" or "completed" (the finish notices stay armed).
    void drop_active(const std::string& kind, const transmission_task& task);
    void clear_ran(const std::string& kind);
    uint32_t get_task_count_locked(const std::string& kind);
    void inc_task_count(const std::string& kind);
    void dec_task_count(const std::string& kind);
    uint32_t active_count(const std::string& kind);
    uint32_t max_running(const std::string& kind);

    sequence held_downloads;
    sequence held_uploads;
    sequence waiting_downloads;
    sequence waiting_uploads;
    sequence active_downloads;
    sequence active_uploads;
    CFastLock options_lock;
    CFastLock download_lock;
    CFastLock upload_lock;
    std::atomic<uint32_t> max_download_task_count{999};
    std::atomic<uint32_t> max_download_speed{65536};
    std::atomic<uint32_t> max_upload_task_count{999};
    std::atomic<uint32_t> max_upload_speed{65536};
    uint32_t download_task_count = 0;
    uint32_t upload_task_count = 0;
    uint32_t max_downloading_task_count = 5;
    uint32_t max_uploading_task_count = 5;
    std::atomic<int64_t> max_upload_file_size{0};
    std::atomic<int64_t> disk_remain_size{0};
    std::atomic<bool> download_ran{false};
    std::atomic<bool> upload_ran{false};
    std::atomic<bool> transfer_ran{false};
    // Raised by each clearing: a folder download gathered across one queues nothing.
    std::atomic<uint64_t> clear_count{0};
    // Removals sent to the engine and not answered yet, by task id, each with
    // when it was sent (download_lock).
    std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> unanswered_stops;
    // Download status notices waiting for them, in the order they were made (download_lock).
    std::deque<std::vector<transmission_task>> held_back_notices;

    options opts;
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    std::condition_variable stop_cv;
    std::thread scheduler;
    // Address queries waiting out their back-off, by the time they are due;
    // guarded by stop_mutex.
    struct backing_off_query {
        std::chrono::milliseconds wait;
        transmission_task task;
    };
    std::multimap<std::chrono::steady_clock::time_point, backing_off_query> backing_off;
    std::thread back_off_timer;
};
