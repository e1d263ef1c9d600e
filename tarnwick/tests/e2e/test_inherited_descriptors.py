"""Processes that Tarnwick or LLDB start inherit none of Tarnwick's descriptors: a shell command
must not be able to write into the controlling application's stream, and a helper that outlives
Tarnwick must not keep the application's connection open."""

import os
import threading

import protocol_pb2
from debug_session import Session, copy_debuggee
from leftovers import descendants


def connection_inode(bridge) -> str:
    """The inode of Tarnwick's end of the connection, found by its address pair."""
    local = f"0100007F:{bridge.connection.getpeername()[1]:04X}"
    remote = f"0100007F:{bridge.port:04X}"
    with open("/proc/net/tcp") as table:
        for line in table:
            fields = line.split()
            if fields[1:3] == [local, remote]:
                return fields[9]
    raise AssertionError("Tarnwick's connection is not in /proc/net/tcp")


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:  # ended meanwhile
        return None


def holders(pids, inode: str, image: str = None):
    """The pids among `pids` that hold the socket `inode`. With `image`, a process that still runs
    that executable is passed over: a child between fork and exec is Tarnwick itself until the
    exec closes the descriptor."""
    target = f"socket:[{inode}]"
    found = []
    for pid in pids:
        if image is not None and executable(pid) in (image, None):
            continue
        try:
            names = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for name in names:
            try:
                if os.readlink(f"/proc/{pid}/fd/{name}") == target:
                    found.append(pid)
            except OSError:
                pass
    return found


def test_a_shell_command_sees_only_the_standard_descriptors(bridge):
    bridge.connect()
    session = Session(bridge)
    # The shell lists its own descriptors, and stays alive while it does.
    answer = session.call(execute_shell_command=protocol_pb2.ExecuteShellCommand_Req(
        command="sh -c 'ls /proc/$$/fd; true'", timeout_secs=60))
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert sorted(answer.output.split()) == ["0", "1", "2"]


def test_no_process_started_during_a_launch_holds_the_connection(bridge, tmp_path):
    bridge.connect()
    session = Session(bridge)
    inode = connection_inode(bridge)
    tarnwick = bridge.process.pid
    image = executable(tarnwick)
    assert holders([tarnwick], inode) == [tarnwick]
    program = copy_debuggee("sleeper", tmp_path, "fd_sleeper")
    assert session.create_target(program).common_response.is_valid

    # Watch every process below Tarnwick while the launch goes on: the debug server and the
    # helpers LLDB runs on the way, then the debuggee.
    found, launched = set(), threading.Event()

    def watch():
        while not launched.is_set():
            found.update(holders(descendants(tarnwick), inode, image))

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        answer = session.launch()
        assert answer.common_response.is_valid, answer.common_response.error_message
        session.wait_for("target_process_output", lambda output: "sleeper" in output.text)
    finally:
        launched.set()
        watcher.join()
    below = descendants(tarnwick)
    assert answer.pid in below
    assert found | set(holders(below, inode, image)) == set()
    assert session.simple("kill").common_response.is_valid
