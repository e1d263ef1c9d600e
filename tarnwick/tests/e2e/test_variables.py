"""The variables of a stopped frame, with and without statics, globals and filtering."""

import pytest

import model_pb2
from value_session import ValueSession, at_main_start, in_helper  # noqa: F401

ARGUMENT = ["value"]
STATIC = ["static_total"]
GLOBALS = ["global_counter", "numbers"]


@pytest.mark.parametrize("filtering", [True, False])
def test_statics_and_globals_are_listed_only_when_asked_for(in_helper, filtering):
    in_helper.filtering(filtering)
    # Locals come first; LLDB's order among statics and globals follows its symbol index,
    # which is built in parallel and so is not stable from run to run.
    def listing(statics, globals):
        names = in_helper.variable_names(statics=statics, globals=globals)
        return names[:len(ARGUMENT)], sorted(names[len(ARGUMENT):])

    listings = {(statics, globals): listing(statics, globals)
                for statics in (False, True) for globals in (False, True)}
    assert listings == {
        (False, False): (ARGUMENT, []),
        (True, False): (ARGUMENT, sorted(STATIC)),
        (False, True): (ARGUMENT, sorted(GLOBALS)),
        (True, True): (ARGUMENT, sorted(STATIC + GLOBALS)),
    }


@pytest.mark.shared_session
def test_listed_variables_carry_fresh_ids_and_their_types(in_helper):
    answer = in_helper.variables(statics=True, globals=True)
    described = {value.name: (value.type, value.type_class) for value in answer.value}
    assert described == {
        "value": ("int", model_pb2.TypeClassBuiltin),
        "static_total": ("int", model_pb2.TypeClassBuiltin),
        "global_counter": ("int", model_pb2.TypeClassBuiltin),
        "numbers": ("int[4]", model_pb2.TypeClassArray),
    }
    ids = [value.id for value in answer.value]
    assert ids == sorted(set(ids))
    assert in_helper.text(ids[0]) == "1"


def test_filtering_hides_locals_declared_at_or_below_the_stop(at_main_start):
    assert at_main_start.variable_names() == ["argc", "argv"]
    at_main_start.filtering(False)
    assert at_main_start.variable_names() == ["argc", "argv", "origin", "where", "sum"]
    at_main_start.filtering(True)
    assert at_main_start.variable_names() == ["argc", "argv"]


def test_variables_of_an_outer_frame(in_helper):
    in_helper.filtering(False)
    assert in_helper.variable_names(frame_index=1)[:2] == ["argc", "argv"]


def test_variables_need_a_stopped_thread_of_a_process(bridge):
    bridge.connect()
    session = ValueSession(bridge)
    answer = session.variables()
    assert (answer.common_response.is_valid, answer.common_response.error_message) == (
        False, "process does not exist")
    assert not answer.value


@pytest.mark.shared_session
def test_unknown_thread_and_frame_are_refused(in_helper):
    for fields, text in (({"thread_id": 99}, "Thread 99 not found"),
                         ({"frame_index": 99}, "Frame 99 not found for thread 1")):
        answer = in_helper.variables(**fields)
        assert (answer.common_response.is_valid, answer.common_response.error_message) == (False, text)
