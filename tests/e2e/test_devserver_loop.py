"""The whole consumer loop against quorvalin-devserver: held calls, batches and
their acknowledgement, every tool error, "superseded", the bearer token, both
reply forms and HTTPS."""

import json
import signal
import time

import pytest

from harness import SERVER_TOKEN, batch, document, hold, outcome, run_waiter, wait_until, waiter_env

def test_batches_come_again_until_acknowledged_then_the_next_one(server):
    handle = server.create("sub_orders")
    server.publish(handle, [{"type": "order", "n": 1}, {"n": 2, "note": "café 😀"}, [3, None, 1.5]])

    first = run_waiter(["--url", server.url, "--handle", handle, "--max-events", "2"])
    first_id = server.batch_id(1).encode()
    assert outcome(first) == (
        0,
        b'{"ack_after_handling":"' + first_id + b'","batch_id":"' + first_id +
        b'","events":[{"n":1,"type":"order"},{"n":2,"note":"caf\\u00e9 \\ud83d\\ude00"}],"status":"events"}\n',
        b"")
    # Not acknowledged: the same batch again, whatever the bounds now are.
    assert outcome(run_waiter(["--url", server.url, "--handle", handle, "--max-events", "1"])) == outcome(first)

    second = run_waiter(["--url", server.url, "--handle", handle, "--ack", server.batch_id(1)])
    assert outcome(second) == (0, batch(server.batch_id(2), [[3, None, 1.5]]), b"")
    state = server.state(handle)
    assert (state["batches_acknowledged"], state["pending_batch"]["batch_id"]) == (1, server.batch_id(2))


def test_a_call_is_held_until_events_arrive(server):
    handle = server.create("sub_held")
    process = hold(server, handle)
    time.sleep(1.5)  # long enough for keepalive comments on an event stream
    assert process.poll() is None
    server.publish(handle, ["late"])
    assert outcome(process) == (0, batch(server.batch_id(1), ["late"]), b"")


def test_acknowledging_the_last_batch_waits_for_the_next(server):
    handle = server.create("sub_loop")
    server.publish(handle, ["one"])
    assert run_waiter(["--url", server.url, "--handle", handle]).returncode == 0

    process = hold(server, handle, "--ack", server.batch_id(1))
    assert server.state(handle)["pending_batch"] is None
    server.publish(handle, ["two", "three"])
    assert outcome(process) == (0, batch(server.batch_id(2), ["two", "three"]), b"")


def test_a_second_waiter_supersedes_the_first(server):
    handle = server.create("sub_shared")
    first = hold(server, handle)
    second = run_waiter(["--url", server.url, "--handle", handle], background=True)
    assert outcome(first) == (3, b"", b'{"status":"superseded"}\n')

    # The newer waiter now holds the subscription and gets the next batch.
    wait_until(lambda: server.state(handle)["waiting"], second)
    server.publish(handle, [1])
    assert outcome(second) == (0, batch(server.batch_id(1), [1]), b"")


def test_deleting_the_subscription_releases_its_waiter(server):
    handle = server.create("sub_gone")
    process = hold(server, handle)
    assert server.admin("DELETE", f"/admin/subscriptions/{handle}")[0] == 200
    assert outcome(process) == (
        5, b"", b'{"code":"subscription_not_found","message":"no subscription with handle '
                b'\\"sub_gone\\"","status":"error"}\n')


def test_an_interrupted_waiter_leaves_the_subscription_usable(server):
    handle = server.create("sub_ctrl_c")
    process = hold(server, handle)
    process.send_signal(signal.SIGINT)
    assert outcome(process)[0] == 130
    wait_until(lambda: not server.state(handle)["waiting"])
    server.publish(handle, ["after"])
    assert outcome(run_waiter(["--url", server.url, "--handle", handle])) == (
        0, batch(server.batch_id(1), ["after"]), b"")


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
    result = run_waiter(["--url", server.url, *args])
    assert (result.returncode, result.stdout) == (status, b"")
    failure = json.loads(result.stderr)
    assert (failure["code"], failure["status"]) == (code, "error")
    assert result.stderr == document(failure)
    # A refused call changes nothing: the events are still there to be received.
    if events:
        assert run_waiter(["--url", server.url, "--handle", handle]).returncode == 0


def test_a_stale_acknowledgement_after_a_newer_batch(server):
    handle = server.create("sub_stale")
    server.publish(handle, ["a", "b"])
    run_waiter(["--url", server.url, "--handle", handle, "--max-events", "1"])
    run_waiter(["--url", server.url, "--handle", handle, "--max-events", "1", "--ack", server.batch_id(1)])
    result = run_waiter(["--url", server.url, "--handle", handle, "--ack", server.batch_id(1)])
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
    result = run_waiter(["--url", server.url, "--handle", handle])
    assert (result.returncode, result.stdout) == (status, b"")
    assert json.loads(result.stderr)["message"].startswith(message)
    # The fault is used up; the next call gets the batch.
    assert outcome(run_waiter(["--url", server.url, "--handle", handle])) == (
        0, batch(server.batch_id(1), ["kept"]), b"")


def test_invalid_bounds_are_refused_as_a_json_rpc_error(start_server):
    server = start_server()
    handle = server.create("sub_bounds")
    result = run_waiter(["--url", server.url, "--handle", handle, "--max-events", "0"])
    assert outcome(result) == (
        1, b"", b'{"code":"jsonrpc_error","details":{"code":-32602,"message":"Invalid params: '
                b'max_events must be a positive integer"},"message":"receive request failed",'
                b'"status":"error"}\n')


@pytest.mark.parametrize(
    "client_env, status",
    [
        ({}, 7),
        ({"QUORVALIN_TOKEN": "wrong"}, 7),
        ({"QUORVALIN_TOKEN": SERVER_TOKEN}, 0),
        ({"QUORVALIN_TOKEN": "Bearer " + SERVER_TOKEN}, 0),
        ({"QUORVALIN_TOKEN_ENV": "EVENTS_TOKEN", "EVENTS_TOKEN": SERVER_TOKEN}, 0),
    ],
    ids=["none", "wrong", "token", "bearer-prefixed", "named-variable"])
def test_the_server_token_is_required(start_server, client_env, status):
    server = start_server("--token-env", "DEVSERVER_TOKEN",
                          env=waiter_env(DEVSERVER_TOKEN=SERVER_TOKEN), token=SERVER_TOKEN)
    handle = server.create("sub_private")
    server.publish(handle, ["secret event"])
    result = run_waiter(["--url", server.url, "--handle", handle], env=waiter_env(**client_env))
    if status == 0:
        assert outcome(result) == (0, batch(server.batch_id(1), ["secret event"]), b"")
    else:
        assert outcome(result) == (
            7, b"", b'{"code":"transport_failed","message":"HTTP 401","status":"error"}\n')
    assert SERVER_TOKEN.encode() not in server.log_path.read_bytes()


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
@pytest.mark.parametrize("mode", [[], ["--json"]], ids=["event-stream", "json"])
def test_https_with_the_certificate_as_ca_file(start_server, certificate, host, mode):
    cert, key = certificate
    server = start_server("--tls-cert", str(cert), "--tls-key", str(key), *mode, ca_file=str(cert))
    handle = server.create("sub_tls")
    url = server.url.replace("127.0.0.1", host)
    assert url.startswith("https://")

    process = run_waiter(["--url", url, "--handle", handle, "--ca-file", str(cert)], background=True)
    wait_until(lambda: server.state(handle)["waiting"], process)
    server.publish(handle, ["over tls"])
    assert outcome(process) == (0, batch(server.batch_id(1), ["over tls"]), b"")


def test_https_without_trust_in_the_certificate_fails(start_server, certificate):
    cert, key = certificate
    server = start_server("--tls-cert", str(cert), "--tls-key", str(key), ca_file=str(cert))
    handle = server.create("sub_tls")
    server.publish(handle, ["never seen"])
    result = run_waiter(["--url", server.url, "--handle", handle])
    assert (result.returncode, result.stdout) == (7, b"")
    assert json.loads(result.stderr)["message"].startswith("TLS handshake failed: ")
    assert server.state(handle)["pending_batch"] is None
