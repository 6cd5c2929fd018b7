// One upload of one local file into one remote folder: hashing, the pre-upload,
// the instant upload, the blocks and the completion.
//
// The task runs up to three threads of its own (main, hash, block) and owns one
// libcurl handle for its blocks. It reaches other components only through its
// owner: synchronous routed requests to "orlo_core" and "upload_controller",
// and the owner's share of the global upload limit.
#pragma once

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

typedef void CURL;
struct upload_block_source;

class upload_task_owner {
public:
    virtual ~upload_task_owner() = default;
    // The global upload limit divided by the number of tasks the owner lists,
    // bytes per second; 0 when there is no global limit. Called without locks.
    virtual uint32_t per_task_speed_limit() const = 0;
    // A synchronous routed request to target; the first reply's text, or empty
    // when none came within the router's wait.
    virtual std::string send_and_wait(const Json::Value& message, const std::string& target) = 0;
};

class single_upload_task {
public:
    // Results of the steps of an upload; upload_error_text turns them into the row's text.
    enum result : int {
        ok = 0,
        transfer_failed = 1,
        remote_deleted = 2,
        remote_missing = 3,
        ask_again = 4,
        local_read_failed = 5,
        bad_name = 6,
        ticket_expired = 7,
        failed = 8,
        // An answer was lost and the service could not be asked in time
        // whether it had acted: the upload may or may not be stored.
        outcome_unknown = 9,
        // The bytes sent are not the file as it stood when its hash was
        // taken: it changed during the upload.
        file_changed = 10,
    };

    // The pauses between tries whose outcome is unknown (an answer lost):
    // each twice the one before, at most `longest`; the task gives up once
    // the pauses add up to `give_up_after`.
    struct unsure_waits {
        std::chrono::milliseconds first{1000};
        std::chrono::milliseconds longest{30000};
        std::chrono::milliseconds give_up_after{120000};
    };

    static constexpr int64_t in_memory_hash_limit = 10485760;   // 10 MiB
    static constexpr int64_t whole_digest_as_sample = 4194304;  // 4 MiB
    static constexpr uint64_t max_block = 4194304;
    // No block is larger, whatever the limit: a whole remainder within a high
    // limit would otherwise be one resend of its size after a failure.
    static constexpr uint64_t block_cap = 33554432;  // 32 MiB
    // A block whose transfer moves not one byte for this long (its answer
    // never comes) fails and is sent again.
    static constexpr std::chrono::milliseconds default_stall_limit{30000};

    explicit single_upload_task(upload_task_owner& owner);
    virtual ~single_upload_task();
    single_upload_task(const single_upload_task&) = delete;
    single_upload_task& operator=(const single_upload_task&) = delete;

    // Starts the main thread once.
    void start();
    // Ends every thread of the task (aborting a block in flight) and closes the
    // file; returns only when none runs any more. The status stays "stopped".
    void stop();
    // The first half of stop, so that an owner stopping many tasks ends them together.
    void request_stop();

    static std::string upload_error_text(int code);

    // Current send limit in bytes per second, taken afresh for every block.
    uint64_t get_speed_limit() const;
    // Bytes per second since the task became active, capped by the owner's share.
    int64_t get_speed() const;

    std::string res_id() const;
    std::string local_path() const;
    // The chosen folder of a folder upload: the file is opened from there
    // without following a link out of it. Empty for a file chosen by itself.
    std::string upload_folder() const;
    std::string status() const;
    std::string parent_id() const;
    std::string name() const;
    std::string hash() const;
    std::string sample_hash() const;
    int64_t size() const;
    int64_t sent_bytes() const;
    int64_t completed_length() const;
    uint32_t max_upload_speed() const;
    std::string token() const;
    uint64_t user_id() const;
    std::string app_id() const;
    std::string serial_number() const;
    std::string file_uid() const;
    std::string file_sid() const;
    std::string upload_url() const;
    std::string server_code() const;
    std::string error_message() const;
    bool needs_complete() const;
    // The seven texts of the upload ticket are present and the user id is not 0.
    bool has_ticket() const;

    void set_res_id(const std::string& value);
    void set_local_path(const std::string& value);
    void set_upload_folder(const std::string& value);
    // "active" also restarts the speed clock; "stopped" clears it. Once the
    // task is stopped no other status is taken.
    void set_status(const std::string& value);
    void set_parent_id(const std::string& value);
    void set_name(const std::string& value);
    void set_hash(const std::string& value);
    void set_sample_hash(const std::string& value);
    void set_size(int64_t value);
    // A completed length equal to the size is never changed again.
    void set_completed_length(int64_t value);
    void set_max_upload_speed(uint32_t value);
    void set_token(const std::string& value);
    void set_user_id(uint64_t value);
    void set_app_id(const std::string& value);
    void set_serial_number(const std::string& value);
    void set_file_uid(const std::string& value);
    void set_file_sid(const std::string& value);
    void set_upload_url(const std::string& value);
    // Before start: the upload begins anew for a file of this size, with no
    // hashes, no ticket, no finished flag and nothing sent.
    void start_over(int64_t size);
    // Empty values are ignored.
    void set_server_code(const std::string& value);
    void set_error_message(const std::string& value);
    // Before start.
    void set_unsure_waits(const unsure_waits& waits);
    // Before start: an earlier attempt of this upload may have had its
    // pre-upload carried out with the answer lost, so the target folder is
    // asked for the file before a pre-upload is sent.
    void set_look_before_pre_upload(bool value);
    // Before start.
    void set_stall_limit(std::chrono::milliseconds value);

private:
    enum class completion { done, refused, no_answer };
    // stored: the ticket's file is stored; open: it waits for its content;
    // refused: the service answered otherwise; unknown: no answer came.
    enum class ticket_state { stored, open, refused, unknown };
    ticket_state ask_ticket_state();
    // Asks after growing pauses while no answer comes; unknown once the
    // pauses are used up or the task is stopped.
    ticket_state settle_ticket_state();
    // Whether the target folder holds this content, by its listed digest,
    // under the task's name or under the name the service gives on a clash.
    enum class copy_state { stored, absent, unknown };
    copy_state look_up_stored_copy();
    struct unsure_pauses {
        std::chrono::milliseconds next;
        std::chrono::milliseconds spent{0};
    };
    unsure_pauses first_pauses() const;
    // Waits the next pause after an unknown outcome; false when the pauses
    // are used up or the task is stopped.
    bool pause_after_unsure(unsure_pauses& pauses);

    void upload_thread();
    void hash_thread();
    void block_thread();
    // Opens the file, hashes it (or starts the hash thread) and takes a
    // ticket; blocks when the blocks are to be sent, done when the task
    // ended (finished, failed or stopped).
    enum class next_step { blocks, done };
    next_step prepare();
    // Sends blocks until the service holds the whole file, the task fails or a
    // block is refused for content that no longer matches its hash.
    int send_blocks();
    // Starts the upload over once with the file as it now is; the second
    // time the task fails. False when the task ended.
    bool start_over_once();
    // Waits until the hash thread has ended its digest; false when stopped.
    bool wait_for_hash();
    void settle_hash(bool settled);
    // The open file is still what it was when its hash was started, and the
    // size the upload declared.
    bool file_unchanged() const;

    bool check_name() const;
    // A regular file only, opened without waiting (a named pipe in the file's
    // place must not hold the task).
    bool open_file();
    void close_file();
    int run_pre_upload();
    int pre_upload_small();
    int pre_upload_large();
    int store_ticket(const Json::Value& param);
    int fast_upload();
    // The instant-upload request with this task's ticket; its reply's code, empty without one.
    std::string send_fast_upload();
    // One completion request; no_answer when its answer was lost.
    completion upload_complete();
    // The completion until the service has the file; false when the task
    // failed or was stopped.
    bool complete_upload();
    void save_upload_info();
    int upload_block(bool& progressed);
    // One POST of the block, following redirects only to https on the same host.
    bool post_block(const std::string& url, upload_block_source& block, uint64_t limit,
                    const std::string& headers_text, std::string& reply, long& http_code);

    void add_sent_bytes(int64_t value);
    void clear_needs_complete();
    bool stopping() const { return stop_requested_.load(); }
    // Sleeps for the time or until the task is stopped; false when stopped.
    bool wait_for(std::chrono::milliseconds time);
    Json::Value param_of(const std::string& reply) const;
    void start_thread(std::thread& slot, void (single_upload_task::*body)());

    upload_task_owner& owner_;

    mutable std::mutex lock_;
    std::string res_id_;
    std::string local_path_;
    std::string upload_folder_;
    std::string status_;
    std::string parent_id_;
    std::string name_;
    std::string hash_;
    std::string sample_hash_;
    int64_t size_ = 0;
    int64_t sent_bytes_ = 0;
    int64_t completed_length_ = 0;
    uint64_t start_tick_ = 0;
    uint32_t max_upload_speed_ = 0;
    std::string token_;
    uint64_t user_id_ = 0;
    std::string app_id_;
    std::string serial_number_;
    std::string file_uid_;
    std::string file_sid_;
    std::string upload_url_;
    std::string server_code_;
    std::string error_message_;
    bool needs_complete_ = true;
    unsure_waits unsure_waits_;
    bool look_before_pre_upload_ = false;
    std::chrono::milliseconds stall_limit_ = default_stall_limit;
    // The file's size, modification and change times (ns) as its hash began.
    struct file_state {
        int64_t size = -1;
        int64_t mtime = 0;
        int64_t ctime = 0;
        bool operator==(const file_state&) const = default;
    };
    file_state hashed_state_;
    bool started_over_ = false;  // the block thread's own

    std::mutex thread_lock_;  // guards the three thread slots
    std::thread upload_thread_handle_;
    std::thread hash_thread_handle_;
    std::thread block_thread_handle_;
    std::atomic<bool> stop_requested_{false};
    std::mutex wait_lock_;
    std::condition_variable wake_;
    bool hash_settled_ = false;  // under wait_lock_

    std::atomic<int> file_handle_{-1};
    CURL* curl_handle_ = nullptr;
};
