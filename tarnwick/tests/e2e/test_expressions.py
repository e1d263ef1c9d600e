"""Expressions evaluated in a stopped frame, plain and in the "*pointer@count" form."""

import pytest

import model_pb2
from value_session import in_helper, in_main_loop  # noqa: F401

REFUSED = [
    ("no_such_name", "use of undeclared identifier 'no_such_name'"),
    ("*&numbers[0]@0", "Requested array of zero size"),
    ("*&numbers[0]@-2", "Requested array of negative size: -2"),
    ("*&numbers[0]@origin", "Requested array of non-integer size"),
    ("*&numbers[0]@no_such_count", "use of undeclared identifier 'no_such_count'"),
    ("*no_such_pointer@3", "use of undeclared identifier 'no_such_pointer'"),
]


def test_expression_table(in_main_loop):
    counter = in_main_loop.value("global_counter")
    assert (counter.type, counter.type_class) == ("int", model_pb2.TypeClassBuiltin)
    assert in_main_loop.text(counter.id) == "0"

    void_call = in_main_loop.evaluate("(void)add_to_total(0)")
    assert void_call.common_response.is_valid, void_call.common_response.error_message
    assert not void_call.HasField("result")

    for expression, text in REFUSED:
        answer = in_main_loop.evaluate(expression)
        assert not answer.common_response.is_valid, expression
        assert text in answer.common_response.error_message, (expression, answer.common_response.error_message)
        assert not answer.HasField("result")


@pytest.mark.shared_session
def test_pointer_at_count_is_an_array_of_the_pointee(in_main_loop):
    array = in_main_loop.value("*&numbers[0]@3")
    assert (array.type, array.type_class) == ("int[3]", model_pb2.TypeClassArray)
    assert in_main_loop.child_texts(array.id) == [("[0]", "1"), ("[1]", "2"), ("[2]", "3")]
    # The count is any expression of a built-in type, read as an integer; later "@" belong to it.
    assert in_main_loop.value("*&numbers[1]@(sum + 2)").type == "int[2]"
    assert in_main_loop.value("*&numbers[0]@1.9").type == "int[1]"


@pytest.mark.shared_session
def test_expressions_that_only_look_like_the_array_form_are_plain(in_main_loop):
    point = in_main_loop.value("*where")
    assert (point.type, point.type_class) == ("point", model_pb2.TypeClassStruct)
    assert in_main_loop.child_texts(point.id) == [("x", "1"), ("y", "2")]
    for expression in ("*where@", "*@3"):
        answer = in_main_loop.evaluate(expression)
        assert not answer.common_response.is_valid, expression
        assert "Requested array" not in answer.common_response.error_message


@pytest.mark.shared_session
def test_results_get_ids_that_count_up(in_main_loop):
    ids = [in_main_loop.value(expression).id for expression in ("sum", "origin", "where", "*&numbers[0]@2")]
    assert ids == sorted(set(ids))


def test_expression_in_an_outer_frame_sees_its_locals(in_helper):
    assert in_helper.text(in_helper.value("value").id) == "1"
    outer = in_helper.evaluate("origin.y", frame_index=1)
    assert in_helper.text(outer.result.id) == "2"
    inner = in_helper.evaluate("origin.y")
    assert not inner.common_response.is_valid


@pytest.mark.shared_session
def test_expressions_need_a_stopped_thread(bridge, in_main_loop):
    answer = in_main_loop.evaluate("sum", thread_id=99)
    assert (answer.common_response.is_valid, answer.common_response.error_message) == (False, "Thread 99 not found")
