import pytest

from bridge import Bridge, Workspace
from shared_session import pytest_configure, pytest_runtest_makereport, shared_sessions  # noqa: F401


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
