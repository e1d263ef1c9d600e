"""The session that read-only cases share: a case that fails leaves it to nobody."""

pytest_plugins = ["pytester"]

CASES = '''
import pytest

from shared_session import session_fixture

SEEN = []


def listening(bridge):
    """Stands for a connected session: the bridge, which tells one session from another."""
    return bridge


session = session_fixture(listening)


@pytest.mark.shared_session
@pytest.mark.parametrize("case", range(4))
def test_case(session, case):
    SEEN.append(session)
    if case == 1:
        assert session is SEEN[0]
        raise AssertionError("fails, maybe with an answer unread")
    if case == 2:
        assert session is not SEEN[1]
        assert SEEN[1].listener.fileno() == -1, "the session of the failed case is closed"
    if case == 3:
        assert session is SEEN[2]
'''


def test_a_failed_case_leaves_the_next_one_a_new_session(pytester):
    pytester.makepyfile(test_cases=CASES)
    result = pytester.runpytest("-p", "shared_session")
    result.assert_outcomes(passed=3, failed=1)
