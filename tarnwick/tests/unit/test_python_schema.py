"""The generated Python modules that end-to-end tests use speak the same wire format."""
import protocol_pb2
import protocol_responses_pb2


def test_continue_answer_bytes():
    response = protocol_responses_pb2.CompositeResponse()
    getattr(response, "continue").common_response.is_valid = True
    assert response.SerializeToString() == bytes.fromhex("1a040a020801")


def test_envelopes_number_continue_differently():
    request = protocol_pb2.CompositeRequest()
    getattr(request, "continue").SetInParent()
    assert request.SerializeToString() == bytes.fromhex("2200")


def test_undefined_required_enum_is_kept_but_incomplete():
    frame = bytes.fromhex("a2 01 05 12 01 78 18 07")
    request = protocol_pb2.CompositeRequest()
    request.ParseFromString(frame)  # Python does not check required fields here
    assert not request.IsInitialized()
    assert not request.dispatch_input.HasField("target")
    assert request.SerializePartialToString() == frame
