import pytest

from bridge import Bridge, Workspace
from shared_session import MARKER, SharedSessions


def pytest_configure(config):
    config.addinivalue_line("markers", f"{MARKER}: the case only reads its session, which it shares "
                                       "with the module's other such cases")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    """Keeps each phase's report on the case: a shared session is not trusted after a failure."""
    outcome = yield
    item.reports = [*getattr(item, "reports", ()), outcome.get_result()]


@pytest.fixture
def workspace(tmp_path):
    """Temporary HOME, working directory and log directory for one Tarnwick process."""
    return Workspace(tmp_path)


@pytest.fixture
def bridge(workspace):
    """A controlling application listening on a free port; start() runs Tarnwick against it.
    Whatever is still running at the end of the test is killed."""
    instance = Bridge(workspace)
    yield instance
    instance.close()


@pytest.fixture(scope="module")
def shared_sessions(tmp_path_factory):
    """The sessions of the module's cases marked shared_session, each in a workspace of its own;
    closed as a case's own bridge is, when the module is done."""
    sessions = SharedSessions(tmp_path_factory)
    yield sessions
    sessions.close()
