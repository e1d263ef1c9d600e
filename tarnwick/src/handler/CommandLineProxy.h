#pragma once

#include <string>
#include <vector>

#include "model.pb.h"

// The argument and environment vectors of a launch, built from its CommandLine message.
// Both end with a null pointer. Arguments point into the message, which must outlive the proxy;
// environment entries ("name=value") are owned by the proxy.
class CommandLineProxy {
 public:
  explicit CommandLineProxy(const CommandLine& command_line);

  CommandLineProxy(const CommandLineProxy&) = delete;
  CommandLineProxy& operator=(const CommandLineProxy&) = delete;

  const char** argv() { return arguments.data(); }
  const char** envp() { return environment.data(); }

 private:
  void createArgv(const CommandLine& command_line);
  void createEnvp(const CommandLine& command_line);

  std::vector<const char*> arguments;
  std::vector<std::string> environment_entries;
  std::vector<const char*> environment;
};
