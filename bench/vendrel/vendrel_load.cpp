// Load generator for the vendrel daemon: one measurement per run, one JSON result line on standard
// output. The suite script runs it again and again and turns the lines into samples.
#include "vendrel/figures.hpp"

#include <exception>
#include <iostream>
#include <string_view>

namespace {

using namespace bench::vendrel;

// One row per command: name is matched against argv[1], run receives the options parsed from
// argv[2] onward, and usage is the help text.
struct Command {
    std::string_view name;
    void (*run)(const bench::Options&);
    std::string_view usage;
};

// The lookup in main walks this table in order, and the usage text lists the commands in the same
// order.
constexpr Command commands[] = {
    {"read-file", read_file, "--port P --path FILE [--window N]"},
    {"write-file", write_file, "--port P --path FILE --bytes N [--chunk N]"},
    {"attribute-latency", attribute_latency, "--port P --path FILE --calls N"},
    {"attribute-throughput", attribute_throughput, "--port P --path FILE --connections C --in-flight K --seconds S"},
    {"attribute-pipelined", attribute_pipelined, "--port P --path FILE --calls N"},
    {"exec-true", exec_true, "--port P --calls N [--pty]"},
    {"exec-output", exec_output, "--port P --bytes N"},
    {"spawn-true", spawn_true, "--calls N [--pty]"},
    {"tunnel", tunnel, "--port P --bytes N [--chunk N]"},
    {"direct-tcp", direct_tcp, "--bytes N [--chunk N]"},
    {"list-directory", list_directory, "--port P --path DIR"},
    {"idle-connections", idle_connections, "--port P --count N (holds them until standard input ends)"},
    {"held-reads", held_reads,
     "--port P --path FILE --count N (readFile streams never granted credit, held until standard input "
     "ends, then the connection is reset)"},
    {"watch-events", watch_events, "--port P --server-pid PID --root DIR --subscriptions N --seconds S"},
    {"inotify-events", inotify_events, "--root DIR --seconds S"},
    {"read-ceiling", read_ceiling, "--frames N (readFile items replayed from memory: the client's ceiling)"},
};

int usage()
{
    std::cerr << "usage: vendrel-load COMMAND OPTIONS\n";
    for (const auto& command : commands)
        std::cerr << "  " << command.name << " " << command.usage << "\n";
    // Status 2 marks a usage error, apart from 1 for a command that failed.
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    for (const auto& command : commands) {
        if (command.name != argv[1])
            continue;
        try {
            // Options is built inside the try, so anything thrown that derives from
            // std::exception, while parsing or while running, is printed with the command's name
            // and gives status 1.
            command.run(bench::Options(argc, argv, 2));
            return 0;
        } catch (const std::exception& error) {
            std::cerr << "vendrel-load " << command.name << ": " << error.what() << std::endl;
            return 1;
        }
    }
    // An unknown command name falls through to the usage text.
    return usage();
}
