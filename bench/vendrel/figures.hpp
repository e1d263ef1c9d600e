#pragma once

#include "common/options.hpp"

// The measurements of the load generator. Each runs once and prints one result line (print_result).
namespace bench::vendrel {

void read_file(const Options& options);
void write_file(const Options& options);
void attribute_latency(const Options& options);
void attribute_throughput(const Options& options);
void attribute_pipelined(const Options& options);
void exec_true(const Options& options);
void exec_output(const Options& options);
void spawn_true(const Options& options);
void tunnel(const Options& options);
void direct_tcp(const Options& options);
void list_directory(const Options& options);
void idle_connections(const Options& options);
void held_reads(const Options& options);
void watch_events(const Options& options);
void inotify_events(const Options& options);
void read_ceiling(const Options& options);

} // namespace bench::vendrel
