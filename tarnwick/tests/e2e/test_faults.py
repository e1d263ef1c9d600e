"""Faults around a running debuggee: a debuggee that crashes, a controlling application that
vanishes in the middle of a launch, and frames that are garbage. Tarnwick reports what it must,
ends with the status it must, crashes in no case and leaves no process behind."""

import random
import socket
import struct

import pytest
from google.protobuf.message import DecodeError

import protocol_pb2
from bridge import frame, request, response_field
from debug_session import PROCESS_NOTIFICATIONS, command_line
from debugged_bridge import DebuggedBridge
from leftovers import descriptor_count

SIGSEGV = 11
STOP_REASON_SIGNAL = 5
LENGTH = struct.Struct("=i")
MAX_FRAME_LENGTH = 64 * 1024 * 1024


@pytest.fixture
def sleeping(bridge, tmp_path):
    """A session debugging a copy of the sleeper, which runs until it is killed."""
    debugged = DebuggedBridge(bridge, tmp_path)
    debugged.launch()
    debugged.session.wait_for("process_running")
    return debugged


# A debuggee that crashes

def test_crash_is_reported_and_the_session_goes_on(bridge, tmp_path):
    debugged = DebuggedBridge(bridge, tmp_path, "crasher")
    session = debugged.session
    debugged.launch()
    stopped = session.wait_for("process_interrupted")
    reason = stopped.thread.stop_reason_info
    assert reason.stop_reason == STOP_REASON_SIGNAL
    assert reason.signal == SIGSEGV
    assert reason.signal_name == "SIGSEGV"
    assert "SIGSEGV" in reason.stop_description
    assert stopped.frame.function == "crash"

    # The stopped process can still be examined, then killed.
    assert session.call(get_threads=protocol_pb2.GetThreads_Req()).common_response.is_valid
    assert session.simple("kill").common_response.is_valid
    session.wait_for("process_exited")
    assert debugged.left_behind() == []

    # And the session serves the next launch as before.
    start = len(session.notifications)
    debugged.launch()
    session.wait_for("process_interrupted")
    assert session.simple("continue").common_response.is_valid
    exited = session.wait_for("process_exited")
    assert [kind for kind, _ in session.since(start, PROCESS_NOTIFICATIONS)] == [
        "process_running", "process_interrupted", "process_running", "process_exited"]
    assert debugged.left_behind() == []
    # LLDB reports a process that a signal ended with the signal's number.
    assert exited.exit_code == SIGSEGV

    bridge.send(request(exit=None))
    bridge.expect_closed_after_notifications()
    debugged.assert_ended_cleanly()


# The controlling application vanishing

def close_at_once(connection):
    connection.close()


def reset(connection):
    # A zero linger time makes close() send a reset instead of an orderly end.
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


@pytest.mark.parametrize("vanish", [close_at_once, reset], ids=["close", "reset"])
@pytest.mark.parametrize("answered", [False, True], ids=["before-answer", "after-answer"])
def test_peer_vanishing_mid_launch(bridge, tmp_path, vanish, answered):
    debugged = DebuggedBridge(bridge, tmp_path)
    debugged.create_target()
    bridge.send(request(launch=protocol_pb2.Launch_Req(command_line=command_line())))
    if answered:
        assert response_field(bridge.read_answer()) == "launch"
    vanish(bridge.connection)
    bridge.connection = None
    # The reader ends with status 0; writing a frame to the vanished peer ends with 14.
    debugged.assert_ended_cleanly(statuses=(0, 14))


# Garbage frames

def unparsable(payload: bytes) -> bool:
    try:
        envelope = protocol_pb2.CompositeRequest.FromString(payload)
    except DecodeError:
        return True
    return not envelope.IsInitialized()


def random_frames() -> bytes:
    """A stream of random bytes behind a valid length: the first frame does not parse."""
    noise = random.Random(13).randbytes(4096)
    assert unparsable(noise[:100])
    return LENGTH.pack(100) + noise


def truncated_launch() -> bytes:
    """A launch request cut short inside its command line, in a frame of the cut length."""
    launch = protocol_pb2.Launch_Req(command_line=command_line("a", "b", exe_path="/bin/true"))
    payload = request(launch=launch).SerializeToString()[:-3]
    assert unparsable(payload)
    return frame(payload)


ENDING_GARBAGE = {
    "random-bytes": (random_frames(), "couldn't parse protocol buffer from data of size 100"),
    "truncated-message": (truncated_launch(), "couldn't parse protocol buffer from data of size"),
    "length-over-limit": (LENGTH.pack(MAX_FRAME_LENGTH + 1) + b"\x00" * 16, "invalid frame length"),
    "negative-length": (LENGTH.pack(-5) + b"\x00" * 16, "invalid frame length -5"),
}


@pytest.mark.parametrize("name", ENDING_GARBAGE)
def test_garbage_ends_the_connection(sleeping, name):
    data, record = ENDING_GARBAGE[name]
    sleeping.bridge.send_raw(data)
    sleeping.bridge.expect_closed_after_notifications()
    sleeping.assert_ended_cleanly()
    assert record in sleeping.bridge.stderr()


INCOMPLETE_GARBAGE = {
    "length-beyond-data": LENGTH.pack(1000) + b"\x0a" * 10,
    "partial-length": LENGTH.pack(8)[:2],
}


@pytest.mark.parametrize("name", INCOMPLETE_GARBAGE)
def test_incomplete_frame_waits_then_ends_with_the_peer(sleeping, name):
    sleeping.bridge.send_raw(INCOMPLETE_GARBAGE[name])
    # The debuggee's output may still be on its way; an answer may not.
    sleeping.bridge.expect_no_answer()
    assert sleeping.bridge.process.poll() is None
    sleeping.bridge.connection.close()
    sleeping.bridge.connection = None
    sleeping.assert_ended_cleanly()


UNKNOWN_REQUESTS = {
    "unknown-field": bytes([0xA2, 0x06, 0x01, 0x41]),  # field 100, one byte
    "exit-as-number": bytes([0x18, 0x01]),  # the exit field's number with another wire type
    "launch-as-number": bytes([0x10, 0x07]),
    "empty": b"",
}


def test_unknown_requests_are_not_answered_and_serving_goes_on(sleeping):
    bridge = sleeping.bridge
    descriptors = descriptor_count(sleeping.pid)
    for name, payload in UNKNOWN_REQUESTS.items():
        bridge.send_raw(frame(payload) * 250)
        bridge.send(request(get_threads=None))
        answer = bridge.read_answer()
        assert response_field(answer) == "get_threads", name
        assert answer.get_threads.common_response.is_valid, name
    assert descriptor_count(sleeping.pid) == descriptors
    bridge.send(request(kill=None))
    assert response_field(bridge.read_answer()) == "kill"
    bridge.send(request(exit=None))
    sleeping.bridge.expect_closed_after_notifications()
    sleeping.assert_ended_cleanly()
