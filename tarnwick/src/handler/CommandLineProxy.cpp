/*
 * Builds null-terminated argv and envp arrays for a launch. argv points straight at the message's
 * parameter strings. envp points at "name=value" strings that the proxy builds first and keeps.
 */
#include "handler/CommandLineProxy.h"

CommandLineProxy::CommandLineProxy(const CommandLine& command_line) {
  createArgv(command_line);
  createEnvp(command_line);
}

void CommandLineProxy::createArgv(const CommandLine& command_line) {
  arguments.reserve(command_line.param_size() + 1);
  for (const std::string& param : command_line.param()) {
    arguments.push_back(param.c_str());
  }
  arguments.push_back(nullptr);
}

void CommandLineProxy::createEnvp(const CommandLine& command_line) {
  environment_entries.reserve(command_line.env_size());
  for (const EnvParam& variable : command_line.env()) {
    environment_entries.push_back(variable.name() + "=" + variable.value());
  }
  environment.reserve(environment_entries.size() + 1);
  // Pointers are taken only after every entry is built, so growth of environment_entries cannot
  // move the texts they point at.
  for (const std::string& entry : environment_entries) {
    environment.push_back(entry.c_str());
  }
  environment.push_back(nullptr);
}
