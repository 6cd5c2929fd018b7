// Why the client could not keep what it stores in the user's data folder,
// and the one notice the user gets of it while signed in: what the client
// cannot store it keeps in memory only, and it is gone after a restart.
#pragma once

#include <functional>

enum class storage_fault {
    disk_full,
    no_permission,
    // The database file cannot be opened or is no database.
    unusable,
};

// The fault behind a failed SQLite call, from its extended result code and
// the system's error number of that call; false for a failure that is no
// fault of the storage (a statement's own error, a lock held too long).
bool storage_fault_of(int sqlite_code, int system_error, storage_fault& fault);
// The fault behind a file or folder the system refused to make or open.
storage_fault storage_fault_of_errno(int system_error);

// Sets what hears of the next fault (nothing: faults are only logged). It
// hears of one fault only: the first reported after it was set. It is called
// on the reporting thread, with the reporter's locks held: it must not wait.
void set_storage_fault_notice(std::function<void(storage_fault)> notice);
void report_storage_fault(storage_fault fault);
