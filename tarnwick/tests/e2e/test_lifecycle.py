"""Start-up and shut-down of a connected Tarnwick."""

import struct

from bridge import request


def test_first_frame_is_initialization_with_lldb_version(bridge, workspace):
    raw_version = workspace.run("--version").stdout.split(" ", 1)[1].rstrip("\n")
    initialized = bridge.connect()
    assert initialized.version_string_original == raw_version
    assert workspace.run("--version").stdout == f"{initialized.version_string} {raw_version}\n"
    assert initialized.capabilities == 0


def test_exit_request_ends_without_answer(bridge):
    bridge.connect()
    # The whole frame of an exit request: length 2, then field 3 with zero length.
    bridge.send_raw(struct.pack("=i", 2) + bytes([0x1A, 0x00]))
    bridge.expect_closed()
    assert bridge.wait() == 0


def test_exit_after_answered_requests(bridge):
    bridge.connect()
    bridge.send(request(get_threads=None))
    assert bridge.read_answer().HasField("get_threads")
    bridge.send(request(exit=None))
    bridge.expect_closed()
    assert bridge.wait() == 0


def test_peer_closing_the_connection_ends_tarnwick(bridge):
    bridge.connect()
    bridge.connection.close()
    bridge.connection = None
    assert bridge.wait() == 0


def test_peer_closing_before_reading_anything(bridge):
    bridge.start()
    bridge.connection.close()
    bridge.connection = None
    # The initialisation notification may or may not have been written by then.
    assert bridge.wait() in (0, 14)


def test_init_file_in_home_is_sourced_before_initialization(bridge, workspace):
    (workspace.home / ".lldbinit").write_text("no-such-command-from-home\n")
    bridge.connect()
    bridge.send(request(exit=None))
    assert bridge.wait() == 0
    assert "no-such-command-from-home" in bridge.stderr()
