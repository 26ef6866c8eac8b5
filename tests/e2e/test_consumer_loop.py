"""examples/consumer-loop.sh, the loop the README shows, run against
quorvalin-devserver: batches handled once and acknowledged, every row of its
policy (stop, or back off and go on), signals, a batch that comes again and
the example handler that skips it, missing tools, and the service unit."""

import datetime
import json
import os
import shlex
import shutil
import signal
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from harness import (HANG_LIMIT, SERVER_TOKEN, WAIT, Receive, Reset, run_waiter, self_signed_certificate, wait_until,
                     waiter_env)

ROOT = Path(__file__).resolve().parents[2]
LOOP = ROOT / "examples" / "consumer-loop.sh"
ONCE_HANDLER = ROOT / "examples" / "once-handler.sh"
UNIT = ROOT / "examples" / "quorvalin-consumer@.service"
INSTALLED_LOOP = "/usr/libexec/quorvalin-wait/consumer-loop.sh"

# Records each batch it is given in $HANDLED, one line each, and fails as
# many times as $FAILURES says before it succeeds. With $HOLD set it creates
# that file and then sleeps in place of exiting.
HANDLER = """#!/bin/sh
cat >> "$HANDLED"
left=$(cat "$FAILURES" 2> /dev/null || echo 0)
[ "$left" -eq 0 ] || { echo $((left - 1)) > "$FAILURES"; echo "handler: not now" >&2; exit 1; }
[ -z "$HOLD" ] || { touch "$HOLD"; exec sleep 60; }
"""


@pytest.fixture
def handler(tmp_path):
    path = tmp_path / "handle-events"
    path.write_text(HANDLER)
    path.chmod(0o755)
    return path


class Loop:
    """The consumer loop running in a process group of its own; `handler` is
    a path or a command line."""

    def __init__(self, tmp_path, url, handle, handler, failures=0, **env):
        self.handled = tmp_path / "handled"
        (tmp_path / "failures").write_text(str(failures))
        self.stderr_path = tmp_path / f"loop-{len(list(tmp_path.glob('loop-*.err')))}.err"
        environment = waiter_env(QUORVALIN_URL=url, QW_WAIT_PROGRAM=os.path.abspath(WAIT),
                                 QW_BACKOFF_FIRST="1", QW_BACKOFF_MAX="2",
                                 HANDLED=str(self.handled), FAILURES=str(tmp_path / "failures"), HOLD="")
        environment.update(env)
        command = [str(part) for part in (handler if isinstance(handler, list) else [handler])]
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([str(LOOP), handle, *command], stdout=subprocess.DEVNULL,
                                            stderr=stderr, env=environment, start_new_session=True)

    def batches(self):
        return [json.loads(line) for line in self.handled.read_text().splitlines()] if self.handled.exists() else []

    def stderr(self):
        return self.stderr_path.read_text()

    def finish(self):
        """Waits for the loop to stop by itself; its status and stderr."""
        try:
            self.process.wait(timeout=HANG_LIMIT)
        finally:
            self.stop()
        return self.process.returncode, self.stderr()

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            self.process.wait(timeout=HANG_LIMIT)

    def child(self):
        """The process the loop runs now (the waiter or the handler)."""
        children = Path(f"/proc/{self.process.pid}/task/{self.process.pid}/children").read_text().split()
        assert len(children) == 1, children
        return int(children[0])


@pytest.fixture
def start_loop(tmp_path):
    loops = []

    def start(*args, **kwargs):
        loop = Loop(tmp_path, *args, **kwargs)
        loops.append(loop)
        return loop

    yield start
    for loop in loops:
        loop.stop()


def test_batches_are_handled_once_and_acknowledged(start_server, start_loop, handler):
    server = start_server()
    handle = server.create("sub_loop")
    server.publish(handle, ["a", "b", "c"])
    loop = start_loop(server.url, handle, handler, QUORVALIN_MAX_EVENTS="2")

    # Both batches handled; the third call acknowledges the second and waits.
    wait_until(lambda: server.state(handle)["batches_acknowledged"] == 2 and server.state(handle)["waiting"],
               loop.process)
    assert loop.batches() == [
        {"status": "events", "events": ["a", "b"], "batch_id": server.batch_id(1),
         "ack_after_handling": server.batch_id(1)},
        {"status": "events", "events": ["c"], "batch_id": server.batch_id(2),
         "ack_after_handling": server.batch_id(2)},
    ]
    # A subscription that is gone will not come back: the loop ends.
    server.admin("DELETE", f"/admin/subscriptions/{handle}")
    status, stderr = loop.finish()
    assert status == 5
    assert "subscription_not_found: no subscription" in stderr


def test_a_batch_the_handler_failed_comes_again_after_a_pause(start_server, start_loop, handler):
    server = start_server()
    handle = server.create("sub_retry")
    server.publish(handle, ["only"])
    loop = start_loop(server.url, handle, handler, failures=2)

    wait_until(lambda: server.state(handle)["batches_acknowledged"] == 1, loop.process)
    assert [batch["batch_id"] for batch in loop.batches()] == [server.batch_id(1)] * 3
    assert loop.stderr().count(f"{handler} exited 1 on {server.batch_id(1)}; retrying in 1s") == 1
    assert loop.stderr().count(f"{handler} exited 1 on {server.batch_id(1)}; retrying in 2s") == 1


def reply(result=None, error=None):
    """A body fault standing for the server's JSON-RPC response to the call."""
    message = {"jsonrpc": "2.0", "id": 2, **({"error": error} if error else {"result": result})}
    return {"body": json.dumps(message)}


# Answers the call normally: queued first, it lets the next fault meet the
# call after it.
PASS = {"delay_ms": 0}


@dataclass
class Row:
    """A row of the loop's policy: what the waiter meets, and what the loop
    then says and does: "stop" (the loop's exit status is `status`), "retry"
    (after a pause the batch is handled), or "go-on" (at once, without the
    acknowledgement)."""
    action: str
    text: str
    status: int = 0
    faults: list = field(default_factory=list)
    env: dict = field(default_factory=dict)
    server_args: tuple = ()
    tls: str = ""            # "untrusted", "trusted" or "ip-only" (trusted, no host name)
    host: str = "127.0.0.1"
    path: str = "/mcp"
    handle: str = "sub_policy"
    events: list = field(default_factory=lambda: ["e"])
    act: str = ""            # done to the loop's waiter once the server holds its call
    stand_in: bool = False   # the waiter fails once with 101 before the real one runs


def http(status):
    return [{"status": status}]


POLICY = {
    # Stop: retrying cannot heal these.
    "usage": Row("stop", "error: argument --handle: expected one argument", 2, handle="-x"),
    "bad-setting": Row("stop", "config_failed: invalid QUORVALIN_MAX_EVENTS", 1,
                       env={"QUORVALIN_MAX_EVENTS": "ten"}),
    "not-an-http-url": Row("stop", "protocol_failed: MCP endpoint must be an absolute HTTP or HTTPS URL", 1,
                           env={"QUORVALIN_URL": "ftp://127.0.0.1/mcp"}),
    "invalid-params": Row("stop", "jsonrpc_error: receive request failed (JSON-RPC error -32602)", 1,
                          env={"QUORVALIN_MAX_EVENTS": "0"}),
    "method-not-found": Row("stop", "(JSON-RPC error -32601)", 1,
                            faults=[reply(error={"code": -32601, "message": "Method not found"})]),
    "missing-subscription": Row("stop", "subscription_not_found: ", 5, handle="sub_missing"),
    "event-too-big": Row("stop", "batch_exceeds_bounds: ", 6, events=["x" * 100],
                         env={"QUORVALIN_MAX_BYTES": "50"}),
    "wrong-token": Row("stop", "transport_failed: HTTP 401", 7, server_args=("--token-env", "DEVSERVER_TOKEN"),
                       env={"QUORVALIN_TOKEN": "wrong"}),
    "wrong-path": Row("stop", "transport_failed: HTTP 404", 7, path="/wrong"),
    "http-400": Row("stop", "transport_failed: HTTP 400", 7, faults=http(400)),
    "http-403": Row("stop", "transport_failed: HTTP 403", 7, faults=http(403)),
    "http-405": Row("stop", "transport_failed: HTTP 405", 7, faults=http(405)),
    "http-410": Row("stop", "transport_failed: HTTP 410", 7, faults=http(410)),
    "untrusted-certificate": Row("stop", "TLS handshake failed: certificate verify failed", 7, tls="untrusted"),
    "wrong-host-name": Row("stop", "certificate verify failed (SSL routines): hostname mismatch", 7,
                           tls="ip-only", host="localhost"),
    "missing-ca-file": Row("stop", "transport_failed: cannot read CA bundle /nonexistent/ca.pem", 7,
                           tls="trusted", env={"QUORVALIN_CA_FILE": "/nonexistent/ca.pem"}),
    "ca-file-without-certificates": Row("stop", "transport_failed: no valid CA certificates found in ", 7,
                                        tls="trusted", env={"QUORVALIN_CA_FILE": str(LOOP)}),
    "superseded": Row("stop", "another consumer took over sub_policy", 0, events=[], act="supersede"),
    "waiter-interrupted": Row("stop", "interrupted: waiter interrupted", 130, events=[], act="SIGINT"),
    # Back off: these may heal.
    "http-500": Row("retry", "transport_failed: HTTP 500", faults=http(500)),
    "http-503": Row("retry", "transport_failed: HTTP 503", faults=http(503)),
    "http-408": Row("retry", "transport_failed: HTTP 408", faults=http(408)),
    "http-429": Row("retry", "transport_failed: HTTP 429", faults=http(429)),
    "disconnect": Row("retry", "transport_failed: HTTP request failed: end of stream", faults=[{"disconnect": True}]),
    "unfinished-event-stream": Row(
        "retry", "transport_failed: SSE stream closed before JSON-RPC response arrived",
        faults=[{"body": 'data: {"jsonrpc":"2.0","id":2,"result":{}}\n', "content_type": "text/event-stream"}]),
    "maintenance-page": Row("retry", "protocol_failed: invalid JSON-RPC response JSON",
                            faults=[{"body": "<html>Back soon</html>", "content_type": "text/html"}]),
    "other-response": Row("retry", "protocol_failed: missing or mismatched JSON-RPC response",
                          faults=[{"body": '{"jsonrpc":"2.0","id":7,"result":{}}'}]),
    "internal-error": Row("retry", "jsonrpc_error: receive request failed (JSON-RPC error -32603)",
                          faults=[reply(error={"code": -32603, "message": "Internal error"})]),
    "server-error": Row("retry", "(JSON-RPC error -32000)",
                        faults=[reply(error={"code": -32000, "message": "Server busy"})]),
    "unexpected-status": Row("retry", "unexpected_status: waiting receive returned no batch",
                             faults=[reply({"structuredContent": {"status": "later"}})]),
    "other-tool-error": Row("retry", "overloaded: try again soon", faults=[reply(
        {"isError": True, "structuredContent": {"code": "overloaded", "message": "try again soon"}})]),
    "waiter-killed": Row("retry", "exited 137: ended by SIGKILL", events=[], act="SIGKILL"),
    "no-runtime": Row("retry", "exited 101: Failed building the Runtime: no epoll", stand_in=True),
    # Go on at once, without the acknowledgement: the same batch comes again.
    "batch-no-longer-pending": Row("go-on", "batch_no_longer_pending: gone; going on without the acknowledgement",
                                   faults=[PASS, reply({"isError": True, "structuredContent": {
                                       "code": "batch_no_longer_pending", "message": "gone"}})]),
}

# The waiter fails once as a program whose runtime cannot be created, then runs.
STAND_IN = """#!/bin/sh
[ -e "$0.ran" ] || { touch "$0.ran"; echo "Failed building the Runtime: no epoll" >&2; exit 101; }
exec "$REAL_WAIT" "$@"
"""


@pytest.fixture(scope="module")
def ip_only_certificate(tmp_path_factory):
    """A certificate for 127.0.0.1 alone, no host name."""
    return self_signed_certificate(tmp_path_factory.mktemp("tls-ip"), "IP:127.0.0.1", "127.0.0.1")


@pytest.mark.parametrize("row", POLICY.values(), ids=POLICY.keys())
def test_the_policy(start_server, start_loop, handler, certificate, ip_only_certificate, tmp_path, row):
    cert, key = ip_only_certificate if row.tls == "ip-only" else certificate
    tls_args = ("--tls-cert", str(cert), "--tls-key", str(key)) if row.tls else ()
    server = start_server(*row.server_args, *tls_args, env=waiter_env(DEVSERVER_TOKEN=SERVER_TOKEN), token=SERVER_TOKEN,
                          ca_file=str(cert) if row.tls else None)
    server.create("sub_policy")
    server.publish("sub_policy", row.events)
    for fault in row.faults:
        assert server.admin("POST", "/admin/fail-next", {**fault, "handle": row.handle})[0] == 200
    env = {"QUORVALIN_TOKEN": SERVER_TOKEN}
    if row.tls in ("trusted", "ip-only"):
        env["QUORVALIN_CA_FILE"] = str(cert)
    if row.stand_in:
        stand_in = tmp_path / "stand-in-wait"
        stand_in.write_text(STAND_IN)
        stand_in.chmod(0o755)
        env.update(QW_WAIT_PROGRAM=str(stand_in), REAL_WAIT=os.path.abspath(WAIT))
    env.update(row.env)
    url = f"{server.base.replace('127.0.0.1', row.host)}{row.path}"
    loop = start_loop(url, row.handle, handler, **env)

    rival = None
    if row.act:
        wait_until(lambda: server.state("sub_policy")["waiting"], loop.process)
        if row.act == "supersede":
            rival = run_waiter(["--url", server.url, "--handle", "sub_policy"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, background=True)
        else:
            os.kill(loop.child(), getattr(signal, row.act))
    if row.action == "stop":
        try:
            status, stderr = loop.finish()
        finally:
            if rival:
                rival.kill()
                rival.wait(timeout=HANG_LIMIT)
        assert (status, row.text in stderr) == (row.status, True), stderr
        assert "retrying in" not in stderr
        assert row.status == 0 or "; stopping: this will not heal by retrying" in stderr
        assert loop.batches() == []
        return

    if row.act:
        wait_until(lambda: "retrying in" in loop.stderr(), loop.process)
        server.publish("sub_policy", ["after"])
    wait_until(lambda: server.state("sub_policy")["batches_acknowledged"] == 1, loop.process)
    expected = [server.batch_id(1)] * (2 if row.action == "go-on" else 1)
    assert [batch["batch_id"] for batch in loop.batches()] == expected
    said = f"{row.text}; retrying in 1s" if row.action == "retry" else row.text
    assert said in loop.stderr()


@pytest.mark.parametrize("trouble", ["connection-refused", "tls-handshake-reset"])
def test_a_server_that_is_down_is_retried_after_growing_pauses(start_server, start_loop, handler, closed_port,
                                                               raw_server, certificate, trouble):
    cert, key = certificate
    if trouble == "connection-refused":
        port, scheme, server_args, env, said = closed_port, "http", (), {}, "TCP connection failed: "
    else:
        # What stands on the port while the server restarts reads the hello and resets.
        stand_in = raw_server([Receive(), Reset()], read_request=False)
        port, scheme, server_args = stand_in.port, "https", ("--tls-cert", str(cert), "--tls-key", str(key))
        env, said = {"QUORVALIN_CA_FILE": str(cert)}, "TLS handshake failed: "
    loop = start_loop(f"{scheme}://127.0.0.1:{port}/mcp", "sub_later", handler, **env)
    # 1 s, then 2 s, then the cap of 2 s again.
    wait_until(lambda: loop.stderr().count("retrying in 2s") >= 2, loop.process)
    assert loop.stderr().count("retrying in 1s") == 1
    assert said in loop.stderr()

    if trouble != "connection-refused":
        stand_in.close()
    server = start_server("--port", str(port), "--subscription", "sub_later", *server_args,
                          ca_file=str(cert) if server_args else None)
    server.publish("sub_later", ["at last"])
    wait_until(lambda: loop.batches(), loop.process)
    assert loop.batches()[0]["events"] == ["at last"]


def test_log_lines_can_carry_the_utc_time(start_loop, handler, closed_port):
    loop = start_loop(f"http://127.0.0.1:{closed_port}/mcp", "sub_timed", handler, QW_LOG_TIME="1")
    wait_until(lambda: "retrying in 1s" in loop.stderr(), loop.process)
    stamp, _, line = loop.stderr().partition(" ")
    assert line.startswith("consumer-loop: ") and "TCP connection failed" in line
    logged = datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    assert abs(datetime.datetime.now(datetime.timezone.utc) - logged) < datetime.timedelta(minutes=5)


@pytest.mark.parametrize("missing, said", [("handler", "no-such-handler not found"), ("jq", "jq not found"),
                                           ("quorvalin-wait", "no-such-program not found"),
                                           ("handler-mode", "handle-events is not executable")])
def test_missing_tools_stop_the_loop_before_any_call(start_server, start_loop, handler, tmp_path, missing, said):
    server = start_server()
    server.create("sub_tools")
    server.publish("sub_tools", ["kept"])
    env = {}
    if missing == "jq":
        # A PATH with bash alone.
        bin_dir = tmp_path / "bin"
        bin_dir.mkdir()
        (bin_dir / "bash").symlink_to("/bin/bash")
        env["PATH"] = str(bin_dir)
    elif missing == "quorvalin-wait":
        env["QW_WAIT_PROGRAM"] = str(tmp_path / "no-such-program")
    elif missing == "handler-mode":
        handler.chmod(0o644)
    used_handler = tmp_path / "no-such-handler" if missing == "handler" else handler

    status, stderr = start_loop(server.url, "sub_tools", used_handler, **env).finish()
    assert status == 1
    assert stderr.startswith("consumer-loop: ") and stderr.endswith(f"{said}\n"), stderr
    # Nothing was received: the events are still queued.
    assert server.state("sub_tools")["queued_events"] == 1


def test_jq_gone_while_the_loop_runs_is_named(start_server, start_loop, tmp_path):
    # The tools the loop and the handler use, in a PATH of their own; the
    # handler takes jq away once it has handled the first batch.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in ["bash", "cat", "date", "jq", "mktemp", "rm", "sleep", "tail"]:
        (bin_dir / tool).symlink_to(shutil.which(tool))
    handler = tmp_path / "handle-and-take-jq"
    handler.write_text(f'#!/bin/sh\ncat >> "$HANDLED"\n/bin/rm {bin_dir}/jq\n')
    # The waiter keeps the whole PATH (a Windows one needs more tools to start).
    wait_program = tmp_path / "wait"
    wait_program.write_text(
        f'#!/bin/sh\nPATH={shlex.quote(os.environ["PATH"])} exec {shlex.quote(os.path.abspath(WAIT))} "$@"\n')
    for program in [handler, wait_program]:
        program.chmod(0o755)
    server = start_server()
    server.create("sub_jq")
    server.publish("sub_jq", ["one", "two"])

    loop = start_loop(server.url, "sub_jq", handler, PATH=str(bin_dir), QUORVALIN_MAX_EVENTS="1",
                      QW_WAIT_PROGRAM=str(wait_program))
    assert loop.finish() == (1, "consumer-loop: jq not found\n")
    assert [batch["events"] for batch in loop.batches()] == [["one"]]


@pytest.mark.parametrize("phase", ["waiting", "handling"])
@pytest.mark.parametrize("signal_name", ["SIGTERM", "SIGINT", "SIGHUP"])
def test_a_signal_ends_what_runs_then_the_loop(start_server, start_loop, handler, tmp_path, phase, signal_name):
    server = start_server()
    handle = server.create("sub_signal")
    hold = tmp_path / "handler-started"
    if phase == "handling":
        server.publish(handle, ["held"])
    loop = start_loop(server.url, handle, handler, HOLD=str(hold))
    if phase == "waiting":
        wait_until(lambda: server.state(handle)["waiting"], loop.process)
    else:
        wait_until(hold.exists, loop.process)
    child = loop.child()

    os.kill(loop.process.pid, getattr(signal, signal_name))
    assert loop.process.wait(timeout=HANG_LIMIT) == 128 + getattr(signal, signal_name)
    # The loop waited for what it ran: nothing of it is left, not even a zombie.
    assert not Path(f"/proc/{child}").exists()
    wait_until(lambda: not server.state(handle)["waiting"])
    if phase == "handling":
        assert server.state(handle)["batches_acknowledged"] == 0


def test_a_batch_that_comes_again_is_handled_once_by_the_example_handler(start_server, start_loop, handler,
                                                                        tmp_path):
    server = start_server()
    handle = server.create("sub_once")
    server.publish(handle, ["only"])
    # The first call is answered; the next, which carries the acknowledgement,
    # breaks, and the loop is stopped while it waits to try again.
    for fault in [PASS, {"disconnect": True}]:
        assert server.admin("POST", "/admin/fail-next", {**fault, "handle": handle})[0] == 200
    once = [ONCE_HANDLER, tmp_path / "last-batch", handler]
    first = start_loop(server.url, handle, once)
    wait_until(lambda: "retrying in 1s" in first.stderr(), first.process)
    first.stop()
    assert server.state(handle)["pending_batch"]["batch_id"] == server.batch_id(1)

    # Started again, the loop gets the same batch; the handler skips it, and
    # the loop acknowledges it.
    second = start_loop(server.url, handle, once)
    wait_until(lambda: server.state(handle)["batches_acknowledged"] == 1 and server.state(handle)["waiting"],
               second.process)
    assert [batch["batch_id"] for batch in second.batches()] == [server.batch_id(1)]
    assert f"once-handler: {server.batch_id(1)} was handled already; skipping it" in second.stderr()


def test_the_service_unit_verifies(tmp_path):
    # Checked with the loop of this tree standing where the package installs it.
    unit = UNIT.read_text()
    assert f"ExecStart={INSTALLED_LOOP} %i $QW_HANDLER" in unit
    copy = tmp_path / UNIT.name
    copy.write_text(unit.replace(INSTALLED_LOOP, str(LOOP)))
    result = subprocess.run(["systemd-analyze", "verify", "--man=no", str(copy)], capture_output=True,
                            text=True, timeout=HANG_LIMIT)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_the_readme_shows_the_loop_verbatim():
    readme = (ROOT / "README.md").read_text()
    assert "```sh\n" + LOOP.read_text() + "```\n" in readme
