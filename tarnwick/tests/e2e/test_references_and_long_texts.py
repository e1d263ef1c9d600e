"""Values of reference type, whose text, child count and array slices read through the
reference while their children are those of the reference itself; and a text longer than LLDB
summarises by default, which only the description shows whole."""

from pathlib import Path

import pytest

import protocol_pb2
from debug_session import debuggee
from shared_session import session_fixture
from value_session import ValueSession

SOURCE = Path(__file__).resolve().parent.parent / "debuggees" / "values_program.cpp"
STOP_LINE = next(number for number, text in enumerate(SOURCE.read_text().splitlines(), start=1)
                 if "/* references in scope */" in text)
LONG_TEXT = '"' + "a" * 2999 + '"'


def stopped_in_sum(bridge):
    """Stopped where the references are in scope."""
    bridge.connect()
    session = ValueSession(bridge)
    assert session.create_target(debuggee("values_program")).common_response.is_valid
    added = session.call(add_breakpoint=protocol_pb2.AddBreakpoint_Req(
        file=SOURCE.name, line=STOP_LINE, ignore_source_hash=False))
    assert added.common_response.is_valid, added.common_response.error_message
    assert session.launch().common_response.is_valid
    session.next_stop()
    return session


in_sum = session_fixture(stopped_in_sum)


@pytest.mark.shared_session
def test_references_are_read_through_except_for_children(in_sum):
    answer = in_sum.variables()
    assert answer.common_response.is_valid, answer.common_response.error_message
    arguments = {value.name: value for value in answer.value}
    assert {name: value.type for name, value in arguments.items()} == {
        "count": "int &", "point": "Point &", "cursor": "int *&"}

    count = arguments["count"].id
    assert in_sum.text(count) == "5"
    assert in_sum.children_count(count).count == 0
    assert in_sum.child_texts(count) == [("&count", "5")]

    point = arguments["point"].id
    assert in_sum.children_count(point).count == 2
    assert in_sum.child_texts(point) == [("x", "1"), ("y", "2")]

    cursor = arguments["cursor"].id
    elements = in_sum.slice(cursor, offset=1, count=2)
    assert elements.common_response.is_valid, elements.common_response.error_message
    assert [in_sum.text(element.id) for element in elements.value] == ["8", "9"]


@pytest.mark.shared_session
def test_description_shows_what_the_data_cuts_short(in_sum):
    text = in_sum.value("(char *)long_text").id
    data = in_sum.data(text, max_description_length=100).value
    # LLDB's default summary limit is 1024 characters.
    assert (data.has_longer_description, data.description) == (True, '"' + "a" * 1024 + '"...')

    whole = in_sum.description(text, max_length=4096)
    assert whole.common_response.is_valid, whole.common_response.error_message
    assert whole.description == LONG_TEXT
    short = in_sum.description(text, max_length=100)
    assert short.description.startswith('"aaa') and len(short.description) < len(data.description)

    # The limit is put back after each description.
    assert in_sum.data(text).value.description == data.description
