"""Disassembly, memory, module sections and symbol context of a stopped debuggee."""

import re

import pytest

import protocol_pb2
from console_session import PROGRAM, connected
from shared_session import session_fixture

PATTERN = bytes([0xde, 0xad, 0xbe, 0xef, 0x00, 0x01, 0x02, 0x03, 0x7f, 0x80, 0xfe, 0xff, 0x10, 0x20, 0x30, 0x40])
RANGE_CAP = 16 << 20


session = session_fixture(connected)


@pytest.fixture
def pc(session):
    """The debuggee stopped in stop_here: the address it stopped at. A shared session stopped
    there for the case that used it first."""
    stops = [message for name, message in session.notifications if name == "process_interrupted"]
    stop = stops[0] if stops else session.start(stop_at="stop_here")
    return stop.frame.pc


def disassemble(session, start, end):
    return session.call(disassemble=protocol_pb2.Disassemble_Req(start=start, end=end))


def disassemble_until(session, start, pivot, size):
    return session.call(disassemble_until_pivot=protocol_pb2.DisassembleUntilPivot_Req(
        start=start, pivot_addr=pivot, pivot_instr_size=size))


def dump_memory(session, start, end):
    return session.call(dump_memory=protocol_pb2.DumpMemory_Req(start=start, end=end))


def context_info(session, address):
    return session.call(context_info=protocol_pb2.ContextInfo_Req(addr=address))


@pytest.mark.shared_session
def test_range_gives_whole_instructions_with_their_bytes(session, pc):
    answer = disassemble(session, pc, pc + 16)
    assert answer.common_response.is_valid, answer.common_response.error_message
    instructions = list(answer.instructions)
    assert instructions and instructions[0].addr == pc
    for current, following in zip(instructions, instructions[1:]):
        assert following.addr == current.addr + len(current.opcodes)
    assert all(instruction.addr < pc + 16 and instruction.mnemonic for instruction in instructions)
    memory = dump_memory(session, pc, pc + 48)
    assert memory.common_response.is_valid
    for instruction in instructions:
        offset = instruction.addr - pc
        assert instruction.opcodes == memory.data[offset:offset + len(instruction.opcodes)]


@pytest.mark.shared_session
def test_empty_range(session, pc):
    answer = disassemble(session, pc, pc)
    assert answer.common_response.is_valid
    assert not answer.instructions


@pytest.mark.shared_session
@pytest.mark.parametrize("request_function", [disassemble, dump_memory])
@pytest.mark.parametrize("length, error", [(-1, "Invalid range"), (RANGE_CAP + 1, "Range too large")])
def test_refused_ranges(session, pc, request_function, length, error):
    answer = request_function(session, pc, pc + length)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message.startswith(error)


@pytest.mark.shared_session
def test_up_to_a_pivot_gives_exactly_the_instructions_before_it(session, pc):
    function = context_info(session, pc).context_info
    listing = list(disassemble(session, function.start_addr, pc + 16).instructions)
    pivot_index = [instruction.addr for instruction in listing].index(pc)
    assert pivot_index > 0
    pivot = listing[pivot_index]
    answer = disassemble_until(session, function.start_addr, pivot.addr, len(pivot.opcodes))
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert [(i.addr, i.opcodes, i.mnemonic) for i in answer.instructions] == \
        [(i.addr, i.opcodes, i.mnemonic) for i in listing[:pivot_index]]


@pytest.mark.shared_session
def test_pivot_at_the_start_gives_nothing(session, pc):
    answer = disassemble_until(session, pc, pc, 1)
    assert answer.common_response.is_valid
    assert not answer.instructions


@pytest.mark.shared_session
@pytest.mark.parametrize("start_offset, pivot, size, error", [
    (0, 2**64 - 2, 4, "Invalid pivot"),
    (1, 0, 1, "Invalid range"),
    (-RANGE_CAP, 0, 1, "Range too large"),
])
def test_refused_pivots(session, pc, start_offset, pivot, size, error):
    answer = disassemble_until(session, pc + start_offset, pivot or pc, size)
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message.startswith(error)


def address_of(session, function):
    answer = session.console(f"expression -f x -- (unsigned long)&{function}")
    assert answer.success == 1, answer.err
    return int(re.search(r"= (0x[0-9a-f]+)", answer.out).group(1), 16)


def instruction_at(session, address):
    """The instruction that the bytes at the address decode to, or None."""
    listing = disassemble(session, address, address + 1).instructions
    return listing[0] if listing else None


def lowest_landing_start(session, start, pivot, size):
    """The start a pivot search finds, tried one start after the other: the lowest one from which
    decoding ends exactly at the pivot, when the pivot's bytes decode to an instruction of that size."""
    at_pivot = instruction_at(session, pivot)
    if at_pivot is None or len(at_pivot.opcodes) != size:
        return None
    for candidate in range(start, pivot):
        listing = disassemble(session, candidate, pivot).instructions
        if listing and listing[-1].addr + len(listing[-1].opcodes) == pivot:
            return candidate
    return None


def listing_of(instructions):
    return [(i.addr, i.opcodes, i.mnemonic, i.operands) for i in instructions]


@pytest.mark.shared_session
def test_pivot_search_finds_the_lowest_start_that_lands_on_the_pivot(session, pc):
    # Every byte of the first instructions of printf as the pivot: instruction starts, and bytes
    # inside instructions that decode to an instruction of their own, searched from below the
    # function so that starts in the bytes before it are tried too.
    printf = address_of(session, "printf")
    start = printf - 48
    for pivot in range(printf, printf + 24):
        at_pivot = instruction_at(session, pivot)
        if at_pivot is None:
            continue
        size = len(at_pivot.opcodes)
        expected = lowest_landing_start(session, start, pivot, size)
        answer = disassemble_until(session, start, pivot, size)
        assert answer.common_response.is_valid, answer.common_response.error_message
        found = listing_of(answer.instructions)
        if expected is None:
            assert found == [], hex(pivot - printf)
        else:
            assert found == listing_of(disassemble(session, expected, pivot).instructions), hex(pivot - printf)


def sixth_instruction_of_printf(session):
    printf = address_of(session, "printf")
    return disassemble(session, printf, printf + 64).instructions[5]


@pytest.mark.shared_session
@pytest.mark.parametrize("length", [1 << 10, 64 << 10, 1 << 20])
def test_pivot_search_over_a_long_range_with_a_size_that_matches_nothing(session, pc, length):
    pivot = sixth_instruction_of_printf(session)
    answer = session.call(disassemble_until_pivot=protocol_pb2.DisassembleUntilPivot_Req(
        start=pivot.addr - length, pivot_addr=pivot.addr, pivot_instr_size=len(pivot.opcodes) + 1))
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert not answer.instructions


def inside_an_instruction(session, function):
    """The first byte inside one of the function's first instructions that decodes to an
    instruction of its own, and that instruction."""
    for instruction in disassemble(session, function, function + 64).instructions:
        for address in range(instruction.addr + 1, instruction.addr + len(instruction.opcodes)):
            if (at_address := instruction_at(session, address)) is not None:
                return address, at_address
    raise LookupError("no instruction inside another")


def search_far_below(session, pivot, size, length):
    """A pivot search from `length` bytes below the pivot: the instructions found, checked to lead
    onto the pivot from a start that no start up to 64 bytes below it undercuts."""
    answer = session.call(disassemble_until_pivot=protocol_pb2.DisassembleUntilPivot_Req(
        start=pivot - length, pivot_addr=pivot, pivot_instr_size=size))
    assert answer.common_response.is_valid, answer.common_response.error_message
    found = listing_of(answer.instructions)
    if not found:
        assert lowest_landing_start(session, pivot - 64, pivot, size) is None
        return found
    start = found[0][0]
    assert found == listing_of(disassemble(session, start, pivot).instructions)
    assert found[-1][0] + len(found[-1][1]) == pivot
    assert lowest_landing_start(session, start - 64, pivot, size) == start
    return found


@pytest.mark.shared_session
def test_pivot_search_over_a_long_range_for_a_pivot_inside_an_instruction(session, pc):
    # Starts far below merge into the function's real instructions, which step over this pivot:
    # only starts close to it can land on it.
    inside, at_pivot = inside_an_instruction(session, address_of(session, "printf"))
    search_far_below(session, inside, len(at_pivot.opcodes), 1 << 20)


@pytest.mark.shared_session
def test_pivot_search_over_a_long_range_for_a_pivot_on_the_real_instructions(session, pc):
    pivot = sixth_instruction_of_printf(session)
    assert search_far_below(session, pivot.addr, len(pivot.opcodes), 256 << 10)


@pytest.mark.shared_session
def test_memory_of_an_array_at_its_address(session, pc):
    match = re.search(r"pattern at 0x([0-9a-f]+)", session.output())
    assert match, session.output()
    address = int(match.group(1), 16)
    answer = dump_memory(session, address, address + len(PATTERN))
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert answer.data == PATTERN


@pytest.mark.shared_session
def test_unreadable_memory_gives_no_bytes(session, pc):
    # LLDB reports no error for memory that is not mapped: the answer holds what could be read.
    answer = dump_memory(session, 0, 16)
    assert answer.common_response.is_valid
    assert answer.data == b""


@pytest.mark.shared_session
def test_module_sections_with_containers_expanded(session, pc):
    answer = session.call(dump_sections=protocol_pb2.DumpSections_Req())
    assert answer.common_response.is_valid
    program = next(module for module in answer.modules if module.name == PROGRAM)
    sections = {section.name: section for section in program.sections}
    assert list(sections[".text"].flags) == ["CODE"]
    assert list(sections[".data"].flags) == ["DATA"]
    assert not sections[".bss"].flags
    assert not any(name.startswith("PT_LOAD") for name in sections)
    assert sections[".text"].start <= pc < sections[".text"].end


@pytest.mark.shared_session
def test_context_info(session, pc):
    answer = context_info(session, pc)
    assert answer.common_response.is_valid
    assert answer.context_info.name == "stop_here"
    assert answer.context_info.start_addr < pc < answer.context_info.end_addr
    nowhere = context_info(session, 0)
    assert not nowhere.common_response.is_valid
    assert nowhere.common_response.error_message == "address is not within a function context"
    assert not nowhere.HasField("context_info")


def test_no_modules_without_target(session):
    answer = session.call(dump_sections=protocol_pb2.DumpSections_Req())
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == "got empty modules array"
