"""What the end-to-end tests share: running the built program with a clean
environment and taking its outcome, the documents it writes, the development
server and a client of its admin interface, the replies a server gives, and
scripted raw-byte servers on the loopback interface that record each request
exactly as it arrived and answer with exactly the bytes a test gives them. The
pytest fixtures built on them are in conftest.py."""

import json
import os
import re
import signal
import socket
import ssl
import struct
import subprocess
import threading
import time
import urllib.error
import urllib.request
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


def run_waiter(args, env=None, prefix=(), closed="", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
               background=False):
    """Runs the program with `args` to its end and returns the finished run,
    or with `background` returns it started (`outcome` waits for it).

    env: the whole environment, waiter_env() unless given;
    prefix: a command the program runs under (prlimit, a namespace of its own);
    closed: the standard streams it starts without, as shell redirections ("0<&- 1>&-");
    stdout, stderr: where those go, captured unless given.
    """
    command = [*prefix, WAIT, *args]
    if closed:
        command = ["sh", "-c", f'exec {closed}; exec "$0" "$@"', *command]
    options = dict(stdout=stdout, stderr=stderr, env=env if env is not None else waiter_env())
    if background:
        return subprocess.Popen(command, **options)
    return subprocess.run(command, timeout=HANG_LIMIT, **options)


def outcome(run):
    """(exit status, stdout, stderr) of a run; one started in the background
    is waited for first."""
    if isinstance(run, subprocess.Popen):
        stdout, stderr = run.communicate(timeout=HANG_LIMIT)
        return run.returncode, stdout, stderr
    return run.returncode, run.stdout, run.stderr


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


# --- Documents and the development server ---------------------------------

DEVSERVER = os.environ.get("QW_DEVSERVER_BINARY", "build/release/quorvalin-devserver")


def document(value):
    """A document as the program writes it: compact, keys sorted, ASCII."""
    return (json.dumps(value, sort_keys=True, separators=(",", ":")) + "\n").encode()


def failure_document(code, message):
    """A failure document as the program writes it on standard error."""
    return document({"code": code, "message": message, "status": "error"})


class DevServer:
    """A running quorvalin-devserver and a client of its admin interface."""

    def __init__(self, log_path, args=(), env=None, ca_file=None, token=None):
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(
                [DEVSERVER, "--port", "0", *args],
                stdout=subprocess.PIPE, stderr=log, env=env or waiter_env())
        first_line = self.process.stdout.readline().decode()
        if not first_line.startswith("listening on "):
            self.process.wait(timeout=HANG_LIMIT)
            pytest.fail(f"the server did not start: {log_path.read_text()}")
        # The server logs its batch ids' epoch before it reports that it listens.
        self.batch_prefix = re.search(r"batch ids (bat_[0-9a-f]{16}_)N", log_path.read_text()).group(1)
        address = first_line.removeprefix("listening on ").strip()
        self.base = f"{'https' if ca_file else 'http'}://{address}"
        self.url = self.base + "/mcp"
        handlers = [urllib.request.ProxyHandler({})]
        if ca_file:
            handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=ca_file)))
        self._opener = urllib.request.build_opener(*handlers)
        self._token = token

    def batch_id(self, number):
        """The id of the server's `number`th batch."""
        return f"{self.batch_prefix}{number}"

    def admin(self, method, path, body=None):
        request = urllib.request.Request(
            self.base + path, method=method,
            data=None if body is None else json.dumps(body).encode())
        if self._token:
            request.add_header("Authorization", f"Bearer {self._token}")
        try:
            with self._opener.open(request, timeout=HANG_LIMIT) as response:
                return response.status, json.load(response)
        except urllib.error.HTTPError as error:
            return error.code, json.load(error)

    def create(self, handle):
        assert self.admin("POST", "/admin/subscriptions", {"handle": handle}) == (201, {"handle": handle})
        return handle

    def publish(self, handle, events):
        status, body = self.admin("POST", "/admin/publish", {"handle": handle, "events": events})
        assert status == 200, body

    def state(self, handle):
        status, body = self.admin("GET", f"/admin/subscriptions/{handle}")
        assert status == 200, body
        return body

    def stop(self):
        """Stops the server, once, and returns its exit status."""
        if self.process.returncode is None:
            # Windows has no SIGTERM: a console Ctrl+C (Wine's SIGINT) stops it there.
            self.process.send_signal(signal.SIGINT if WINDOWS else signal.SIGTERM)
            self.process.communicate(timeout=HANG_LIMIT)
        return self.process.returncode


# The bearer token of the development servers that need one.
SERVER_TOKEN = "tok-3f9a0c"


def wait_until(condition, process=None):
    """Polls the server until `condition` holds, while `process` is still held."""
    deadline = time.monotonic() + HANG_LIMIT
    while not condition():
        if process is not None and process.poll() is not None:
            pytest.fail(f"the client ended early: {outcome(process)}")
        if time.monotonic() > deadline:
            pytest.fail("the server never reached the expected state")
        time.sleep(0.02)


def hold(server, handle, *args):
    """Starts a client on `handle` and returns once the server holds its call."""
    process = run_waiter(["--url", server.url, "--handle", handle, *args], background=True)
    wait_until(lambda: server.state(handle)["waiting"], process)
    return process


def batch(batch_id, events):
    return document({"status": "events", "events": events, "batch_id": batch_id,
                     "ack_after_handling": batch_id})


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
