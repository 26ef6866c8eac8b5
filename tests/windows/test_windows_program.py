"""What only Windows can express, against the Windows program under Wine:
arguments and environment values that are not valid UTF-16 (started by a
launcher through CreateProcessW), and trust in a server through the system
"ROOT" store alone. The console Ctrl+C handler is exercised by the end-to-end
tests: Wine delivers SIGINT to a Windows program as CTRL_C_EVENT."""

import json
import os
import socket
import ssl
import subprocess
import threading

import pytest

RUN = os.environ["QW_WINE_RUN"]
WAIT = os.environ["QW_WAIT_EXE"]
LAUNCH = os.environ["QW_LAUNCH_EXE"]
ROOT_STORE = os.environ["QW_ROOT_STORE_EXE"]
HANG_LIMIT = 60

USAGE = (
    "usage: quorvalin-wait [-h] --handle HANDLE [--ack ACK] [--max-events MAX_EVENTS] "
    "[--max-bytes MAX_BYTES] [--url URL] [--ca-file CA_FILE] [--config CONFIG] "
    "[--token-env TOKEN_ENV]"
)
BATCH = b'{"ack_after_handling":"bat_1","batch_id":"bat_1","events":[{"n":1}],"status":"events"}\n'


def windows_path(path):
    """The path a Windows program sees for a host path (Wine's drive Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def clean_env():
    return {k: v for k, v in os.environ.items()
            if not k.startswith("QUORVALIN_") and k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}


def launch(args, env=(), without=()):
    """The launcher's command: `args` and the values of `env` may hold \\uXXXX
    escapes; the program gets no handle for the streams named in `without`."""
    command = [RUN, LAUNCH]
    for name, value in env:
        command += ["--env", f"{name}={value}"]
    for stream in without:
        command += ["--without", stream]
    return [*command, "--", windows_path(WAIT), *args]


def failure(code, message):
    return json.dumps({"code": code, "message": message, "status": "error"},
                      sort_keys=True, separators=(",", ":")).encode() + b"\n"


@pytest.mark.parametrize("args", [
    ["--handle", "sub_\\uD800"],
    ["--handle=\\uDFFFsub"],
    ["-h", "\\uDC00"],  # even with help asked for
], ids=["lone-high", "lone-low-in-option", "with-help"])
def test_an_argument_that_is_not_valid_unicode_is_a_usage_error(args):
    result = subprocess.run(launch(args), capture_output=True, env=clean_env(), timeout=HANG_LIMIT)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.decode() == f"{USAGE}\nquorvalin-wait: error: arguments must be valid Unicode\n"


@pytest.mark.parametrize("name, args", [
    ("QUORVALIN_HANDLE", ["--url", "http://127.0.0.1:9/mcp"]),
    ("QUORVALIN_URL", ["--handle", "sub_1"]),
    ("SSL_CERT_FILE", ["--handle", "sub_1", "--url", "https://127.0.0.1:9/mcp"]),
])
def test_an_environment_value_that_is_not_valid_unicode_fails_the_run(name, args):
    result = subprocess.run(launch(args, env=[(name, "a\\uD800b")]), capture_output=True,
                            env=clean_env(), timeout=HANG_LIMIT)
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr == failure("config_failed", f"{name} is not valid Unicode")


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            break
        data += piece
    return data


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, timeout=HANG_LIMIT)


@pytest.fixture
def root_in_system_store(tmp_path):
    """A test root in the Wine prefix's "ROOT" store while the test runs, and
    a server certificate for localhost that it issued."""
    (tmp_path / "server.ext").write_text(
        "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
        "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-keyout", tmp_path / "root.key", "-out", tmp_path / "root.pem", "-subj", "/CN=quorvalin store root",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", tmp_path / "server.key", "-out", tmp_path / "server.csr", "-subj", "/CN=localhost")
    openssl("x509", "-req", "-in", tmp_path / "server.csr", "-CA", tmp_path / "root.pem",
            "-CAkey", tmp_path / "root.key", "-CAcreateserial", "-days", "2",
            "-extfile", tmp_path / "server.ext", "-out", tmp_path / "server.pem")
    openssl("x509", "-in", tmp_path / "root.pem", "-outform", "DER", "-out", tmp_path / "root.der")
    store = lambda action: subprocess.run(
        [RUN, ROOT_STORE, action, windows_path(tmp_path / "root.der")], capture_output=True, timeout=HANG_LIMIT)
    added = store("add")
    assert added.returncode == 0, added.stderr
    yield tmp_path
    assert store("remove").returncode == 0


def serve_once(context, reply):
    """A server on the loopback interface that answers one request, over TLS
    with `context`, over plain TCP when it is None."""
    listener = socket.create_server(("127.0.0.1", 0))

    def answer():
        with listener:
            connection, _ = listener.accept()
            try:
                if context is None:
                    with connection:
                        read_request(connection)
                        connection.sendall(reply)
                    return
                with context.wrap_socket(connection, server_side=True) as tls:
                    read_request(tls)
                    tls.sendall(reply)
            except (OSError, ssl.SSLError):
                pass

    threading.Thread(target=answer, daemon=True).start()
    return listener.getsockname()[1]


def test_a_root_in_the_system_store_is_trusted(root_in_system_store):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(root_in_system_store / "server.pem", root_in_system_store / "server.key")
    body = json.dumps({"jsonrpc": "2.0", "id": 2, "result": {"structuredContent": {
        "status": "events", "events": [{"n": 1}], "batch_id": "bat_1", "ack_after_handling": "bat_1"}}}).encode()
    port = serve_once(context, b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(body) + body)
    # Nothing but the system stores: no CA file and an empty default bundle location.
    result = subprocess.run([RUN, WAIT, "--handle", "sub_1", "--url", f"https://localhost:{port}/mcp"],
                            capture_output=True, env=clean_env(), timeout=HANG_LIMIT)
    assert (result.returncode, result.stdout, result.stderr) == (0, BATCH, b"")


BATCH_REPLY = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(
    body := json.dumps({"jsonrpc": "2.0", "id": 2, "result": {"structuredContent": {
        "status": "events", "events": [{"n": 1}], "batch_id": "bat_1", "ack_after_handling": "bat_1"}}}).encode())
    + body)
UNAVAILABLE_REPLY = b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"


# A parent may start the program without a standard handle: what would go
# there is lost and the exit status stays that of the run.
@pytest.mark.parametrize("without, reply, status", [
    (["out"], BATCH_REPLY, 0),
    (["in", "out", "err"], BATCH_REPLY, 0),
    (["err"], UNAVAILABLE_REPLY, 7),
    (["in", "out", "err"], UNAVAILABLE_REPLY, 7),
], ids=["batch-without-stdout", "batch-without-any", "failure-without-stderr", "failure-without-any"])
def test_a_missing_standard_handle_loses_its_text_and_keeps_the_status(without, reply, status):
    port = serve_once(None, reply)
    result = subprocess.run(launch(["--handle", "sub_1", "--url", f"http://127.0.0.1:{port}/mcp"], without=without),
                            capture_output=True, env=clean_env(), timeout=HANG_LIMIT)
    assert (result.returncode, result.stdout, result.stderr) == (status, b"", b"")
