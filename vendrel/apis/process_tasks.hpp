#pragma once

// The tasks that serve one started child: stdin (client to child), stdout and stderr (child to
// client, in items of at most 8192 bytes), and control (commands, and the exit status). They
// share nothing but the pid; the control task hands the exit status to the call's deferred value.

#include "apis/exec_types.hpp"
#include "exec/process_executor.hpp"
#include "rpc/deferred.hpp"
#include "rpc/protocol/base64.hpp"
#include "rpc/receiver.hpp"
#include "rpc/sender.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>

namespace vendrel::apis {

// The largest output item: output is read and forwarded in pieces of at most this size.
inline constexpr std::size_t output_item_size = 8192;

// Starts the tasks, detached, and returns the child's exit status as a deferred value. The
// deferred fails with "Sudden death" when the control stream ends before the child does; the
// child then keeps running (and is still collected when it ends).
boost::asio::awaitable<rpc::Deferred<ExitStatus>> start_process_tasks(exec::ChildHandles handles,
    rpc::Receiver<rpc::protocol::Base64> input, rpc::Receiver<ProcessCommand> control,
    rpc::Sender<rpc::protocol::Base64> output, rpc::Sender<rpc::protocol::Base64> error_output);

} // namespace vendrel::apis
