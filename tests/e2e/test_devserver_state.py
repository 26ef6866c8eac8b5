"""quorvalin-devserver's --state file as a store that others may tamper with
and that may fail: every change answered survives a SIGKILL, a change that
cannot be written is answered with an error and undone, the file is its
owner's alone, links and special files in its place are refused, and what it
holds is logged escaped."""

import json
import os
import signal
import stat
import subprocess
import urllib.error
import urllib.request

import pytest

from harness import DEVSERVER, HANG_LIMIT, WINDOWS, DevServer, run_waiter, waiter_env

pytestmark = pytest.mark.skipif(WINDOWS, reason="signals, modes, links and resource limits are POSIX")


def kill(server):
    server.process.kill()
    server.process.communicate(timeout=HANG_LIMIT)
    assert server.process.returncode == -signal.SIGKILL


def queued(server, handle):
    """The events of the subscription: its pending batch's, then its queue's."""
    state = server.state(handle)
    pending = state["pending_batch"]["events"] if state["pending_batch"] else []
    return pending, state["queued_events"]


def test_every_answered_change_survives_a_kill(start_server, tmp_path):
    state_file = tmp_path / "state.json"
    server = DevServer(tmp_path / "killed.log", ["--state", str(state_file), "--subscription", "sub_k"])
    for n in range(40):
        server.publish("sub_k", [{"n": n}])
    assert run_waiter(["--url", server.url, "--handle", "sub_k", "--max-events", "5"]).returncode == 0
    kill(server)

    again = start_server("--state", str(state_file))
    pending, waiting = queued(again, "sub_k")
    assert pending == [{"n": n} for n in range(5)]
    assert waiting == 35


def test_a_change_that_cannot_be_written_is_refused_and_undone(start_server, tmp_path):
    import resource

    def small_files():
        # Writes past 64 KiB fail (EFBIG) instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 << 10, 64 << 10))

    state_file = tmp_path / "state.json"
    process = subprocess.Popen([DEVSERVER, "--port", "0", "--state", str(state_file), "--subscription", "sub_f"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=waiter_env(),
                               preexec_fn=small_files)
    address = process.stdout.readline().decode().removeprefix("listening on ").strip()
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def publish(n):
        body = json.dumps({"handle": "sub_f", "events": [{"n": n, "pad": "x" * 1000}]}).encode()
        try:
            with opener.open(urllib.request.Request(f"http://{address}/admin/publish", data=body),
                             timeout=HANG_LIMIT) as response:
                return response.status
        except urllib.error.HTTPError as error:
            return error.code

    answers = [publish(n) for n in range(100)]
    process.kill()
    process.communicate(timeout=HANG_LIMIT)
    assert 503 in answers and answers[0] == 200
    kept = [n for n, status in enumerate(answers) if status == 200]

    again = start_server("--state", str(state_file))
    _, waiting = queued(again, "sub_f")
    assert waiting == len(kept)
    result = run_waiter(["--url", again.url, "--handle", "sub_f", "--max-events", "1000", "--max-bytes", "1000000"])
    assert [event["n"] for event in json.loads(result.stdout)["events"]] == kept


def test_the_state_file_is_its_owners_alone_and_keeps_a_mode_it_was_given(start_server, tmp_path):
    state_file = tmp_path / "state.json"
    server = start_server("--state", str(state_file), "--subscription", "sub_m")
    assert stat.S_IMODE(state_file.stat().st_mode) == 0o600
    assert server.stop() == 0
    state_file.chmod(0o640)
    server = start_server("--state", str(state_file))
    server.publish("sub_m", [1])
    assert server.stop() == 0
    assert stat.S_IMODE(state_file.stat().st_mode) == 0o640


def test_a_link_planted_as_the_temporary_file_is_not_followed(start_server, tmp_path):
    state_file = tmp_path / "state.json"
    victim = tmp_path / "victim"
    victim.write_text("precious\n")
    os.symlink(victim, tmp_path / "state.json.tmp")
    server = start_server("--state", str(state_file), "--subscription", "sub_l")
    assert server.stop() == 0
    assert victim.read_text() == "precious\n"
    assert json.loads(state_file.read_text())["subscriptions"][0]["handle"] == "sub_l"


@pytest.mark.parametrize("make", ["fifo", "device", "directory"])
def test_a_state_path_that_is_not_a_regular_file_is_refused(tmp_path, make):
    path = {"fifo": tmp_path / "state", "device": "/dev/zero", "directory": tmp_path}[make]
    if make == "fifo":
        os.mkfifo(path)
    result = subprocess.run([DEVSERVER, "--port", "0", "--state", str(path)], capture_output=True,
                            timeout=HANG_LIMIT)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == (f"quorvalin-devserver: cannot use the state file {path}: not a regular file"
                                      " (the file was left as it is)\n")


def test_what_the_state_file_holds_is_logged_escaped(start_server, tmp_path):
    state_file = tmp_path / "state.json"
    forged = "bat_1\n2026-01-01T00:00:00.000Z 10.0.0.1:1 POST /admin/reset 200 0ms -"
    state_file.write_text(json.dumps({
        "format": "quorvalin-devserver state", "version": 1, "next_handle": 1,
        "subscriptions": [{"handle": "sub_e", "queue": [], "pending_batch": {"batch_id": forged, "events": [1]},
                           "batches_sealed": 1, "batches_acknowledged": 0}]}))
    server = start_server("--state", str(state_file))
    assert run_waiter(["--url", server.url, "--handle", "sub_e"]).returncode == 0
    assert server.stop() == 0
    log = server.log_path.read_text()
    assert not any(line.startswith("2026-01-01T00:00:00.000Z 10.0.0.1") for line in log.splitlines())
    assert "events bat_1\\x0a2026-01-01T00:00:00.000Z\\x2010.0.0.1:1" in log
