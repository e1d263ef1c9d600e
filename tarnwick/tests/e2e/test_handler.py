"""Which request is served, and in which field of the response it is answered."""

import re

import pytest

import protocol_pb2
from bridge import request, response_field

FORM_MISSING = "Invalid argument ether file:line or symbol_name must be specified"

# Requests answered in a field of another name; every other request is answered in the field
# of its own name.
ANSWERED_ELSEWHERE = {"remote_launch": "launch", "disassemble_until_pivot": "disassemble"}

# Answers that report success whatever the session does.
ALWAYS_VALID = {"values_filtering_policy", "cancel_symbols_download", "handle_console_command",
                "handle_completion", "get_children_count"}


def with_required_fields(message):
    """Sets every required field of the message, recursively, to its default value."""
    for field in message.DESCRIPTOR.fields:
        if field.label != field.LABEL_REQUIRED:
            continue
        if field.message_type is not None:
            with_required_fields(getattr(message, field.name))
            getattr(message, field.name).SetInParent()
        else:
            setattr(message, field.name, field.default_value)
    return message


def complete_request(name):
    envelope = protocol_pb2.CompositeRequest()
    with_required_fields(getattr(envelope, name))
    getattr(envelope, name).SetInParent()
    return envelope


def answered_requests():
    return [field.name for field in protocol_pb2.CompositeRequest.DESCRIPTOR.fields if field.name != "exit"]


def test_every_request_is_answered_once_in_its_field(bridge):
    bridge.connect()
    for name in answered_requests():
        bridge.send(complete_request(name))
        answer = bridge.read_answer()
        field = response_field(answer)
        assert field == ANSWERED_ELSEWHERE.get(name, name), name
        common = getattr(answer, field).common_response
        assert common.HasField("error_message") == (not common.is_valid), name
        if name in ALWAYS_VALID:
            assert common.is_valid, name
    bridge.expect_silence()


@pytest.mark.parametrize("fields, answered", [
    (["create_target", "launch"], "create_target"),
    (["get_threads", "continue"], "continue"),
    (["cancel_symbols_download", "continue"], "cancel_symbols_download"),
    (["execute_shell_command", "connect_platform", "suspend"], "connect_platform"),
])
def test_only_the_first_request_in_priority_order_is_served(bridge, fields, answered):
    bridge.connect()
    envelope = protocol_pb2.CompositeRequest()
    for name in fields:
        envelope.MergeFrom(complete_request(name))
    bridge.send(envelope)
    assert response_field(bridge.read_answer()) == answered
    bridge.expect_silence()


def test_exit_wins_over_every_other_request(bridge):
    bridge.connect()
    envelope = complete_request("get_threads")
    envelope.exit.SetInParent()
    bridge.send(envelope)
    bridge.expect_closed()
    assert bridge.wait() == 0


def test_cancel_symbols_download_is_answered_as_success(bridge):
    bridge.connect()
    bridge.send(request(cancel_symbols_download=protocol_pb2.CancelSymbolsDownload_Req(details="x")))
    common = bridge.read_answer().cancel_symbols_download.common_response
    assert common.is_valid and not common.HasField("error_message")


def test_remote_launch_without_socket_is_refused(bridge):
    bridge.connect()
    bridge.send(complete_request("remote_launch"))
    launch = bridge.read_answer().launch
    assert not launch.common_response.is_valid
    assert launch.common_response.error_message == "Remote unix socket required"
    assert not launch.HasField("pid")


@pytest.mark.parametrize("fields, form_missing", [
    ({}, True),
    ({"condition": "x > 1", "thread_id": 3, "regexp": True}, True),
    ({"file": "main.c", "line": 4}, True),
    ({"file": "main.c", "line": 4, "ignore_source_hash": False}, False),
    ({"file": "main.c", "line": 4, "address": 4096}, False),
    ({"line": 4, "symbol_pattern": "main"}, False),
])
def test_breakpoint_needs_location_address_or_symbol(bridge, fields, form_missing):
    bridge.connect()
    bridge.send(request(add_breakpoint=protocol_pb2.AddBreakpoint_Req(**fields)))
    answer = bridge.read_answer().add_breakpoint
    if form_missing:
        assert not answer.common_response.is_valid
        assert answer.common_response.error_message == FORM_MISSING
        assert not answer.HasField("breakpoint") and not answer.location
    else:
        assert answer.common_response.error_message != FORM_MISSING


def frame_missing_a_required_field():
    envelope = protocol_pb2.CompositeRequest()
    envelope.get_frames.thread_id = 1
    envelope.get_frames.from_index = 0
    envelope.get_frames.until_valid_line_entry = True
    envelope.step_over.thread_id = 1
    return envelope.SerializePartialToString()


def launch_without_exe_path():
    envelope = protocol_pb2.CompositeRequest()
    envelope.launch.command_line.working_dir = "/"
    return envelope.SerializePartialToString()


@pytest.mark.parametrize("payload", [
    b"\xff\xff\xff",
    b"\x0a\x05\x12",
    frame_missing_a_required_field(),
    launch_without_exe_path(),
], ids=["garbage", "truncated", "missing-count", "launch-without-exe-path"])
def test_unparsable_frame_ends_the_connection_unanswered(bridge, payload):
    bridge.connect()
    bridge.send_frame(payload)
    bridge.expect_closed()
    assert bridge.wait() == 0
    assert f"couldn't parse protocol buffer from data of size {len(payload)}" in bridge.stderr()


def test_request_without_known_field_is_logged_and_not_answered(bridge, workspace):
    bridge.connect(env={"GLOG_v": "1"})
    bridge.send_frame(bytes([0xA2, 0x06, 0x01, 0x41]))  # field 100 only
    bridge.send(request(suspend=None))
    assert response_field(bridge.read_answer()) == "suspend"
    bridge.send(request(exit=None))
    assert bridge.wait() == 0
    log = "".join(path.read_text(errors="replace") for path in workspace.logs.glob("Tarnwick*INFO*"))
    assert re.search(r"Unexpected request: 100: \"A\"", log), log
