"""quorvalin-devserver for daily work: its access log, batch ids that survive
restarts, the --state file, --auto-create, /admin/reset and faults aimed at
one subscription."""

import json
import re
import subprocess

import pytest

from harness import DEVSERVER, HANG_LIMIT, SERVER_TOKEN, batch, hold, outcome, run_waiter, wait_until, waiter_env

LOG_LINE = re.compile(
    r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z 127\.0\.0\.1:\d+ (\S+) (\S+) (\S+) \d+ms (\S+)(?: (.*))?")


def access_log(server):
    """The server's access-log lines as (method, path, status, handle, outcome),
    read once the server has stopped."""
    assert server.stop() == 0
    lines = server.log_path.read_text().splitlines()
    return [LOG_LINE.fullmatch(line).groups() for line in lines if LOG_LINE.fullmatch(line)]


def test_every_request_is_logged_once_and_the_token_never(start_server):
    server = start_server("--token-env", "DEVSERVER_TOKEN", env=waiter_env(DEVSERVER_TOKEN=SERVER_TOKEN),
                          token=SERVER_TOKEN)
    handle = server.create("sub_log")
    server.publish(handle, ["one"])
    call = ["--url", server.url, "--handle", handle]
    assert run_waiter(call, env=waiter_env(QUORVALIN_TOKEN=SERVER_TOKEN)).returncode == 0
    assert run_waiter(call, env=waiter_env(QUORVALIN_TOKEN="wrong")).returncode == 7
    assert server.admin("GET", "/admin/subscriptions/sub%20x?token=" + SERVER_TOKEN)[0] == 404

    assert access_log(server) == [
        ("POST", "/admin/subscriptions", "201", "sub_log", None),
        ("POST", "/admin/publish", "200", "sub_log", None),
        ("POST", "/mcp", "200", "sub_log", f"events {server.batch_id(1)} (1)"),
        ("POST", "/mcp", "401", "-", None),
        ("GET", "/admin/subscriptions/sub%20x", "404", "sub\\x20x", None),
    ]
    assert SERVER_TOKEN not in server.log_path.read_text()


def test_a_call_that_is_left_shows_no_status(start_server):
    server = start_server("--json")
    handle = server.create("sub_left")
    process = hold(server, handle)
    process.kill()
    process.wait(timeout=HANG_LIMIT)
    wait_until(lambda: not server.state(handle)["waiting"])
    assert ("POST", "/mcp", "-", "sub_left", "client went away") in access_log(server)


def test_a_restarted_server_never_hands_out_an_earlier_batch_id(start_server):
    ids = []
    for _ in range(2):
        server = start_server()
        handle = server.create("sub_restart")
        server.publish(handle, ["event"])
        result = run_waiter(["--url", server.url, "--handle", handle])
        assert result.returncode == 0
        ids.append(json.loads(result.stdout)["batch_id"])
        assert re.fullmatch(r"bat_[0-9a-f]{16}_1", ids[-1])
    assert ids[0] != ids[1]
    # A consumer that kept the first server's id acknowledges nothing on the second.
    assert run_waiter(["--url", server.url, "--handle", handle, "--ack", ids[0]]).returncode == 4
    assert server.state(handle)["pending_batch"]["batch_id"] == ids[1]


def test_state_survives_a_restart_with_its_pending_batch(start_server, tmp_path):
    state_file = tmp_path / "state.json"
    first = start_server("--state", str(state_file))
    assert first.admin("POST", "/admin/subscriptions", {}) == (201, {"handle": "sub_1"})
    handle = first.create("sub_kept")
    first.publish(handle, [{"n": 1}, {"n": 2}, {"n": 3}])
    pending = run_waiter(["--url", first.url, "--handle", handle, "--max-events", "2"])
    assert outcome(pending) == (0, batch(first.batch_id(1), [{"n": 1}, {"n": 2}]), b"")
    assert first.stop() == 0

    second = start_server("--state", str(state_file), "--subscription", handle)
    assert second.state(handle) == {
        "handle": handle, "queued_events": 1, "waiting": False, "batches_sealed": 1, "batches_acknowledged": 0,
        "pending_batch": {"batch_id": first.batch_id(1), "events": [{"n": 1}, {"n": 2}]}}
    # The pending batch comes again under its old id, and that id acknowledges it.
    assert outcome(run_waiter(["--url", second.url, "--handle", handle])) == outcome(pending)
    after = run_waiter(["--url", second.url, "--handle", handle, "--ack", first.batch_id(1)])
    assert outcome(after) == (0, batch(second.batch_id(1), [{"n": 3}]), b"")
    assert second.admin("POST", "/admin/subscriptions", {}) == (201, {"handle": "sub_2"})
    # A server that stops leaves the state as one document, its journal folded in.
    assert second.stop() == 0

    saved = json.loads(state_file.read_text())
    assert saved["format"] == "quorvalin-devserver state"
    assert [s["handle"] for s in saved["subscriptions"]] == ["sub_1", "sub_2", handle]
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith("state")) == ["state.json"]


@pytest.mark.parametrize(
    "content, reason",
    [
        (b'{"format":"quorvalin-devserver state","version":1,"subscr', "not JSON: incomplete JSON"),
        (b'{"subscriptions":[]}', "not a quorvalin-devserver state file"),
        (b'{"format":"quorvalin-devserver state","version":1,"next_handle":1,"subscriptions":[{"handle":"s"}]}',
         'subscription "s": queue must be an array'),
    ],
    ids=["truncated", "foreign", "damaged-subscription"])
def test_a_corrupt_state_file_is_refused_and_left_alone(tmp_path, content, reason):
    state_file = tmp_path / "state.json"
    state_file.write_bytes(content)
    result = subprocess.run([DEVSERVER, "--port", "0", "--state", str(state_file)],
                            capture_output=True, timeout=HANG_LIMIT)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.decode() == (f"quorvalin-devserver: cannot use the state file {state_file}: {reason}"
                                      " (the file was left as it is)\n")
    assert state_file.read_bytes() == content
    assert [p.name for p in tmp_path.iterdir()] == ["state.json"]


def test_auto_create_makes_the_subscription_on_its_first_call(start_server):
    server = start_server("--auto-create")
    process = run_waiter(["--url", server.url, "--handle", "sub_new"], background=True)
    wait_until(lambda: server.admin("GET", "/admin/subscriptions/sub_new")[1].get("waiting"), process)
    server.publish("sub_new", ["first"])
    assert outcome(process) == (0, batch(server.batch_id(1), ["first"]), b"")


def test_reset_returns_the_server_to_empty(start_server, tmp_path):
    state_file = tmp_path / "state.json"
    server = start_server("--state", str(state_file))
    handle = server.create("sub_busy")
    server.create("sub_other")
    server.publish("sub_other", [1])
    process = hold(server, handle)
    server.admin("POST", "/admin/fail-next", {"status": 503})

    assert server.admin("POST", "/admin/reset") == (200, {"faults": [], "subscriptions": []})
    assert outcome(process)[0] == 5
    assert server.admin("GET", "/admin/subscriptions") == (200, {"subscriptions": []})
    assert server.admin("GET", "/admin/fail-next") == (200, {"faults": []})
    assert server.stop() == 0
    assert json.loads(state_file.read_text())["subscriptions"] == []


def test_a_fault_aimed_at_one_subscription_spares_the_others(start_server):
    server = start_server()
    for handle in ("sub_a", "sub_b"):
        server.create(handle)
        server.publish(handle, [handle])
    assert server.admin("POST", "/admin/fail-next", {"status": 503, "handle": "sub_b"}) == (
        200, {"faults": [{"delay_ms": 0, "disconnect": False, "status": 503, "handle": "sub_b"}]})

    assert run_waiter(["--url", server.url, "--handle", "sub_a"]).returncode == 0
    assert outcome(run_waiter(["--url", server.url, "--handle", "sub_b"])) == (
        7, b"", b'{"code":"transport_failed","message":"HTTP 503","status":"error"}\n')
    assert run_waiter(["--url", server.url, "--handle", "sub_b"]).returncode == 0


def test_a_fault_body_answers_request_id_2(start_server):
    server = start_server()
    handle = server.create("sub_body")
    body = {"jsonrpc": "2.0", "id": 2, "result": {"structuredContent": {"status": "odd"}}}
    server.admin("POST", "/admin/fail-next", {"body": json.dumps(body)})
    result = run_waiter(["--url", server.url, "--handle", handle])
    assert (result.returncode, json.loads(result.stderr)["code"]) == (1, "unexpected_status")
