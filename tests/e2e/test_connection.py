"""The connection through the whole program: addresses and names, refused
connections, credentials in the URL and the scrubbing of failure messages."""

import json
import signal
import socket
import subprocess
import time

import pytest

from harness import (BATCH_DOCUMENT, Hold, failure_document, json_reply, outcome, response, run_waiter, waiter_env,
                     with_replaced_files)


def ipv6_loopback_available():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.parametrize("host, listen_on, host_header", [
    ("127.0.0.1", "127.0.0.1", "127.0.0.1:{port}"),
    ("localhost", "127.0.0.1", "localhost:{port}"),
    pytest.param("[::1]", "::1", "[::1]:{port}",
                 marks=pytest.mark.skipif(not ipv6_loopback_available(), reason="no IPv6 loopback")),
])
def test_the_server_is_reached_by_address_or_name(raw_server, host, listen_on, host_header):
    server = raw_server([json_reply(response())], host=listen_on)
    result = run_waiter(["--handle", "h", "--url", f"http://{host}:{server.port}/mcp"])
    assert (result.returncode, result.stdout, result.stderr) == (0, BATCH_DOCUMENT, b"")
    assert f"\r\nhost: {host_header.format(port=server.port)}\r\n".encode() in server.requests[0]


def test_a_name_whose_first_address_refuses_is_reached_through_the_next(raw_server, tmp_path):
    # The name stands for ::1 and 127.0.0.1; IPv6 comes first and nothing
    # listens there on this port.
    hosts = tmp_path / "hosts"
    hosts.write_text("::1 two-addresses.test\n127.0.0.1 two-addresses.test\n")
    server = raw_server([json_reply(response())], host="127.0.0.1")
    result = run_waiter(["--handle", "h", "--url", f"http://two-addresses.test:{server.port}/mcp"],
                        prefix=with_replaced_files({"/etc/hosts": hosts}))
    assert (result.returncode, result.stdout, result.stderr) == (0, BATCH_DOCUMENT, b"")


def test_a_refused_connection(closed_port):
    result = run_waiter(["--handle", "h", "--url", f"http://127.0.0.1:{closed_port}/mcp"])
    assert (result.returncode, result.stdout) == (7, b"")
    assert result.stderr == failure_document("transport_failed", "TCP connection failed: Connection refused")


def test_credentials_in_the_url_are_never_sent(raw_server):
    server = raw_server([json_reply(response())])
    result = run_waiter(["--handle", "h", "--url", f"http://user:pa55@127.0.0.1:{server.port}/x?q=1"])
    assert result.returncode == 0
    request = server.requests[0]
    assert request.startswith(b"POST /x?q=1 HTTP/1.1\r\nhost: 127.0.0.1:%d\r\n" % server.port)
    assert b"user" not in request and b"pa55" not in request


def test_sensitive_parts_of_the_url_are_scrubbed_from_failures(closed_port):
    # The query value happens to be a word of the error text.
    result = run_waiter(["--handle", "h", "--url", f"http://127.0.0.1:{closed_port}/mcp?why=refused"])
    assert result.returncode == 7
    assert result.stderr == failure_document("transport_failed", "TCP connection failed: Connection [redacted]")


def test_the_ca_file_is_not_read_for_plain_http(raw_server, tmp_path):
    server = raw_server([json_reply(response())])
    result = run_waiter(["--handle", "h", "--url", server.url(), "--ca-file", str(tmp_path / "missing.pem")])
    assert (result.returncode, result.stdout) == (0, BATCH_DOCUMENT)


def test_an_unusable_ca_file_fails_https_before_any_lookup(tmp_path):
    missing = tmp_path / "missing.pem"
    result = run_waiter(["--handle", "h", "--url", "https://nonexistent.invalid/mcp", "--ca-file", str(missing)],
                        env=waiter_env(SSL_CERT_FILE=str(tmp_path / "none.pem"), SSL_CERT_DIR=str(tmp_path)))
    document = json.loads(result.stderr)
    assert (result.returncode, document["code"]) == (7, "transport_failed")
    assert document["message"].startswith(f"cannot read CA bundle {missing}: "), document


def test_the_held_connection_is_kept_alive(raw_server):
    # The kernel shows a keepalive timer on the program's end of the
    # connection (destination: the server's port) while the request is held.
    server = raw_server([Hold()])
    process = run_waiter(["--handle", "h", "--url", server.url()], background=True)
    try:
        # The options are set just after the connection is made, so a first
        # look may see the connection without them.
        sockets = ""
        for _ in range(100):
            sockets = subprocess.run(["ss", "-tnoH", "state", "established", f"( dport = :{server.port} )"],
                                     capture_output=True, text=True, check=True).stdout
            if "timer:(keepalive," in sockets:
                break
            time.sleep(0.1)
        assert "timer:(keepalive," in sockets, sockets
    finally:
        process.send_signal(signal.SIGINT)
        status = outcome(process)[0]
    assert status == 130
