"""The whole consumer loop against quorvalin-devserver: held calls, batches and
their acknowledgement, every tool error, "superseded", the bearer token, both
reply forms and HTTPS."""

import json
import os
import re
import signal
import ssl
import subprocess
import time
import urllib.error
import urllib.request

import pytest

from harness import HANG_LIMIT, WAIT, WINDOWS, self_signed_certificate, waiter_env

DEVSERVER = os.environ.get("QW_DEVSERVER_BINARY", "build/release/quorvalin-devserver")


def document(value):
    """A document as the program writes it: compact, keys sorted, ASCII."""
    return (json.dumps(value, sort_keys=True, separators=(",", ":")) + "\n").encode()


class DevServer:
    """A running quorvalin-devserver and a client of its admin interface."""

    def __init__(self, log_path, args=(), env=None, ca_file=None, token=None):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(
                [DEVSERVER, "--port", "0", *args],
                stdout=subprocess.PIPE, stderr=log, env=env or waiter_env())
        first_line = self.process.stdout.readline().decode()
        if not first_line.startswith("listening on "):
            self.process.wait(timeout=HANG_LIMIT)
            pytest.fail(f"the server did not start: {log_path.read_text()}")
        # The server logs its batch ids' epoch before it reports that it listens.
        self.batch_prefix = re.search(r"batch ids (bat_[0-9a-f]{16}_)N", log_path.read_text()).group(1)
        address = first_line.removeprefix("listening on ").strip()
        self.base = f"{'https' if ca_file else 'http'}://{address}"
        self.url = self.base + "/mcp"
        handlers = [urllib.request.ProxyHandler({})]
        if ca_file:
            handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=ca_file)))
        self._opener = urllib.request.build_opener(*handlers)
        self._token = token

    def batch_id(self, number):
        """The id of the server's `number`th batch."""
        return f"{self.batch_prefix}{number}"

    def admin(self, method, path, body=None):
        request = urllib.request.Request(
            self.base + path, method=method,
            data=None if body is None else json.dumps(body).encode())
        if self._token:
            request.add_header("Authorization", f"Bearer {self._token}")
        try:
            with self._opener.open(request, timeout=HANG_LIMIT) as response:
                return response.status, json.load(response)
        except urllib.error.HTTPError as error:
            return error.code, json.load(error)

    def create(self, handle):
        assert self.admin("POST", "/admin/subscriptions", {"handle": handle}) == (201, {"handle": handle})
        return handle

    def publish(self, handle, events):
        status, body = self.admin("POST", "/admin/publish", {"handle": handle, "events": events})
        assert status == 200, body

    def state(self, handle):
        status, body = self.admin("GET", f"/admin/subscriptions/{handle}")
        assert status == 200, body
        return body

    def stop(self):
        """Stops the server, once, and returns its exit status."""
        if self.process.returncode is None:
            # Windows has no SIGTERM: a console Ctrl+C (Wine's SIGINT) stops it there.
            self.process.send_signal(signal.SIGINT if WINDOWS else signal.SIGTERM)
            self.process.communicate(timeout=HANG_LIMIT)
        return self.process.returncode


@pytest.fixture
def start_server(tmp_path):
    """Starts servers with the given flags; each must shut down cleanly."""
    servers = []

    def start(*args, **kwargs):
        server = DevServer(tmp_path / f"devserver-{len(servers)}.log", args, **kwargs)
        servers.append(server)
        return server

    yield start
    for server in servers:
        assert server.stop() == 0, server.log_path.read_text()


@pytest.fixture(params=["event-stream", "json"])
def server(request, start_server):
    # Keepalive comments every second let a held event stream carry a few.
    return start_server(*(["--json"] if request.param == "json" else ["--keepalive", "1"]))


def run_wait(server, *args, env=None):
    return subprocess.run([WAIT, "--url", server.url, *args],
                          capture_output=True, env=env or waiter_env(), timeout=HANG_LIMIT)


def start_wait(server, *args, env=None):
    return subprocess.Popen([WAIT, "--url", server.url, *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env or waiter_env())


def outcome(result):
    return result.returncode, result.stdout, result.stderr


def finish(process):
    stdout, stderr = process.communicate(timeout=HANG_LIMIT)
    return process.returncode, stdout, stderr


def wait_until(condition, process=None):
    """Polls the server until `condition` holds, while `process` is still held."""
    deadline = time.monotonic() + HANG_LIMIT
    while not condition():
        if process is not None and process.poll() is not None:
            pytest.fail(f"the client ended early: {finish(process)}")
        if time.monotonic() > deadline:
            pytest.fail("the server never reached the expected state")
        time.sleep(0.02)


def hold(server, handle, *args):
    """Starts a client on `handle` and returns once the server holds its call."""
    process = start_wait(server, "--handle", handle, *args)
    wait_until(lambda: server.state(handle)["waiting"], process)
    return process


def batch(batch_id, events):
    return document({"status": "events", "events": events, "batch_id": batch_id,
                     "ack_after_handling": batch_id})


def test_batches_come_again_until_acknowledged_then_the_next_one(server):
    handle = server.create("sub_orders")
    server.publish(handle, [{"type": "order", "n": 1}, {"n": 2, "note": "café 😀"}, [3, None, 1.5]])

    first = run_wait(server, "--handle", handle, "--max-events", "2")
    first_id = server.batch_id(1).encode()
    assert outcome(first) == (
        0,
        b'{"ack_after_handling":"' + first_id + b'","batch_id":"' + first_id +
        b'","events":[{"n":1,"type":"order"},{"n":2,"note":"caf\\u00e9 \\ud83d\\ude00"}],"status":"events"}\n',
        b"")
    # Not acknowledged: the same batch again, whatever the bounds now are.
    assert outcome(run_wait(server, "--handle", handle, "--max-events", "1")) == outcome(first)

    second = run_wait(server, "--handle", handle, "--ack", server.batch_id(1))
    assert outcome(second) == (0, batch(server.batch_id(2), [[3, None, 1.5]]), b"")
    state = server.state(handle)
    assert (state["batches_acknowledged"], state["pending_batch"]["batch_id"]) == (1, server.batch_id(2))


def test_a_call_is_held_until_events_arrive(server):
    handle = server.create("sub_held")
    process = hold(server, handle)
    time.sleep(1.5)  # long enough for keepalive comments on an event stream
    assert process.poll() is None
    server.publish(handle, ["late"])
    assert finish(process) == (0, batch(server.batch_id(1), ["late"]), b"")


def test_acknowledging_the_last_batch_waits_for_the_next(server):
    handle = server.create("sub_loop")
    server.publish(handle, ["one"])
    assert run_wait(server, "--handle", handle).returncode == 0

    process = hold(server, handle, "--ack", server.batch_id(1))
    assert server.state(handle)["pending_batch"] is None
    server.publish(handle, ["two", "three"])
    assert finish(process) == (0, batch(server.batch_id(2), ["two", "three"]), b"")


def test_a_second_waiter_supersedes_the_first(server):
    handle = server.create("sub_shared")
    first = hold(server, handle)
    second = start_wait(server, "--handle", handle)
    assert finish(first) == (3, b"", b'{"status":"superseded"}\n')

    # The newer waiter now holds the subscription and gets the next batch.
    wait_until(lambda: server.state(handle)["waiting"], second)
    server.publish(handle, [1])
    assert finish(second) == (0, batch(server.batch_id(1), [1]), b"")


def test_deleting_the_subscription_releases_its_waiter(server):
    handle = server.create("sub_gone")
    process = hold(server, handle)
    assert server.admin("DELETE", f"/admin/subscriptions/{handle}")[0] == 200
    assert finish(process) == (
        5, b"", b'{"code":"subscription_not_found","message":"no subscription with handle '
                b'\\"sub_gone\\"","status":"error"}\n')


def test_an_interrupted_waiter_leaves_the_subscription_usable(server):
    handle = server.create("sub_ctrl_c")
    process = hold(server, handle)
    process.send_signal(signal.SIGINT)
    assert finish(process)[0] == 130
    wait_until(lambda: not server.state(handle)["waiting"])
    server.publish(handle, ["after"])
    assert outcome(run_wait(server, "--handle", handle)) == (0, batch(server.batch_id(1), ["after"]), b"")


@pytest.mark.parametrize(
    "events, args, status, code",
    [
        ([{"text": "x" * 100}], ["--handle", "sub_errors", "--max-bytes", "50"], 6, "batch_exceeds_bounds"),
        ([], ["--handle", "sub_missing"], 5, "subscription_not_found"),
        (["e"], ["--handle", "sub_errors", "--ack", "bat_9"], 4, "batch_no_longer_pending"),
    ],
    ids=["bounds", "unknown-handle", "stale-ack"])
def test_tool_errors_and_their_exit_statuses(server, events, args, status, code):
    handle = server.create("sub_errors")
    server.publish(handle, events)
    result = run_wait(server, *args)
    assert (result.returncode, result.stdout) == (status, b"")
    failure = json.loads(result.stderr)
    assert (failure["code"], failure["status"]) == (code, "error")
    assert result.stderr == document(failure)
    # A refused call changes nothing: the events are still there to be received.
    if events:
        assert run_wait(server, "--handle", handle).returncode == 0


def test_a_stale_acknowledgement_after_a_newer_batch(server):
    handle = server.create("sub_stale")
    server.publish(handle, ["a", "b"])
    run_wait(server, "--handle", handle, "--max-events", "1")
    run_wait(server, "--handle", handle, "--max-events", "1", "--ack", server.batch_id(1))
    result = run_wait(server, "--handle", handle, "--ack", server.batch_id(1))
    assert outcome(result) == (
        4, b"", b'{"code":"batch_no_longer_pending","message":"batch \\"' + server.batch_id(1).encode() +
                b'\\" is not the pending batch","status":"error"}\n')


@pytest.mark.parametrize(
    "fault, status, message",
    [
        ({"status": 503}, 7, "HTTP 503"),
        ({"status": 302, "body": "moved"}, 1, "invalid JSON-RPC response JSON"),
        ({"body": '{"jsonrpc":"2.0","id":3,"result":{}}'}, 1, "missing or mismatched JSON-RPC response"),
        ({"body": 'data: {"jsonrpc":"2.0","id":2,"result":{}}\n',
          "content_type": "text/event-stream"}, 7, "SSE stream closed before JSON-RPC response arrived"),
        ({"disconnect": True}, 7, "HTTP request failed: "),
        ({"delay_ms": 300, "status": 500}, 7, "HTTP 500"),
    ],
    ids=["503", "redirect", "other-id", "unfinished-event", "disconnect", "slow-500"])
def test_queued_faults_answer_one_call(start_server, fault, status, message):
    server = start_server()
    handle = server.create("sub_faults")
    server.publish(handle, ["kept"])
    assert server.admin("POST", "/admin/fail-next", fault)[0] == 200
    result = run_wait(server, "--handle", handle)
    assert (result.returncode, result.stdout) == (status, b"")
    assert json.loads(result.stderr)["message"].startswith(message)
    # The fault is used up; the next call gets the batch.
    assert outcome(run_wait(server, "--handle", handle)) == (0, batch(server.batch_id(1), ["kept"]), b"")


def test_invalid_bounds_are_refused_as_a_json_rpc_error(start_server):
    server = start_server()
    handle = server.create("sub_bounds")
    result = run_wait(server, "--handle", handle, "--max-events", "0")
    assert outcome(result) == (
        1, b"", b'{"code":"jsonrpc_error","details":{"code":-32602,"message":"Invalid params: '
                b'max_events must be a positive integer"},"message":"receive request failed",'
                b'"status":"error"}\n')


TOKEN = "tok-3f9a0c"


@pytest.mark.parametrize(
    "client_env, status",
    [
        ({}, 7),
        ({"QUORVALIN_TOKEN": "wrong"}, 7),
        ({"QUORVALIN_TOKEN": TOKEN}, 0),
        ({"QUORVALIN_TOKEN": "Bearer " + TOKEN}, 0),
        ({"QUORVALIN_TOKEN_ENV": "EVENTS_TOKEN", "EVENTS_TOKEN": TOKEN}, 0),
    ],
    ids=["none", "wrong", "token", "bearer-prefixed", "named-variable"])
def test_the_server_token_is_required(start_server, client_env, status):
    server = start_server("--token-env", "DEVSERVER_TOKEN",
                          env=waiter_env(DEVSERVER_TOKEN=TOKEN), token=TOKEN)
    handle = server.create("sub_private")
    server.publish(handle, ["secret event"])
    result = run_wait(server, "--handle", handle, env=waiter_env(**client_env))
    if status == 0:
        assert outcome(result) == (0, batch(server.batch_id(1), ["secret event"]), b"")
    else:
        assert outcome(result) == (
            7, b"", b'{"code":"transport_failed","message":"HTTP 401","status":"error"}\n')
    assert TOKEN.encode() not in server.log_path.read_bytes()


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed server certificate for localhost and 127.0.0.1."""
    return self_signed_certificate(tmp_path_factory.mktemp("tls"), "DNS:localhost,IP:127.0.0.1")


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
@pytest.mark.parametrize("mode", [[], ["--json"]], ids=["event-stream", "json"])
def test_https_with_the_certificate_as_ca_file(start_server, certificate, host, mode):
    cert, key = certificate
    server = start_server("--tls-cert", str(cert), "--tls-key", str(key), *mode, ca_file=str(cert))
    handle = server.create("sub_tls")
    url = server.url.replace("127.0.0.1", host)
    assert url.startswith("https://")

    process = subprocess.Popen([WAIT, "--url", url, "--handle", handle, "--ca-file", str(cert)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=waiter_env())
    wait_until(lambda: server.state(handle)["waiting"], process)
    server.publish(handle, ["over tls"])
    assert finish(process) == (0, batch(server.batch_id(1), ["over tls"]), b"")


def test_https_without_trust_in_the_certificate_fails(start_server, certificate):
    cert, key = certificate
    server = start_server("--tls-cert", str(cert), "--tls-key", str(key), ca_file=str(cert))
    handle = server.create("sub_tls")
    server.publish(handle, ["never seen"])
    result = run_wait(server, "--handle", handle)
    assert (result.returncode, result.stdout) == (7, b"")
    assert json.loads(result.stderr)["message"].startswith("TLS handshake failed: ")
    assert server.state(handle)["pending_batch"] is None
