/*
 * Decides where crash reports go and installs the platform crash handler that sends them. An
 * address set at run time replaces the settings' address, is guarded by a mutex, and is pushed to
 * the handler as its argument prefix on each change. install_crash_filter builds the dump folders
 * and the reporter path from the program folder. load_debug_report_address takes the override from
 * the first line of a file named "debug".
 */
#include "runtime/crash_dump.h"

#include "platform/folders.h"
#include "runtime/file_helpers.h"
#include "runtime/log.h"
#include "runtime/settings.h"

#include <fstream>
#include <mutex>
#include <optional>

namespace {

std::mutex address_mutex;
// Empty until set_crash_report_address runs; once set, the settings' address is no longer read.
std::optional<std::string> address_override;

std::string argument_prefix(const std::string& address) {
    // The address and the file version, comma-separated, with a trailing comma.
    return address + ",Orlo_" + platform::file_version() + ",";
}

}  // namespace

std::string crash_report_address() {
    std::lock_guard<std::mutex> guard(address_mutex);
    return address_override ? *address_override : settings().crash_report_address;
}

void set_crash_report_address(std::string_view address) {
    std::string value(address);
    {
        std::lock_guard<std::mutex> guard(address_mutex);
        address_override = value;
    }
    // Keep an installed handler in step; harmless before installation.
    platform::set_crash_reporter_argument_prefix(argument_prefix(value));
}

bool install_crash_filter() {
    try {
        std::string folder = platform::program_folder();
        // Without a program folder there is no dump folder or reporter path, so nothing is
        // installed.
        if (folder.empty()) return false;
        platform::crash_handler_settings s;
        s.dump_folder = folder + "/Dump";
        std::string data = get_data_directory();
        if (!data.empty()) s.fallback_dump_folder = data + "/Dump";
        s.dump_name_prefix = "Orlo_";
        s.reporter_path = folder + "/Veltra_Cloud_CrashReporter";
        s.reporter_argument_prefix = argument_prefix(crash_report_address());
        if (!platform::install_crash_handler(s)) {
            log_warning("install_crash_filter: cannot install the crash handler");
            return false;
        }
        return true;
    } catch (...) {
        // Any exception means no handler is installed.
        return false;
    }
}

bool load_debug_report_address_from(const std::string& path) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        std::string line;
        // Only the first line is taken.
        std::getline(in, line);
        set_crash_report_address(line);
        return true;
    } catch (...) {
        return false;
    }
}

void load_debug_report_address() {
    load_debug_report_address_from("debug");
}
