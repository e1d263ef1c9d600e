#include "session/DebugSession.h"

namespace vornix {

bool DebugSession::CreateTarget(const std::string&, const std::string&, const std::string&, const std::string&,
                                const std::string&, std::string& error) {
  return Unavailable("CreateTarget", error);
}

bool DebugSession::ConnectPlatform(const std::string&, const std::string&, std::string& error) {
  return Unavailable("ConnectPlatform", error);
}

bool DebugSession::ConnectProcess(const std::string&, const std::string&, std::string& error) {
  return Unavailable("ConnectProcess", error);
}

bool DebugSession::Launch(const char**, const char**, const char*, bool, std::string& error, unsigned long&,
                          const char*, const char*, const char*) {
  return Unavailable("Launch", error);
}

bool DebugSession::RemoteLaunch(const char**, const char**, const char*, const std::string&, std::string& error,
                                unsigned long&) {
  return Unavailable("RemoteLaunch", error);
}

bool DebugSession::Attach(unsigned long, std::string& error) { return Unavailable("Attach", error); }

bool DebugSession::RemoteAttach(unsigned long, const std::string&, std::string& error) {
  return Unavailable("RemoteAttach", error);
}

bool DebugSession::AttachByName(const std::string&, bool, std::string& error) {
  return Unavailable("AttachByName", error);
}

bool DebugSession::LoadCore(const std::string&, std::string& error) { return Unavailable("LoadCore", error); }

bool DebugSession::Detach(std::string& error) { return Unavailable("Detach", error); }

bool DebugSession::Kill(std::string& error) { return Unavailable("Kill", error); }

bool DebugSession::Continue(std::string& error) { return Unavailable("Continue", error); }

bool DebugSession::Suspend(std::string& error) { return Unavailable("Suspend", error); }

}  // namespace vornix
