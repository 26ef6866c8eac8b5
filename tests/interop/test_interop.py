"""The program against MCP servers built on third-party frameworks: one table
of (framework, mode) x scenario, each checked byte for byte against the
program's document and exit status. Every server offers the same `receive`
tool (receive.mjs) over stateless Streamable HTTP."""

import time
from dataclasses import dataclass, field

import pytest

from harness import failure_document, outcome, run_waiter, waiter_env


@dataclass
class Server:
    framework: str
    script: str
    mode: str
    # What it offers: "receive" (the tool), "auth" (a bearer token checked
    # by the framework's own middleware), "notifications" (a notification
    # and keep-alive comments before the result), "refuses" (the stock
    # framework refusing the protocol version).
    features: set
    args: list = field(default_factory=list)


SERVERS = [
    Server("sdk2", "sdk2.mjs", "json", {"receive", "auth", "notifications"}),
    Server("sdk2", "sdk2.mjs", "sse", {"receive", "auth", "notifications"}),
    Server("tmcp", "tmcp.mjs", "sse", {"receive"}),
    Server("sdk1", "sdk1.mjs", "json", {"receive", "auth", "notifications"}),
    Server("sdk1", "sdk1.mjs", "sse", {"receive", "auth", "notifications"}),
    Server("sdk1", "sdk1.mjs", "sse-resumable", {"receive", "auth", "notifications"}),
    Server("sdk1-stock", "sdk1.mjs", "json", {"refuses"}, ["--stock"]),
    Server("sdk1-stock", "sdk1.mjs", "sse", {"refuses"}, ["--stock"]),
]

FIRST_EVENTS = [{"n": 1}, {"text": "caf\u00e9"}]
SECOND_EVENTS = [{"n": 2}]
FIRST_BATCH = (b'{"ack_after_handling":"bat_1","batch_id":"bat_1",'
               b'"events":[{"n":1},{"text":"caf\\u00e9"}],"status":"events"}\n')
SECOND_BATCH = b'{"ack_after_handling":"bat_2","batch_id":"bat_2","events":[{"n":2}],"status":"events"}\n'
TOKEN = "interop-token"


def waiter(server, *args, handle="sub_1", token=None, background=False):
    env = waiter_env(QUORVALIN_TOKEN=token) if token is not None else waiter_env()
    return run_waiter(["--url", server.url, "--handle", handle, *args], env=env, background=background)


def batch(server):
    server.publish("sub_1", FIRST_EVENTS)
    assert outcome(waiter(server)) == (0, FIRST_BATCH, b"")


def held_call(server):
    """The call waits until events are published, a second later."""
    process = waiter(server, background=True)
    server.expect("held sub_1")
    time.sleep(1)
    server.publish("sub_1", FIRST_EVENTS)
    assert outcome(process) == (0, FIRST_BATCH, b"")


def ack_and_stale_ack(server):
    server.publish("sub_1", FIRST_EVENTS)
    assert outcome(waiter(server)) == (0, FIRST_BATCH, b"")
    server.publish("sub_1", SECOND_EVENTS)
    assert outcome(waiter(server, "--ack", "bat_1")) == (0, SECOND_BATCH, b"")
    stale = b'{"code":"batch_no_longer_pending","message":"bat_1 is not the pending batch of sub_1","status":"error"}\n'
    assert outcome(waiter(server, "--ack", "bat_1")) == (4, b"", stale)


def unknown_handle(server):
    gone = b'{"code":"subscription_not_found","message":"no subscription sub_9","status":"error"}\n'
    assert outcome(waiter(server, handle="sub_9")) == (5, b"", gone)


def superseded(server):
    first = waiter(server, background=True)
    server.expect("held sub_1")
    second = waiter(server, background=True)
    assert outcome(first) == (3, b"", b'{"status":"superseded"}\n')
    server.expect("held sub_1")
    server.publish("sub_1", FIRST_EVENTS)
    assert outcome(second) == (0, FIRST_BATCH, b"")


def right_token(server):
    server.publish("sub_1", FIRST_EVENTS)
    assert outcome(waiter(server, token=TOKEN)) == (0, FIRST_BATCH, b"")


def wrong_token(server):
    unauthorized = failure_document("transport_failed", "HTTP 401")
    assert outcome(waiter(server, token="not-" + TOKEN)) == (7, b"", unauthorized)


def no_token(server):
    assert outcome(waiter(server)) == (7, b"", failure_document("transport_failed", "HTTP 401"))


def refused_version(server):
    assert outcome(waiter(server)) == (7, b"", failure_document("transport_failed", "HTTP 400"))


@dataclass
class Scenario:
    name: str
    needs: str
    check: object
    server_args: list = field(default_factory=list)


SCENARIOS = [
    Scenario("batch", "receive", batch),
    Scenario("held-call", "receive", held_call),
    Scenario("ack-and-stale-ack", "receive", ack_and_stale_ack),
    Scenario("unknown-handle", "receive", unknown_handle),
    Scenario("superseded", "receive", superseded),
    Scenario("notification-and-keep-alives", "notifications", held_call, ["--chatty"]),
    Scenario("right-token", "auth", right_token, ["--token", TOKEN]),
    Scenario("wrong-token", "auth", wrong_token, ["--token", TOKEN]),
    Scenario("no-token", "auth", no_token, ["--token", TOKEN]),
    Scenario("refused-version", "refuses", refused_version),
]

CASES = [pytest.param(server, scenario, id=f"{server.framework}-{server.mode}-{scenario.name}")
         for server in SERVERS for scenario in SCENARIOS if scenario.needs in server.features]


@pytest.mark.parametrize("server,scenario", CASES)
def test_interop(framework_server, server, scenario):
    running = framework_server(server.script, ["--mode", server.mode, *server.args, *scenario.server_args])
    scenario.check(running)
