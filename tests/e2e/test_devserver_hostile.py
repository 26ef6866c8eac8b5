"""Hostile clients of quorvalin-devserver: requests that break HTTP, heads,
trailers and bodies that never end, connections that never speak or never
read, more connections than the process has descriptors, and a standard
error that nobody reads. The server answers each with its own refusal or
closes the connection, goes on serving everyone else, and holds no more
memory than its bounds."""

import json
import os
import re
import signal
import socket
import subprocess
import threading
import time

import pytest

from harness import DEVSERVER, HANG_LIMIT, WINDOWS, waiter_env

MIB = 1 << 20
# Longer than any bound the server sets on the cases below.
PATIENCE = 15


def address(server):
    host, port = server.base.split("://")[1].rsplit(":", 1)
    return host, int(port)


def connect(server, receive_buffer=None):
    connection = socket.socket()
    if receive_buffer:
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    connection.settimeout(PATIENCE)
    connection.connect(address(server))
    return connection


def read_to_end(connection):
    """Everything the server sends until it closes; None if it reset the
    connection before sending anything."""
    data = b""
    try:
        while chunk := connection.recv(65536):
            data += chunk
    except ConnectionResetError:
        return data or None
    return data


def exchange(server, request):
    """Sends `request` (while reading, so that a server that stops reading
    early is seen) and returns every byte of the answer."""
    with connect(server) as connection:
        def send():
            try:
                connection.sendall(request)
            except OSError:
                pass  # the server stopped reading: what it answered tells why
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        answer = read_to_end(connection)
        sender.join(HANG_LIMIT)
        return answer


def statuses(answer):
    return [int(status) for status in re.findall(rb"^HTTP/1\.1 (\d{3}) ", answer or b"", re.M)]


def chunked_post(path, body, trailer=b""):
    return (b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n" + b"%x\r\n" % len(body) + body + b"\r\n0\r\n" + trailer + b"\r\n")


def request(method, path, body=b"", headers=()):
    head = [f"{method} {path} HTTP/1.1", "Host: 127.0.0.1", "Connection: close", *headers]
    if body:
        head.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


PUBLISH = json.dumps({"handle": "sub_h", "events": [{"n": 1}]}).encode()

# (request, the statuses of every answer on the connection; None: the
# connection may be reset without an answer, after the server stopped reading)
HOSTILE_REQUESTS = {
    "a trailer field beyond 64 KiB": (
        chunked_post(b"/admin/publish", PUBLISH, b"X-Big: " + b"a" * 70_000 + b"\r\n"), [431]),
    "an endless trailer of small fields": (
        chunked_post(b"/admin/publish", PUBLISH, b"X-Small: 1\r\n" * 200_000), [431]),
    "a chunk header that never ends": (
        b"POST /admin/publish HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
        b"x" * 2 * MIB, [431]),
    "an unknown transfer coding": (
        request("POST", "/admin/publish", headers=["Transfer-Encoding: xchunked"]) +
        b"%x\r\n" % len(PUBLISH) + PUBLISH + b"\r\n0\r\n\r\n", [501]),
    "chunked before another coding": (
        request("POST", "/admin/publish", headers=["Transfer-Encoding: chunked, identity"]) +
        b"%x\r\n" % len(PUBLISH) + PUBLISH + b"\r\n0\r\n\r\n", [501]),
    "a body beyond 8 MiB": (
        request("POST", "/admin/publish", headers=[f"Content-Length: {8 * MIB + 1}"]), [413]),
    "a foreign Host without a token": (
        request("GET", "/admin/subscriptions", headers=["Host: rebound.evil.example"])
        .replace(b"Host: 127.0.0.1\r\n", b"", 1), [403]),
    "a number beyond the double range": (
        request("POST", "/admin/publish", json.dumps({"handle": "sub_h", "events": [1]})
                .replace("[1]", "[1e400]").encode()), [400]),
}


@pytest.mark.parametrize("case", HOSTILE_REQUESTS)
def test_a_hostile_request_is_refused_and_the_server_goes_on(start_server, case):
    server = start_server()
    server.create("sub_h")
    data, expected = HOSTILE_REQUESTS[case]
    answer = exchange(server, data)
    if answer is not None or len(data) < MIB:
        assert statuses(answer) == expected, answer[:300]
    # Nothing of the request reached the subscription, and the server still serves.
    assert server.state("sub_h")["queued_events"] == 0
    server.publish("sub_h", [{"n": 2}])
    assert server.state("sub_h")["queued_events"] == 1


def test_head_answers_have_no_body(start_server):
    server = start_server()
    both = (request("HEAD", "/admin/subscriptions").replace(b"Connection: close\r\n", b"") +
            request("GET", "/admin/subscriptions"))
    answer = exchange(server, both)
    head, rest = answer.split(b"\r\n\r\n", 1)
    # The next bytes are the second answer, not a body of the first.
    assert re.search(rb"^Content-Length: [1-9]", head, re.M | re.I)
    assert rest.startswith(b"HTTP/1.1 ")
    assert statuses(answer) == [statuses(head)[0], 200]


def test_a_request_sent_behind_a_held_call_closes_the_connection(start_server):
    server = start_server("--json")
    server.create("sub_p")
    call = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                       "params": {"name": "receive", "arguments": {"handle": "sub_p", "wait": True}}}).encode()
    held = request("POST", "/mcp", call, ["Content-Type: application/json",
                                          "Accept: application/json, text/event-stream"])
    with connect(server) as connection:
        connection.sendall(held.replace(b"Connection: close\r\n", b""))
        deadline = time.monotonic() + HANG_LIMIT
        while not server.state("sub_p")["waiting"]:
            assert time.monotonic() < deadline
            time.sleep(0.02)
        connection.sendall(request("GET", "/admin/subscriptions"))
        assert read_to_end(connection) in (b"", None)
    assert not server.state("sub_p")["waiting"]
    assert server.stop() == 0
    assert "POST /mcp - " in server.log_path.read_text()
    assert "closed: more was sent behind the held call" in server.log_path.read_text()


def test_silent_and_idle_connections_time_out_but_held_calls_do_not(start_server):
    server = start_server("--json", "--head-timeout", "1", "--idle-timeout", "2")
    server.create("sub_t")
    call = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                       "params": {"name": "receive", "arguments": {"handle": "sub_t", "wait": True}}}).encode()
    with connect(server) as silent, connect(server) as unfinished, connect(server) as idle, \
            connect(server) as held:
        unfinished.sendall(b"POST /admin/publish HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        idle.sendall(request("GET", "/admin/subscriptions").replace(b"Connection: close\r\n", b""))
        assert statuses(idle.recv(65536)) == [200]
        held.sendall(request("POST", "/mcp", call, ["Content-Type: application/json",
                                                     "Accept: application/json, text/event-stream"]))
        started = time.monotonic()
        for connection in (silent, unfinished, idle):
            assert read_to_end(connection) == b""
        time.sleep(max(0.0, started + 3 - time.monotonic()))
        assert server.state("sub_t")["waiting"]
        server.publish("sub_t", ["late"])
        assert statuses(read_to_end(held)) == [200]


def test_many_bodies_held_one_byte_short_are_bounded_together(start_server):
    server = start_server()
    server.create("sub_b")
    body = json.dumps({"handle": "sub_b", "events": ["x" * (8 * MIB - 64)]}).encode()
    connections = [connect(server) for _ in range(12)]
    try:
        refused = 0
        for connection in connections:
            try:
                connection.sendall(request("POST", "/admin/publish", body)[:-1])
            except OSError:
                refused += 1  # refused while it was sending
                continue
            connection.settimeout(1)
            try:
                answer = connection.recv(65536)
                refused += answer == b"" or statuses(answer) == [503]
            except TimeoutError:
                pass  # held, one byte short
            except ConnectionResetError:
                refused += 1
        # 64 MiB in all: no more than eight such bodies are held at once.
        assert refused >= 4
    finally:
        for connection in connections:
            connection.close()
    server.publish("sub_b", [1])


def test_unread_answers_are_bounded_together(start_server):
    server = start_server()
    server.create("sub_big")
    server.publish("sub_big", ["x" * (7 * MIB)])
    call = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                       "params": {"name": "receive", "arguments": {
                           "handle": "sub_big", "max_bytes": 8 * MIB, "wait": False}}}).encode()
    exchange(server, request("POST", "/mcp", call, ["Content-Type: application/json",
                                                    "Accept: application/json, text/event-stream"]))
    assert server.state("sub_big")["pending_batch"]
    # Clients that ask for the pending batch and never read its answer.
    readers = [connect(server, receive_buffer=4096) for _ in range(16)]
    try:
        for connection in readers:
            connection.sendall(request("GET", "/admin/subscriptions/sub_big"))
        time.sleep(1)
        heads = []
        for connection in readers:
            connection.settimeout(PATIENCE)
            heads.append(connection.recv(4096))
        assert sum(statuses(head) == [503] for head in heads) >= 4
    finally:
        for connection in readers:
            connection.close()
    assert server.state("sub_big")["pending_batch"]


def start_plain(args=(), stderr=subprocess.PIPE, preexec_fn=None):
    """A server whose standard error the test holds itself; returns it and its address."""
    process = subprocess.Popen([DEVSERVER, "--port", "0", *args], stdout=subprocess.PIPE, stderr=stderr,
                               env=waiter_env(), preexec_fn=preexec_fn)
    first_line = process.stdout.readline().decode()
    assert first_line.startswith("listening on "), first_line
    host, port = first_line.removeprefix("listening on ").strip().rsplit(":", 1)
    return process, (host, int(port))


def get(address, path="/admin/subscriptions"):
    """Status of one GET on a fresh connection."""
    with socket.create_connection(address, timeout=PATIENCE) as connection:
        connection.sendall(request("GET", path))
        return statuses(read_to_end(connection))


def stop(process):
    """Stops the server; its exit status and what it wrote on a standard error piped to the test."""
    process.send_signal(signal.SIGINT if WINDOWS else signal.SIGTERM)
    _, log = process.communicate(timeout=HANG_LIMIT)
    return process.returncode, (log or b"").decode()


def read_answer(connection):
    """One length-delimited answer on a kept-alive connection."""
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += connection.recv(65536)
    head, body = answer.split(b"\r\n\r\n", 1)
    length = int(re.search(rb"^Content-Length: (\d+)", head, re.M | re.I).group(1))
    while len(body) < length:
        body += connection.recv(65536)
    return head


def test_an_unread_standard_error_never_stops_the_server():
    process, where = start_plain()  # stderr is a pipe that nobody reads
    try:
        with socket.create_connection(where, timeout=PATIENCE) as connection:
            for _ in range(3000):
                connection.sendall(request("GET", "/admin/subscriptions").replace(b"Connection: close\r\n", b""))
                assert statuses(read_answer(connection)) == [200]
    finally:
        status, log = stop(process)
    assert status == 0
    assert re.search(r"^quorvalin-devserver: \d+ log lines dropped", log, re.M)


def test_a_reader_of_standard_error_that_leaves_turns_the_log_off():
    process, where = start_plain()
    process.stderr.close()  # as `2>&1 | head -1` does once it has its line
    try:
        for _ in range(3):
            assert get(where) == [200]
    finally:
        assert stop(process)[0] == 0


@pytest.mark.skipif(WINDOWS, reason="descriptor limits are POSIX")
# UndefinedBehaviorSanitizer checks a pointer through a pipe, which it cannot open then.
@pytest.mark.skipif("QW_SANITIZED" in os.environ, reason="the sanitizers need descriptors of their own")
def test_running_out_of_descriptors_pauses_accepting(tmp_path):
    import resource

    log_path = tmp_path / "devserver.log"
    with open(log_path, "wb") as log:
        process, where = start_plain(stderr=log, preexec_fn=lambda: resource.setrlimit(
            resource.RLIMIT_NOFILE, (32, 32)))
    connections = []
    try:
        for _ in range(48):
            connections.append(socket.create_connection(where, timeout=PATIENCE))
        time.sleep(2)
        accept_lines = log_path.read_text().count("accept failed")
        assert 1 <= accept_lines <= 6
        for connection in connections:
            connection.close()
        connections.clear()
        assert get(where) == [200]
    finally:
        for connection in connections:
            connection.close()
        assert stop(process)[0] == 0


def test_listening_beyond_loopback_without_a_token_warns_and_checks_the_host(start_server):
    server = start_server("--listen", "0.0.0.0")
    port = address(server)[1]
    # Reached by an address of its own, a request naming that address as its host is refused.
    with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as connection:
        connection.sendall(request("GET", "/admin/subscriptions").replace(b"127.0.0.1", b"0.0.0.0:%d" % port, 1))
        assert statuses(read_to_end(connection)) == [403]
    assert server.stop() == 0
    assert "warning: listening beyond the loopback interface without --token-env" in server.log_path.read_text()
