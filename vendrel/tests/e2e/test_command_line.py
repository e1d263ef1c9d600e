import pytest

from vendrel_daemon import free_port, is_listening, run_vendrel

PORT_ERRORS = [
    ("", "cannot parse integer from empty string"),
    ("80a", "invalid digit found in string"),
    ("65536", "number too large to fit in target type"),
    ("-1", "invalid digit found in string"),
    ("+", "invalid digit found in string"),
]


@pytest.mark.parametrize("port,message", PORT_ERRORS)
def test_bad_port_is_a_usage_error(port, message):
    result = run_vendrel("--port", port, "--instance", "abc")
    assert result.returncode not in (0, 101)
    assert message in result.stderr


@pytest.mark.parametrize("instance,message", [
    ("x" * 37, 'Invalid UID format "' + "x" * 37 + '": UID should be at most 36 characters long'),
    ("abc\u00e9", 'Invalid UID format "abc\u00e9": UID should be ASCII string'),
])
def test_bad_instance_is_a_usage_error_and_nothing_listens(instance, message):
    port = free_port()
    result = run_vendrel("--port", str(port), "--instance", instance)
    assert result.returncode not in (0, 101)
    assert message in result.stderr
    assert not is_listening(port)


@pytest.mark.parametrize("args", [
    ["--instance", "abc"],
    ["--port", "0"],
    ["--port", "0", "--port", "1", "--instance", "abc"],
    ["--port", "0", "--instance", "a", "--instance", "b"],
    ["--port", "0", "--instance", "a", "--exposed", "--exposed"],
    ["--port", "0", "--instance", "a", "--unknown"],
])
def test_missing_repeated_or_unknown_option_is_a_usage_error(args):
    result = run_vendrel(*args)
    assert result.returncode not in (0, 101)
    assert result.stderr


def test_help_and_version():
    help_run = run_vendrel("--help")
    assert help_run.returncode == 0
    for text in ("--port", "--exposed", "Listen on all interfaces", "--logs-path", "--instance",
                 "<instance-uid>", "How qrd will introduce himself"):
        assert text in help_run.stdout
    version_run = run_vendrel("--version")
    assert version_run.returncode == 0
    assert "0.1.0" in version_run.stdout

