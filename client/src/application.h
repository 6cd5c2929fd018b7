// The client's start-up, window loop and tear-down.
#pragma once

#include <string>

// Starts the client's log file in data_folder's "Log" folder and routes the
// desktop libraries' warnings and errors (GLib, GTK, WebKit) into the same log.
void start_logging(const std::string& data_folder);

// Builds the components, checks for an update, runs the login and main
// windows until the user leaves, and tears everything down; 0.
int run_application();

// Asks orlo_core whether an update is due (at most 5 s) and runs the updater,
// waiting for it, when the answer's flag is 2 or 3.
void check_update_at_start();

// True when another client already runs (or the instance lock cannot be
// taken); false when this process now holds the lock, for the whole run.
bool acquire_single_instance();
// Asks the running client to bring its login or main window to the front, and
// says so on standard error when that is a terminal.
void activate_running_instance();
