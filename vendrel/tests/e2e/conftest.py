import pytest

from vendrel_daemon import VendrelProcess


@pytest.fixture
def start_vendrel():
    """Starts daemons on free ports; at the end each one still running must stop with status 0
    once its standard input is closed."""
    started = []

    def start(*args, **kwargs):
        daemon = VendrelProcess(*args, **kwargs)
        started.append(daemon)
        return daemon

    yield start
    failures = []
    for daemon in started:
        if daemon.process.poll() is not None:
            continue
        try:
            status = daemon.stop()
        except Exception as error:  # a daemon that does not stop is killed and reported
            failures.append(f"port {daemon.port}: {error!r}")
            continue
        if status != 0:
            failures.append(f"port {daemon.port}: exit status {status}")
    assert not failures, failures


@pytest.fixture
def vendrel(start_vendrel):
    """One daemon with debug-level console logs."""
    return start_vendrel(log="debug")
