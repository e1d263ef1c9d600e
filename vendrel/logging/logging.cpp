/*
 * Connects parsed specs to spdlog. One process-wide LoggerTable holds every logger created by
 * module path and the current LogConfig: logger() creates one on first use with the current sinks
 * and the level effective_level resolves, and install_logging swaps the config and reapplies sinks
 * and levels to every existing logger. init_logging builds a config of an optional rolling file
 * sink plus the console. Every sink uses record_layout with its uppercase level flag.
 */
#include "logging/logging.hpp"

#include "logging/rolling_file_sink.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <iostream>
#include <map>
#include <mutex>
#include <string>

namespace vendrel::logging {

namespace {

// The record's level in capitals: ERROR, WARN, INFO, DEBUG, TRACE.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }

    // pattern_formatter clones its custom flags whenever it is itself cloned, so each copy gets
    // its own LevelFlag.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }

private:
    static std::string_view level_name(spdlog::level::level_enum level)
    {
        switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARN";
        // Every other level, err, critical and off among them, prints as ERROR.
        default:
            return "ERROR";
        }
    }
};

// "[{date} {LEVEL} {module}] {message}\n", the level coloured on a terminal.
std::unique_ptr<spdlog::formatter> record_layout()
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // Registers the flag letter used as %* in the pattern below.
    formatter->add_flag<LevelFlag>('*');
    // %^ and %$ bound the coloured range so only the level is coloured; %f is microseconds, %z the
    // UTC offset, and %n the logger name, which is the module path.
    formatter->set_pattern("[%Y-%m-%dT%H:%M:%S.%f%z %^%*%$ %n] %v");
    return formatter;
}

spdlog::level::level_enum to_spdlog(std::optional<Level> level)
{
    // An absent level maps to off, so a logger whose path resolves to nothing drops every record.
    if (!level)
        return spdlog::level::off;
    switch (*level) {
    case Level::error:
        return spdlog::level::err;
    case Level::warn:
        return spdlog::level::warn;
    case Level::info:
        return spdlog::level::info;
    case Level::debug:
        return spdlog::level::debug;
    case Level::trace:
        break;
    }
    return spdlog::level::trace;
}

spdlog::sink_ptr console_sink(bool errors_only)
{
    auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    sink->set_formatter(record_layout());
    // A record must pass the logger's level first; the sink level can only narrow further.
    sink->set_level(errors_only ? spdlog::level::err : spdlog::level::trace);
    return sink;
}

spdlog::sink_ptr file_sink(LogDirectory directory)
{
    try {
        auto sink = std::make_shared<RollingFileSink>(std::move(directory));
        sink->set_formatter(record_layout());
        return sink;
    } catch (const std::exception& error) {
        // Logging is not set up yet, so the failure goes straight to standard output; null tells
        // init_logging to leave the file out.
        std::cout << "Failed to create file appender: " << error.what() << std::endl;
        return nullptr;
    }
}

// Every logger handed out, so that a configuration installed later reaches them too.
class LoggerTable {
public:
    // Never destroyed: detached threads (the child reaper's, for one) may still log while static
    // objects are destroyed at exit.
    static LoggerTable& instance()
    {
        static LoggerTable* const table = new LoggerTable();
        return *table;
    }

    Logger get(std::string_view module_path)
    {
        std::lock_guard lock(mutex_);
        const auto found = loggers_.find(module_path);
        if (found != loggers_.end())
            return found->second;
        // The logger takes copies of the current sink pointers; install replaces them later.
        auto created = std::make_shared<spdlog::logger>(std::string(module_path), config_.sinks.begin(),
                                                        config_.sinks.end());
        apply(*created);
        loggers_.emplace(std::string(module_path), created);
        return created;
    }

    void install(LogConfig config)
    {
        std::lock_guard lock(mutex_);
        config_ = std::move(config);
        for (auto& [path, logger] : loggers_) {
            // Replacing the sinks in place means shared_ptrs handed out earlier follow the new
            // configuration.
            logger->sinks() = config_.sinks;
            apply(*logger);
        }
    }

private:
    // Until a configuration is installed, loggers write to the console at the default spec's root
    // level, error.
    LoggerTable() : config_{default_log_spec(), {console_sink(false)}} {}

    void apply(spdlog::logger& logger) const
    {
        logger.set_level(to_spdlog(effective_level(config_.spec, logger.name())));
        // trace is the lowest level, so every record is flushed as soon as it is written.
        logger.flush_on(spdlog::level::trace);
    }

    std::mutex mutex_;
    LogConfig config_;
    // std::less<> makes the map's comparison transparent, so find accepts a string_view without
    // building a string.
    std::map<std::string, Logger, std::less<>> loggers_;
};

} // namespace

Logger logger(std::string_view module_path)
{
    return LoggerTable::instance().get(module_path);
}

LogConfig init_logging(const LogSpec& spec, std::optional<LogDirectory> directory)
{
    // The spec is checked before any sink is built, so a refused spec opens no log file.
    if (const auto error = config_error(spec))
        throw std::runtime_error(error->debug());
    LogConfig config{spec, {}};
    if (directory)
        if (auto sink = file_sink(std::move(*directory)))
            config.sinks.push_back(std::move(sink));
    // The console goes last and shows errors only when the file sink was created; if creating it
    // failed, the console keeps every level.
    config.sinks.push_back(console_sink(!config.sinks.empty()));
    return config;
}

void install_logging(LogConfig config)
{
    LoggerTable::instance().install(std::move(config));
}

} // namespace vendrel::logging
