#include "logging/logging.hpp"
#include "server/options.hpp"

#include <variant>

int main(int argc, char** argv)
{
    using namespace vendrel;
    const auto parsed = server::parse_command_line(argc, argv);
    if (const auto* status = std::get_if<int>(&parsed))
        return *status;
    const auto& opts = std::get<server::Opts>(parsed);
    logging::install_logging(logging::init_logging(logging::parse_log_spec().value_or(logging::default_log_spec()), {}));
    logging::logger("server")->info("vendrel-server started with {}", opts.debug());
    return 0;
}
