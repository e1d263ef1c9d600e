#include "session/JumpCommands.h"

namespace vornix {

namespace {

std::string EscapeForDoubleQuotes(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char character : text) {
    if (character == '"' || character == '\\') {
      escaped += '\\';
    }
    escaped += character;
  }
  return escaped;
}

}  // namespace

std::string ThreadJumpCommand(const std::string& file, int line, bool can_leave_function) {
  std::string command = "thread jump -f \"" + EscapeForDoubleQuotes(file) + "\" -l " + std::to_string(line);
  if (can_leave_function) {
    command += " -r";
  }
  return command;
}

std::string RegisterWritePcCommand(uint64_t address) { return "register write pc " + std::to_string(address); }

}  // namespace vornix
