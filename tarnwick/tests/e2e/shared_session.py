"""Sessions that the read-only cases of a test module share, so that they start Tarnwick and
launch their debuggee once rather than once per case.

A case marked `shared_session` promises to only read its session: it resumes, steps, writes
and sets nothing, and reads every answer to what it sends. Its session fixture then comes from
the module's store, made the first time a marked case asks for it; the others get a session of
their own as before. A marked case that fails may have left the session anywhere (an answer
unread, a debuggee moved on), so its session is closed and the next case gets a new one.

The hooks and the `shared_sessions` fixture below take effect where they are imported into a
conftest.py (or where this module is loaded as a plugin).
"""

import pytest

from bridge import Bridge, Workspace

MARKER = "shared_session"


class SharedSessions:
    """The sessions shared by the marked cases of one module, one per function that makes them."""

    def __init__(self, tmp_path_factory):
        self.tmp_path_factory = tmp_path_factory
        self.entries = {}  # make_session -> (bridge, session)

    def get(self, make_session):
        if make_session not in self.entries:
            self.entries[make_session] = self._make(make_session)
        return self.entries[make_session][1]

    def _make(self, make_session):
        bridge = Bridge(Workspace(self.tmp_path_factory.mktemp(make_session.__name__)))
        try:
            return bridge, make_session(bridge)
        except BaseException:
            bridge.close()
            raise

    def discard(self, make_session):
        bridge, _ = self.entries.pop(make_session, (None, None))
        if bridge is not None:
            bridge.close()

    def close(self):
        for make_session in list(self.entries):
            self.discard(make_session)


def session_fixture(make_session):
    """A fixture of the session that `make_session(bridge)` returns, with its docstring: a case
    of its own, or for a case marked `shared_session`, the one its module's marked cases share."""

    def fixture(request):
        if request.node.get_closest_marker(MARKER) is None:
            return make_session(request.getfixturevalue("bridge"))
        shared = request.getfixturevalue("shared_sessions")

        def discard_after_failure():
            if failed(request.node):
                shared.discard(make_session)

        request.addfinalizer(discard_after_failure)
        return shared.get(make_session)

    fixture.__doc__ = make_session.__doc__
    return pytest.fixture(fixture)


def failed(item) -> bool:
    """Whether any phase of the case failed so far."""
    return any(report.failed for report in getattr(item, "reports", ()))


def pytest_configure(config):
    config.addinivalue_line("markers", f"{MARKER}: the case only reads its session, which it shares "
                                       "with the module's other such cases")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item):
    """Keeps each phase's report on the case, for `failed`."""
    outcome = yield
    item.reports = [*getattr(item, "reports", ()), outcome.get_result()]


@pytest.fixture(scope="module")
def shared_sessions(tmp_path_factory):
    """The sessions of the module's cases marked shared_session, each in a workspace of its own;
    closed as a case's own bridge is, when the module is done."""
    sessions = SharedSessions(tmp_path_factory)
    yield sessions
    sessions.close()
