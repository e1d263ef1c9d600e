"""Debugging through a debug server: a connection on loopback, and a remote launch or attach
through a descriptor handed over by a local Unix-domain service."""

import os
import re
import shutil
import subprocess

import pytest

import protocol_pb2
from bounds import SETTLE_BOUND_S
from debug_services import FdPassingService, GdbServer, PlatformServer, socket_folder
from debug_session import Session, command_line, debuggee


@pytest.fixture
def session(bridge):
    bridge.connect()
    return Session(bridge)


@pytest.fixture
def services():
    started = []
    yield started
    for service in started:
        service.stop()


@pytest.fixture
def short_folder():
    folder = socket_folder()
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


def remote_launch(session, socket_path, *params):
    return session.call(remote_launch=protocol_pb2.RemoteLaunch_Req(
        command_line=command_line(*params), fd_passing_service_unix_socket=socket_path))


def test_connect_to_gdbserver_on_loopback_runs_the_program(session, services):
    server = GdbServer([debuggee("output_program"), "5"])
    services.append(server)
    session.create_target(debuggee("output_program"))
    answer = session.call(connect_process=protocol_pb2.ConnectProcess_Req(url=server.url))
    assert answer.common_response.is_valid, answer.common_response.error_message
    assert session.wait_for("process_exited").exit_code == 5


def test_connect_platform(session, services, tmp_path):
    server = PlatformServer(str(tmp_path))
    services.append(server)
    answer = session.call(connect_platform=protocol_pb2.ConnectPlatform_Req(platform="remote-linux", url=server.url))
    assert answer.common_response.is_valid, answer.common_response.error_message


def test_connect_unknown_platform_fails_with_lldb_text(session):
    answer = session.call(connect_platform=protocol_pb2.ConnectPlatform_Req(
        platform="no-such-platform", url="connect://127.0.0.1:1"))
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message == "platform not found"


def test_connect_to_closed_port_fails_with_lldb_text(session):
    session.create_target(debuggee("output_program"))
    server = GdbServer()
    server.stop()
    answer = session.call(connect_process=protocol_pb2.ConnectProcess_Req(url=server.url))
    assert not answer.common_response.is_valid
    assert answer.common_response.error_message


def test_remote_launch_through_passed_descriptor(session, services):
    service = FdPassingService()
    services.append(service)
    session.create_target(debuggee("output_program"))
    launched = remote_launch(session, service.path, "4", "remote")
    assert launched.common_response.is_valid, launched.common_response.error_message
    assert launched.pid > 0
    assert session.wait_for("process_exited").exit_code == 4


def test_two_remote_launches_in_one_session(session, services):
    session.create_target(debuggee("output_program"))
    for run in range(2):
        service = FdPassingService()
        services.append(service)
        launched = remote_launch(session, service.path, str(run))
        assert launched.common_response.is_valid, launched.common_response.error_message
        assert session.wait_for("process_exited").exit_code == run


def test_remote_attach_through_passed_descriptor(session, services):
    service = FdPassingService()
    services.append(service)
    sleeper = subprocess.Popen([debuggee("sleeper")], stdout=subprocess.DEVNULL)
    try:
        session.create_target(debuggee("sleeper"))
        answer = session.call(attach=protocol_pb2.Attach_Req(
            pid=sleeper.pid, fd_passing_service_unix_socket=service.path))
        assert answer.common_response.is_valid, answer.common_response.error_message
        session.wait_for("process_running")
        assert session.simple("kill").common_response.is_valid
        session.wait_for("process_exited")
        sleeper.wait(timeout=SETTLE_BOUND_S)
    finally:
        if sleeper.poll() is None:
            sleeper.kill()
        sleeper.wait(timeout=SETTLE_BOUND_S)


@pytest.mark.parametrize("mode, expected", [
    ("close", r"Source fd \d+ closed connection"),
    ("no_descriptor", r"Source fd \d+: unexpected message size: 0"),
])
def test_descriptor_service_failures(session, services, mode, expected):
    service = FdPassingService(mode)
    services.append(service)
    session.create_target(debuggee("output_program"))
    launched = remote_launch(session, service.path)
    assert not launched.common_response.is_valid
    assert re.fullmatch(expected, launched.common_response.error_message)
    # The session goes on serving: a local launch still works.
    assert session.launch("0").common_response.is_valid
    session.wait_for("process_exited")


def test_missing_service_socket(session, short_folder):
    session.create_target(debuggee("output_program"))
    path = os.path.join(short_folder, "absent.sock")
    launched = remote_launch(session, path)
    assert not launched.common_response.is_valid
    assert launched.common_response.error_message == (
        f"Couldn't connect to unix service: '{path}': No such file or directory")


def test_too_long_service_path_is_refused(session, tmp_path):
    session.create_target(debuggee("output_program"))
    path = os.path.join(str(tmp_path), "s" * 120)
    launched = remote_launch(session, path)
    assert not launched.common_response.is_valid
    assert launched.common_response.error_message.startswith(f"Couldn't connect to unix service: '{path}': invalid")
