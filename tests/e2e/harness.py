"""What the end-to-end tests share: running the built program with a clean
environment, the replies a server gives, and scripted raw-byte servers on the
loopback interface that record each request exactly as it arrived and answer
with exactly the bytes a test gives them. The pytest fixtures built on them
are in conftest.py."""

import json
import os
import socket
import struct
import subprocess
import threading
import time
from dataclasses import dataclass, field

import pytest

WAIT = os.environ.get("QW_WAIT_BINARY", "build/release/quorvalin-wait")
# The programs under test are the Windows ones, run under Wine.
WINDOWS = os.environ.get("QW_TARGET_OS") == "Windows"

# A safety net against a hung run, never a measure of speed.
HANG_LIMIT = 60


def waiter_env(**extra):
    """The test process's environment without anything that configures the
    program (settings and trust locations), plus `extra`."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("QUORVALIN_") and k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
    env.update(extra)
    return env


def run_waiter(args, env=None, timeout=HANG_LIMIT, prefix=()):
    return subprocess.run([*prefix, WAIT, *args], capture_output=True,
                          env=env if env is not None else waiter_env(), timeout=timeout)


def with_replaced_files(replacements):
    """A command prefix that runs the program in a mount namespace of its own
    where each existing target file shows the content of its replacement."""
    mounts = [f'mount --bind "{source}" "{target}"' for target, source in replacements.items()
              if os.path.isfile(target)]
    prefix = ["unshare", "--map-root-user", "--mount", "sh", "-c", " && ".join([*mounts, 'exec "$0" "$@"'])]
    probe = subprocess.run([*prefix, "true"], capture_output=True, timeout=HANG_LIMIT)
    if probe.returncode != 0:
        pytest.skip(f"cannot replace files for one run: {probe.stderr.decode().strip()}")
    return prefix


def self_signed_certificate(directory, subject_alt_name, common_name="localhost"):
    """A self-signed server certificate and its key, as files in `directory`."""
    cert, key = directory / "cert.pem", directory / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", str(key), "-out", str(cert), "-subj", f"/CN={common_name}",
         "-addext", f"subjectAltName={subject_alt_name}",
         "-addext", "basicConstraints=critical,CA:FALSE",
         "-addext", "extendedKeyUsage=serverAuth"],
        check=True, capture_output=True, timeout=HANG_LIMIT)
    return cert, key


def failure_document(code, message):
    """A failure document as the program writes it on standard error."""
    return json.dumps({"code": code, "message": message, "status": "error"}, sort_keys=True,
                      separators=(",", ":")).encode() + b"\n"


# --- Replies -----------------------------------------------------------------

BATCH_PAYLOAD = {"status": "events", "events": [{"n": 1}], "batch_id": "bat_1", "ack_after_handling": "bat_1"}
# What the program prints for a response carrying BATCH_PAYLOAD.
BATCH_DOCUMENT = b'{"ack_after_handling":"bat_1","batch_id":"bat_1","events":[{"n":1}],"status":"events"}\n'


def response(payload=None, id=2):
    """A JSON-RPC response to the receive call, as compact JSON bytes."""
    message = {"jsonrpc": "2.0", "id": id, "result": {"structuredContent": payload or BATCH_PAYLOAD}}
    return json.dumps(message, separators=(",", ":")).encode()


def reply_head(status="200 OK", headers=()):
    lines = [f"HTTP/1.1 {status}".encode()] + [h.encode() if isinstance(h, str) else h for h in headers]
    return b"\r\n".join(lines) + b"\r\n\r\n"


def json_reply(body, status="200 OK", content_type="application/json", extra_headers=()):
    """A length-delimited reply."""
    headers = [f"Content-Type: {content_type}"] if content_type is not None else []
    headers += [*extra_headers, f"Content-Length: {len(body)}"]
    return reply_head(status, headers) + body


def chunk(data):
    return b"%x\r\n" % len(data) + data + b"\r\n"


LAST_CHUNK = b"0\r\n\r\n"


def sse_head(chunked=False, content_type="text/event-stream"):
    headers = [f"Content-Type: {content_type}", "Cache-Control: no-cache"]
    if chunked:
        headers.append("Transfer-Encoding: chunked")
    return reply_head("200 OK", headers)


def event(message):
    """One event carrying `message` (bytes, or a value written as JSON)."""
    data = message if isinstance(message, bytes) else json.dumps(message, separators=(",", ":")).encode()
    return b"data: " + data + b"\n\n"


# --- Scripted servers ----------------------------------------------------------

@dataclass
class Hold:
    """Keeps the connection open, silent, until the client goes away."""


@dataclass
class Stream:
    """Sends `data` again and again until the client goes away."""
    data: bytes = b": ping\n"


@dataclass
class Drip:
    """Sends `data` one byte per send, with the sender's coalescing off."""
    data: bytes


@dataclass
class Receive:
    """Reads once what the client has sent (a TLS hello, say)."""


@dataclass
class Reset:
    """Drops the connection with a reset, leaving no state behind on the port."""


@dataclass
class RawServer:
    """Serves one connection after another on a loopback address. For each it
    reads the request (head and Content-Length body) unless `read_request` is
    false, then plays `script`: bytes are sent as they are, one send each;
    Hold, Stream, Drip, Receive and Reset are as above; after the last step the
    connection is closed.
    """
    script: list
    host: str = "127.0.0.1"
    read_request: bool = True
    requests: list = field(default_factory=list)
    # Set once the client has closed a connection the script kept open.
    client_left: threading.Event = field(default_factory=threading.Event)

    def __post_init__(self):
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.bind((self.host, 0))
        self._listener.listen()
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def url(self, path="/mcp"):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{host}:{self.port}{path}"

    def close(self):
        # Shut down first: a close alone leaves the accept that is waiting,
        # and so the port, in place.
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()

    def _serve(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with connection:
                try:
                    if self.read_request:
                        self.requests.append(_read_request(connection))
                    self._play(connection)
                except OSError:
                    pass

    def _play(self, connection):
        for step in self.script:
            if isinstance(step, Hold):
                try:
                    while connection.recv(65536):
                        pass
                except OSError:
                    pass
                self.client_left.set()
            elif isinstance(step, Stream):
                try:
                    while True:
                        connection.sendall(step.data)
                except OSError:
                    self.client_left.set()
                    return
            elif isinstance(step, Drip):
                connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                for byte in step.data:
                    connection.sendall(bytes([byte]))
                    time.sleep(0.0005)
            elif isinstance(step, Receive):
                connection.recv(65536)
            elif isinstance(step, Reset):
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            else:
                connection.sendall(step)


def _read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return data
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        piece = connection.recv(65536)
        if not piece:
            break
        body += piece
    return head + b"\r\n\r\n" + body
