"""Inspection of stored values: children, counts, array slices, addresses, data, descriptions,
and what becomes of value ids when the debuggee moves on."""

import pytest

import model_pb2
from stepping_program import HELPER_BODY
from value_session import in_main_loop  # noqa: F401

UNKNOWN_ID = 1_000_000


@pytest.mark.shared_session
def test_children_of_a_struct_and_of_a_pointer(in_main_loop):
    origin = in_main_loop.value("origin")
    where = in_main_loop.value("where")
    assert where.type_class == model_pb2.TypeClassPointer
    for value in (origin, where):
        assert in_main_loop.children_count(value.id).count == 2
        assert in_main_loop.child_texts(value.id) == [("x", "1"), ("y", "2")]
    children = in_main_loop.children(origin.id).value
    assert [(child.type, child.type_class) for child in children] == [("int", model_pb2.TypeClassBuiltin)] * 2


@pytest.mark.shared_session
def test_children_windows(in_main_loop):
    numbers = in_main_loop.value("numbers")
    assert in_main_loop.children_count(numbers.id).count == 4
    # Offset and count are unsigned 32-bit numbers; the window ends at their wrapping sum, or at
    # the last child.
    windows = {
        (1, 2): [("[1]", "2"), ("[2]", "3")],
        (2, 100): [("[2]", "3"), ("[3]", "4")],
        (4, 1): [],
        (1000, 1): [],
        (0, 0): [],
        (3, -1): [],
        (2, -1): [],
        (5, -3): [],
        (0, -1): [("[0]", "1"), ("[1]", "2"), ("[2]", "3"), ("[3]", "4")],
        (1, -3): [("[1]", "2"), ("[2]", "3"), ("[3]", "4")],
        (2, -3): [("[2]", "3"), ("[3]", "4")],
    }
    for (offset, count), expected in windows.items():
        assert in_main_loop.child_texts(numbers.id, offset=offset, count=count) == expected, (offset, count)


@pytest.mark.shared_session
def test_array_slice_of_a_pointer(in_main_loop):
    pointer = in_main_loop.value("&numbers[0]")
    answer = in_main_loop.slice(pointer.id, offset=1, count=3)
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert [(element.type, in_main_loop.text(element.id)) for element in answer.value] == [
        ("int", "2"), ("int", "3"), ("int", "4")]
    addresses = [element.address for element in answer.value]
    assert addresses[1] - addresses[0] == addresses[2] - addresses[1] == 4

    structs = in_main_loop.slice(in_main_loop.value("where").id, offset=0, count=1)
    assert in_main_loop.child_texts(structs.value[0].id) == [("x", "1"), ("y", "2")]

    empty = in_main_loop.slice(pointer.id, offset=1, count=0)
    assert empty.common_response.is_valid and not empty.value


@pytest.mark.shared_session
def test_array_slice_before_the_pointer(in_main_loop):
    pointer = in_main_loop.value("&numbers[1]")
    answer = in_main_loop.slice(pointer.id, offset=-1, count=2)
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert [in_main_loop.text(element.id) for element in answer.value] == ["1", "2"]
    numbers = int(in_main_loop.text(pointer.id), 16) - 4
    assert [element.address for element in answer.value] == [numbers, numbers + 4]


@pytest.mark.shared_session
def test_long_array_slice(in_main_loop):
    answer = in_main_loop.slice(in_main_loop.value("&numbers[0]").id, offset=0, count=1000)
    assert answer.common_response.is_valid, answer.common_response.error_message
    addresses = [element.address for element in answer.value]
    assert len(addresses) == 1000
    assert all(following - current == 4 for current, following in zip(addresses, addresses[1:]))


@pytest.mark.shared_session
def test_array_slices_that_cannot_be_made(in_main_loop):
    pointer = in_main_loop.value("&numbers[0]").id
    characters = in_main_loop.value("(char *)numbers").id
    pages = in_main_loop.value("(char (*)[4096])numbers").id
    refused = [
        (in_main_loop.value("origin").id, 0, 1, "value is not of a pointer type"),
        (in_main_loop.value("sum").id, 0, 0, "value is not of a pointer type"),
        (UNKNOWN_ID, 0, 1, "value not found"),
        (pointer, 0, -2, "Requested slice of negative size: -2"),
        # Byte offsets are 32-bit: one that would wrap onto another element is refused.
        (pointer, 2**31 - 1, 2, "Requested slice is out of range"),
        (pointer, -2**30 - 1, 1, "Requested slice is out of range"),
        (characters, 2**31 - 1, 2, "Requested slice is out of range"),
        (pointer, 0, 2**31 - 1, "Requested slice is too large: 2147483647 elements, at most 100000 at once"),
        (characters, 0, 100_001, "Requested slice is too large: 100001 elements, at most 100000 at once"),
        (pages, 0, 4097,
         "Requested slice is too large: 4097 elements of 4096 bytes, at most 16777216 bytes at once"),
    ]
    for value_id, offset, count, text in refused:
        answer = in_main_loop.slice(value_id, offset, count)
        assert (answer.common_response.is_valid, answer.common_response.error_message) == (False, text), (
            value_id, offset, count)
        assert not answer.value


@pytest.mark.shared_session
def test_value_address(in_main_loop):
    origin = in_main_loop.value("origin")
    answer = in_main_loop.address(origin.id)
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert answer.address == origin.address == int(in_main_loop.text(in_main_loop.value("&origin").id), 16)
    unknown = in_main_loop.address(UNKNOWN_ID)
    assert (unknown.common_response.is_valid, unknown.common_response.error_message, unknown.address) == (
        False, "value not found", 0)


@pytest.mark.shared_session
def test_data_of_plain_values(in_main_loop):
    cases = {
        "sum": ("0", False),
        "origin": ("", True),
        "numbers": ("", True),
    }
    for expression, (text, may_have_children) in cases.items():
        answer = in_main_loop.data(in_main_loop.value(expression).id)
        assert answer.common_response.is_valid
        data = answer.value
        assert (data.value, data.may_have_children, data.is_synthetic) == (text, may_have_children, False)
        assert not data.HasField("description") and not data.has_longer_description


@pytest.mark.shared_session
def test_data_and_description_of_a_string(in_main_loop):
    program = in_main_loop.value("argv[0]").id
    data = in_main_loop.data(program, max_description_length=1000).value
    assert data.value.startswith("0x")
    assert data.description.endswith('stepping_program"') and data.description.startswith('"/')
    assert not data.has_longer_description
    length = len(data.description.encode())
    for limit, longer in ((length, False), (length - 1, True), (0, True), (-1, False)):
        shorter = in_main_loop.data(program, max_description_length=limit).value
        assert (shorter.has_longer_description, shorter.description) == (longer, data.description), limit

    described = in_main_loop.description(program, max_length=4096)
    assert described.common_response.is_valid, described.common_response.error_message
    assert described.description == data.description
    # The summary limit raised for the description is put back: the data still reads the same.
    assert in_main_loop.data(program).value.description == data.description

    plain = in_main_loop.description(in_main_loop.value("sum").id)
    assert plain.common_response.is_valid and not plain.HasField("description")


@pytest.mark.shared_session
def test_unknown_ids(in_main_loop):
    data = in_main_loop.data(UNKNOWN_ID)
    assert (data.common_response.is_valid, data.common_response.error_message) == (False, "invalid value")
    assert not data.HasField("value")
    description = in_main_loop.description(UNKNOWN_ID)
    assert (description.common_response.is_valid, description.common_response.error_message) == (
        False, "invalid value")
    children = in_main_loop.children(UNKNOWN_ID)
    assert (children.common_response.is_valid, children.common_response.error_message) == (False, "value not found")
    count = in_main_loop.children_count(UNKNOWN_ID)
    assert (count.common_response.is_valid, count.count) == (True, 0)


def test_ids_from_before_the_debuggee_moved_on_are_unknown(in_main_loop):
    old_sum, old_where = in_main_loop.value("sum"), in_main_loop.value("where")
    assert (old_sum.id, old_where.id) == (0, 1)
    assert in_main_loop.add_breakpoint(line=HELPER_BODY).common_response.is_valid
    assert in_main_loop.simple("continue").common_response.is_valid
    assert in_main_loop.next_stop().frame.function == "add_to_total"

    data = in_main_loop.data(old_sum.id)
    assert (data.common_response.is_valid, data.common_response.error_message) == (False, "invalid value")
    for answer in (in_main_loop.children(old_where.id), in_main_loop.slice(old_where.id, 0, 1),
                   in_main_loop.address(old_where.id)):
        assert (answer.common_response.is_valid, answer.common_response.error_message) == (
            False, "value not found")
    assert in_main_loop.children_count(old_where.id).count == 0
    # Ids are never handed out again.
    assert in_main_loop.value("value").id == 2
