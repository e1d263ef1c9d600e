#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vendrel::logging {

// Names the calling thread for failure records (and for the system, truncated to 15 bytes).
void set_thread_name(const std::string& name);

// The calling thread's name, or "<unnamed>".
std::string thread_name();

// Logs one error record (module `logging`) for a fatal failure of the calling thread:
// "thread '<name>' <description>", a line feed, a space and the thread's stack trace.
void log_panic(std::string_view description);

// The description of a fatal failure carried by an exception: "panicked at '<failure text>'".
std::string describe_failure(const std::exception_ptr& failure);

// Makes a failure that escapes every handler (std::terminate) one error record, then ends the
// process with status 101.
void install_panic_hook();

} // namespace vendrel::logging
