"""Frames towards Tarnwick: however the byte stream is split, each frame is served once."""

import socket
import struct
import time

import pytest

from bridge import frame, request, response_field

MAX_FRAME_LENGTH = 64 * 1024 * 1024


def test_three_requests_in_one_write_are_answered_in_order(bridge):
    bridge.connect()
    names = ["continue", "suspend", "get_threads"]
    bridge.send_raw(b"".join(frame(request(**{name: None}).SerializeToString()) for name in names))
    assert [response_field(bridge.read_answer()) for _ in names] == names


def test_request_sent_one_byte_per_write(bridge):
    bridge.connect()
    bridge.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    for byte in frame(request(suspend=None).SerializeToString()):
        bridge.send_raw(bytes([byte]))
        time.sleep(0.01)
    assert bridge.read_answer().HasField("suspend")
    bridge.expect_silence()


def test_zero_length_frame_is_not_answered(bridge):
    bridge.connect()
    bridge.send_raw(frame(b"") + frame(request(suspend=None).SerializeToString()))
    assert bridge.read_answer().HasField("suspend")
    bridge.expect_silence()


def varint(value: int) -> bytes:
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    return bytes(out + bytes([value]))


def test_frame_of_the_largest_length_is_read(bridge):
    bridge.connect()
    # An envelope holding one unknown field (number 100) that fills the frame: parsed, and
    # not answered. Its key is 2 bytes and its length 4.
    content = MAX_FRAME_LENGTH - 6
    payload = varint(100 << 3 | 2) + varint(content) + bytes(content)
    assert len(payload) == MAX_FRAME_LENGTH
    bridge.send_frame(payload)
    bridge.send(request(suspend=None))
    assert bridge.read_answer().HasField("suspend")


@pytest.mark.parametrize("length", [-1, -(2**31), MAX_FRAME_LENGTH + 1, 2**31 - 1])
def test_invalid_frame_length_ends_the_connection(bridge, length):
    bridge.connect()
    bridge.send_raw(struct.pack("=i", length) + b"\x00" * 16)
    bridge.expect_closed()
    assert bridge.wait() == 0
    assert f"invalid frame length {length}" in bridge.stderr()


def test_connection_closed_inside_a_frame(bridge):
    bridge.connect()
    bridge.send_raw(frame(request(suspend=None).SerializeToString())[:-1])
    bridge.connection.close()
    bridge.connection = None
    assert bridge.wait() == 0
