"""examples/consumer-loop.sh, the loop the README shows, run against
quorvalin-devserver: batches handled once and acknowledged, failures that
will not heal stopping it, failures that may heal retried after a growing
pause, and missing tools found before the first call."""

import json
import os
import signal
import subprocess
from pathlib import Path

import pytest

from harness import HANG_LIMIT, WAIT, waiter_env
from test_devserver_loop import TOKEN, certificate, start_server, wait_until  # noqa: F401 (fixtures)

ROOT = Path(__file__).resolve().parents[2]
LOOP = ROOT / "examples" / "consumer-loop.sh"

# Records each batch it is given in $HANDLED, one line each, and fails as
# many times as $FAILURES says before it succeeds.
HANDLER = """#!/bin/sh
cat >> "$HANDLED"
left=$(cat "$FAILURES" 2> /dev/null || echo 0)
[ "$left" -eq 0 ] || { echo $((left - 1)) > "$FAILURES"; echo "handler: not now" >&2; exit 1; }
"""


@pytest.fixture
def handler(tmp_path):
    path = tmp_path / "handle-events"
    path.write_text(HANDLER)
    path.chmod(0o755)
    return path


class Loop:
    """The consumer loop running in a process group of its own."""

    def __init__(self, tmp_path, url, handle, handler, failures=0, **env):
        self.handled = tmp_path / "handled"
        (tmp_path / "failures").write_text(str(failures))
        self.stderr_path = tmp_path / "loop.err"
        environment = waiter_env(QUORVALIN_URL=url, QW_WAIT_PROGRAM=os.path.abspath(WAIT),
                                 QW_BACKOFF_FIRST="1", QW_BACKOFF_MAX="2",
                                 HANDLED=str(self.handled), FAILURES=str(tmp_path / "failures"))
        environment.update(env)
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([str(LOOP), handle, str(handler)], stdout=subprocess.DEVNULL,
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
    assert '"code":"subscription_not_found"' in stderr


def test_a_batch_the_handler_failed_comes_again_after_a_pause(start_server, start_loop, handler):
    server = start_server()
    handle = server.create("sub_retry")
    server.publish(handle, ["only"])
    loop = start_loop(server.url, handle, handler, failures=2)

    wait_until(lambda: server.state(handle)["batches_acknowledged"] == 1, loop.process)
    assert [batch["batch_id"] for batch in loop.batches()] == [server.batch_id(1)] * 3
    assert loop.stderr().count("consumer-loop: retrying in 1s") == 1
    assert loop.stderr().count("consumer-loop: retrying in 2s") == 1


@pytest.mark.parametrize(
    "case", ["wrong-token", "wrong-path", "untrusted-certificate", "bad-setting", "missing-subscription"])
def test_failures_that_will_not_heal_stop_the_loop(start_server, start_loop, handler, certificate, case):
    cert, key = certificate
    server_args, env, url_path, handle, expected = {
        "wrong-token": ((("--token-env", "DEVSERVER_TOKEN")), {"QUORVALIN_TOKEN": "wrong"}, "/mcp", "sub_stop",
                        (7, "HTTP 401")),
        "wrong-path": ((), {}, "/wrong", "sub_stop", (7, "HTTP 404")),
        "untrusted-certificate": (("--tls-cert", str(cert), "--tls-key", str(key)), {}, "/mcp", "sub_stop",
                                  (7, "TLS handshake failed")),
        "bad-setting": ((), {"QUORVALIN_MAX_EVENTS": "ten"}, "/mcp", "sub_stop",
                        (1, "invalid QUORVALIN_MAX_EVENTS")),
        "missing-subscription": ((), {}, "/mcp", "sub_missing", (5, "subscription_not_found")),
    }[case]
    server = start_server(*server_args, env=waiter_env(DEVSERVER_TOKEN=TOKEN), token=TOKEN,
                          ca_file=str(cert) if case == "untrusted-certificate" else None)
    server.create("sub_stop")
    server.publish("sub_stop", ["never handled"])

    status, stderr = start_loop(server.base + url_path, handle, handler, **env).finish()
    assert (status, expected[1] in stderr) == (expected[0], True), stderr
    assert "retrying" not in stderr
    assert not (handler.parent / "handled").exists()


def test_a_server_that_is_down_is_retried_after_growing_pauses(start_server, start_loop, handler, closed_port):
    loop = start_loop(f"http://127.0.0.1:{closed_port}/mcp", "sub_later", handler)
    # 1 s, then 2 s, then the cap of 2 s again.
    wait_until(lambda: loop.stderr().count("retrying in 2s") >= 2, loop.process)
    assert loop.stderr().count("retrying in 1s") == 1
    assert "TCP connection failed" in loop.stderr()

    server = start_server("--port", str(closed_port), "--subscription", "sub_later")
    server.publish("sub_later", ["at last"])
    wait_until(lambda: loop.batches(), loop.process)
    assert loop.batches()[0]["events"] == ["at last"]


@pytest.mark.parametrize("missing, named", [("handler", "no-such-handler"), ("jq", "jq"),
                                            ("quorvalin-wait", "no-such-program")])
def test_missing_tools_stop_the_loop_before_any_call(start_server, start_loop, handler, tmp_path, missing, named):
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
    used_handler = tmp_path / "no-such-handler" if missing == "handler" else handler

    status, stderr = start_loop(server.url, "sub_tools", used_handler, **env).finish()
    assert status == 1
    assert stderr.startswith("consumer-loop: ") and stderr.endswith(f"{named} not found\n"), stderr
    # Nothing was received: the events are still queued.
    assert server.state("sub_tools")["queued_events"] == 1


def test_the_readme_shows_the_loop_verbatim():
    readme = (ROOT / "README.md").read_text()
    assert "```sh\n" + LOOP.read_text() + "```\n" in readme
