"""Value requests of a debugging session stopped in the stepping_program debuggee."""

import protocol_pb2
from shared_session import session_fixture
from stepping_program import HELPER_BODY, LOOP_CALL, SOURCE, SteppingSession

MAIN_FIRST_LINE = next(number for number, text in enumerate(SOURCE.read_text().splitlines(), start=1)
                       if "struct point origin" in text)


class ValueSession(SteppingSession):
    def evaluate(self, expression, thread_id=1, frame_index=0):
        return self.call(evaluate_expression=protocol_pb2.EvaluateExpression_Req(
            expression=expression, thread_id=thread_id, frame_index=frame_index))

    def value(self, expression):
        """The value of an expression that must have one."""
        answer = self.evaluate(expression)
        assert answer.common_response.is_valid, answer.common_response.error_message
        assert answer.HasField("result"), expression
        return answer.result

    def variables(self, statics=False, globals=False, thread_id=1, frame_index=0):
        return self.call(get_vars=protocol_pb2.GetVars_Req(
            thread_id=thread_id, frame_index=frame_index, statics=statics, globals=globals))

    def variable_names(self, **fields):
        answer = self.variables(**fields)
        assert answer.common_response.is_valid, answer.common_response.error_message
        return [variable.name for variable in answer.value]

    def filtering(self, enabled):
        answer = self.call(values_filtering_policy=protocol_pb2.ValuesFilteringPolicy_Req(
            filter_enabled=int(enabled)))
        assert answer.common_response.is_valid

    def children(self, value_id, offset=0, count=100):
        return self.call(get_value_children=protocol_pb2.GetValueChildren_Req(
            id=value_id, offset=offset, count=count))

    def children_count(self, value_id):
        return self.call(get_children_count=protocol_pb2.GetChildrenCount_Req(id=value_id))

    def slice(self, value_id, offset, count):
        return self.call(get_array_slice=protocol_pb2.GetArraySlice_Req(
            value_id=value_id, offset=offset, count=count))

    def data(self, value_id, max_description_length=1000):
        return self.call(get_value_data=protocol_pb2.GetValueData_Req(
            id=value_id, max_description_length=max_description_length))

    def description(self, value_id, max_length=1000):
        return self.call(get_value_description=protocol_pb2.GetValueDescription_Req(
            id=value_id, max_length=max_length))

    def address(self, value_id):
        return self.call(get_value_address=protocol_pb2.GetValueAddress_Req(id=value_id))

    def text(self, value_id):
        """The text of a value that must have one."""
        answer = self.data(value_id)
        assert answer.common_response.is_valid, answer.common_response.error_message
        return answer.value.value

    def child_texts(self, value_id, **fields):
        """(name, text) of each child."""
        answer = self.children(value_id, **fields)
        assert answer.common_response.is_valid, answer.common_response.error_message
        return [(child.name, self.text(child.id)) for child in answer.value]


def stopped_at(bridge, line):
    bridge.connect()
    session = ValueSession(bridge)
    session.stop_once_at(line)
    return session


def stopped_in_main_loop(bridge):
    """Stopped in main before the first call of the helper: origin is {1, 2}, where points to it."""
    return stopped_at(bridge, LOOP_CALL)


def stopped_in_helper(bridge):
    """Stopped inside the helper function, called with 1."""
    return stopped_at(bridge, HELPER_BODY)


def stopped_at_main_start(bridge):
    """Stopped at main's first line: its locals are all declared on or below it."""
    return stopped_at(bridge, MAIN_FIRST_LINE)


in_main_loop = session_fixture(stopped_in_main_loop)
in_helper = session_fixture(stopped_in_helper)
at_main_start = session_fixture(stopped_at_main_start)
