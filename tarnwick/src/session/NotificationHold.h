#pragma once

#include "session/DebugSessionDelegate.h"

namespace vornix {

// Holds the notifications sent while it lives and releases them together when it goes (see
// DebugSessionDelegate::HoldNotifications). Without a receiver it does nothing.
class NotificationHold {
 public:
  explicit NotificationHold(DebugSessionDelegate* receiver) : receiver(receiver) {
    if (receiver != nullptr) {
      receiver->HoldNotifications();
    }
  }

  ~NotificationHold() {
    if (receiver != nullptr) {
      receiver->ReleaseNotifications();
    }
  }

  NotificationHold(const NotificationHold&) = delete;
  NotificationHold& operator=(const NotificationHold&) = delete;

 private:
  DebugSessionDelegate* const receiver;
};

}  // namespace vornix
