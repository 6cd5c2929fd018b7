/*
 * Maps SQLite result codes and system error numbers to a few storage fault kinds, and holds one
 * pending notice callback. set_storage_fault_notice stores the callback under a lock.
 * report_storage_fault takes it out and calls it, so each stored callback hears about at most one
 * fault.
 */
#include "runtime/storage_fault.h"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex notice_lock;
std::function<void(storage_fault)> next_notice;

}  // namespace

// ENOSPC and EDQUOT become disk_full, and the three access errors become no_permission. Every
// other value, zero included, becomes unusable.
storage_fault storage_fault_of_errno(int system_error) {
    switch (system_error) {
        case ENOSPC:
        case EDQUOT:
            return storage_fault::disk_full;
        case EACCES:
        case EPERM:
        case EROFS:
            return storage_fault::no_permission;
        default:
            return storage_fault::unusable;
    }
}

bool storage_fault_of(int sqlite_code, int system_error, storage_fault& fault) {
    // Masking to the low byte turns an extended code into its primary code, so SQLITE_IOERR_WRITE
    // is handled as SQLITE_IOERR. Codes not listed return false and leave fault untouched.
    switch (sqlite_code & 0xff) {
        case SQLITE_FULL:
            fault = storage_fault::disk_full;
            return true;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            fault = storage_fault::no_permission;
            return true;
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            fault = storage_fault_of_errno(system_error);
            return true;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            fault = storage_fault::unusable;
            return true;
        default:
            return false;
    }
}

void set_storage_fault_notice(std::function<void(storage_fault)> notice) {
    std::lock_guard guard(notice_lock);
    next_notice = std::move(notice);
}

void report_storage_fault(storage_fault fault) {
    std::function<void(storage_fault)> notice;
    {
        std::lock_guard guard(notice_lock);
        // The swap empties the stored callback, so a second report gets no notice until a new one
        // is set. The call runs after the lock is released, so the callback may set the next
        // notice itself.
        notice.swap(next_notice);
    }
    if (notice) notice(fault);
}
