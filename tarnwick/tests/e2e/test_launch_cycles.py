"""One session launching a debuggee and running it to its exit a hundred times over."""

from bridge import request
from debug_session import PROCESS_NOTIFICATIONS, Session, copy_debuggee
from leftovers import descriptor_count, running, settled, started_by

CYCLES = 100
# Descriptors that the first cycles open for good (LLDB keeps caches), counted after this cycle.
SETTLED_AFTER_CYCLE = 5
# LLDB may open or close a descriptor or two for its caches later on; a leak grows by the cycle.
DESCRIPTOR_TOLERANCE = 3


def test_hundred_launch_to_exit_cycles_leave_nothing_behind(bridge, tmp_path):
    bridge.connect()
    session = Session(bridge)
    program = copy_debuggee("output_program", tmp_path, "cycled_program")
    assert session.create_target(program).common_response.is_valid
    pid = bridge.process.pid

    for cycle in range(CYCLES):
        start = len(session.notifications)
        status = cycle % 256
        launched = session.launch(str(status))
        assert launched.common_response.is_valid, (cycle, launched.common_response.error_message)
        assert launched.pid > 0
        exited = session.wait_for("process_exited")
        assert exited.exit_code == status, cycle
        sequence = [kind for kind, _ in session.since(start, PROCESS_NOTIFICATIONS)]
        assert sequence == ["process_running", "process_exited"], (cycle, sequence)
        assert settled(lambda: running(program)) == [], cycle
        if cycle == SETTLED_AFTER_CYCLE:
            baseline = descriptor_count(pid)

    # The debug server of the last run ends soon after its debuggee.
    assert settled(lambda: started_by(pid, program)) == []
    assert descriptor_count(pid) <= baseline + DESCRIPTOR_TOLERANCE, (baseline, descriptor_count(pid))
    bridge.send(request(exit=None))
    bridge.expect_closed_after_notifications()
    assert bridge.wait() == 0
    assert settled(lambda: started_by(pid, program)) == []
