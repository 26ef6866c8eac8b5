"""A bounded load on quorvalin-devserver over the loopback interface: about
a thousand held receive calls and a stream of publishes for a few rounds.
Every call gets exactly its own event, none twice, none lost, and the
server's memory stays flat from round to round. Nothing here is timed."""

import http.client
import json
import os
import resource
import selectors
import socket

import pytest

from harness import HANG_LIMIT, WINDOWS, waiter_env

CALLS = 1000
ROUNDS = 6


def resident_bytes(server):
    with open(f"/proc/{server.process.pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def call(port, handle, ack):
    arguments = {"handle": handle, "wait": True, **({"ack": ack} if ack else {})}
    body = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                       "params": {"name": "receive", "arguments": arguments}}).encode()
    connection = socket.create_connection(("127.0.0.1", port), timeout=HANG_LIMIT)
    connection.sendall(b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       b"Accept: application/json, text/event-stream\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    return connection


def answers(connections):
    """The batch each connection's answer carries, read as they come."""
    selector = selectors.DefaultSelector()
    received = {}
    for handle, connection in connections.items():
        connection.setblocking(False)
        selector.register(connection, selectors.EVENT_READ, (handle, bytearray()))
    while len(received) < len(connections):
        ready = selector.select(HANG_LIMIT)
        assert ready, f"{len(connections) - len(received)} calls never answered"
        for key, _ in ready:
            handle, data = key.data
            chunk = key.fileobj.recv(65536)
            if chunk:
                data += chunk
                continue
            selector.unregister(key.fileobj)
            key.fileobj.close()
            head, body = bytes(data).split(b"\r\n\r\n", 1)
            assert head.startswith(b"HTTP/1.1 200 "), head
            received[handle] = json.loads(body)["result"]["structuredContent"]
    return received


@pytest.mark.skipif(WINDOWS, reason="reads the server's memory from /proc")
def test_a_thousand_held_calls_get_every_event_once_and_memory_stays_flat(start_server):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 2 * CALLS + 200
    if hard != resource.RLIM_INFINITY and hard < wanted:
        pytest.skip(f"needs {wanted} descriptors, the limit is {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
    # AddressSanitizer would keep freed memory aside, which is not growth.
    asan_options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"]))
    server = start_server("--json", env=waiter_env(ASAN_OPTIONS=asan_options))
    port = int(server.base.rsplit(":", 1)[1])
    admin = http.client.HTTPConnection("127.0.0.1", port, timeout=HANG_LIMIT)

    def post(path, body):
        admin.request("POST", path, json.dumps(body))
        response = admin.getresponse()
        assert response.status in (200, 201), response.read()
        response.read()

    handles = [f"sub_{n}" for n in range(CALLS)]
    for handle in handles:
        post("/admin/subscriptions", {"handle": handle})
    acks = dict.fromkeys(handles)
    memory = []
    for round_number in range(ROUNDS):
        held = {handle: call(port, handle, acks[handle]) for handle in handles}
        for handle in handles:
            post("/admin/publish", {"handle": handle, "events": [{"for": handle, "round": round_number}]})
        for handle, batch in answers(held).items():
            assert batch["events"] == [{"for": handle, "round": round_number}]
            assert batch["batch_id"] != acks[handle]
            acks[handle] = batch["batch_id"]
        memory.append(resident_bytes(server))
    admin.close()
    # Flat: the later rounds hold no more than the first, give or take.
    assert max(memory[1:]) <= memory[0] * 1.5 + (16 << 20), memory
