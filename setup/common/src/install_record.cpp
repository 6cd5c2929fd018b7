/*
 * Picks the machine-wide hive for root (effective uid 0), else the user's.
 */
#include "setup/install_record.h"

#include <unistd.h>

platform::registry_hive install_record_hive() {
    return ::geteuid() == 0 ? platform::registry_hive::local_machine : platform::registry_hive::current_user;
}
