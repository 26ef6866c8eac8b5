"""HTTPS end to end: the program against loopback TLS servers built on Python's
ssl module, with a small PKI made by the openssl command for the session.
Every run sets SSL_CERT_FILE and SSL_CERT_DIR explicitly (to an empty file and
an empty directory unless a test means them to contribute), so that only the
machine's own bundle, which stands in for the system store, is left over."""

import base64
import errno
import http.server
import json
import os
import shutil
import socket
import ssl
import subprocess
import threading
from dataclasses import dataclass
from pathlib import Path

import pytest

from harness import HANG_LIMIT, WINDOWS, failure_document, outcome, run_waiter, with_replaced_files

REPLY = {"jsonrpc": "2.0", "id": 2, "result": {"structuredContent": {
    "status": "events", "events": [{"n": 1}], "batch_id": "bat_1", "ack_after_handling": "bat_1"}}}
BATCH = b'{"ack_after_handling":"bat_1","batch_id":"bat_1","events":[{"n":1}],"status":"events"}\n'

CA_CONFIG = """\
[ca]
default_ca = issuing

[issuing]
database = {directory}/index.txt
new_certs_dir = {directory}/issued
rand_serial = yes
default_md = sha256
policy = any_name
unique_subject = no

[any_name]
commonName = supplied
"""

SERVER = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
authorityKeyIdentifier = keyid
"""

EXTENSIONS = f"""\
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[localhost]
{SERVER}extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost

[loopback_ip]
{SERVER}extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1

[wrong_name]
{SERVER}extendedKeyUsage = serverAuth
subjectAltName = DNS:elsewhere.test

[expired]
{SERVER}extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1

[client_only]
{SERVER}extendedKeyUsage = clientAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
"""

# Server certificates and their issuer; all but the root sit under the intermediate.
SERVER_CERTIFICATES = ["localhost", "loopback_ip", "wrong_name", "expired", "client_only"]


@dataclass
class Pki:
    directory: Path
    empty_file: Path
    empty_directory: Path

    def cert(self, name):
        return self.directory / f"{name}.pem"

    def key(self, name):
        return self.directory / f"{name}.key"

    def chain(self, name):
        """The server certificate followed by the intermediate that issued it."""
        return self.directory / f"{name}.chain.pem"

    def bundle(self, path, *names):
        """Writes the certificates `names` to `path`, in that order."""
        path.write_bytes(b"".join(self.cert(n).read_bytes() for n in names))
        return path


def openssl(*args):
    subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, timeout=HANG_LIMIT)


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    directory = tmp_path_factory.mktemp("pki")
    (directory / "issued").mkdir()
    (directory / "index.txt").write_text("")
    config = directory / "ca.cnf"
    config.write_text(CA_CONFIG.format(directory=directory))
    extensions = directory / "extensions.cnf"
    extensions.write_text(EXTENSIONS)
    pki = Pki(directory, directory / "empty.pem", directory / "empty.d")
    pki.empty_file.write_text("")
    pki.empty_directory.mkdir()

    def issue(name, issuer, *validity):
        request = directory / f"{name}.csr"
        openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", pki.key(name), "-out", request, "-subj", f"/CN=quorvalin test {name}")
        signer = ["-selfsign", "-keyfile", pki.key(name)] if issuer is None else [
            "-cert", pki.cert(issuer), "-keyfile", pki.key(issuer)]
        openssl("ca", "-batch", "-notext", "-config", config, "-extfile", extensions, "-extensions", name,
                *signer, *(validity or ["-days", "2"]), "-in", request, "-out", pki.cert(name))

    issue("root", None)
    issue("intermediate", "root")
    for name in SERVER_CERTIFICATES:
        dates = ["-startdate", "20200101000000Z", "-enddate", "20200201000000Z"] if name == "expired" else []
        issue(name, "intermediate", *dates)
        pki.bundle(pki.chain(name), name, "intermediate")
    return pki


class ReceiveHandler(http.server.BaseHTTPRequestHandler):
    """Answers every POST with one batch."""

    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        tls = self.connection if isinstance(self.connection, ssl.SSLSocket) else None
        self.server.requests.append({
            "alpn": tls and tls.selected_alpn_protocol(),
            "version": tls and tls.version(),
        })
        if tls:
            self.server.suites.append(tls.cipher()[0])
        body = json.dumps(REPLY).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class LoopbackServer(http.server.HTTPServer):
    """A receive endpoint on 127.0.0.1, plain or TLS, served from a thread.
    Handshakes the client gives up are dropped by the accept loop."""

    def __init__(self, context=None):
        super().__init__(("127.0.0.1", 0), ReceiveHandler)
        self.requests = []
        self.server_names = []
        self.suites = []
        if context is not None:
            context.sni_callback = lambda _, server_name, __: self.server_names.append(server_name)
            self.socket = context.wrap_socket(self.socket, server_side=True)
        self.thread = threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.05})
        self.thread.start()

    def url(self, host="127.0.0.1"):
        scheme = "https" if isinstance(self.socket, ssl.SSLSocket) else "http"
        return f"{scheme}://{host}:{self.server_address[1]}/mcp"

    def stop(self):
        self.shutdown()
        self.thread.join()
        self.server_close()


@pytest.fixture
def serve(pki):
    """Starts servers: plain HTTP without a certificate name, otherwise TLS with
    that certificate, its intermediate too unless `leaf_only`."""
    servers = []

    def start(name=None, leaf_only=False, version=None, suites=None):
        context = None
        if name is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pki.cert(name) if leaf_only else pki.chain(name), pki.key(name))
            # A client that offered "h2" would get it.
            context.set_alpn_protocols(["h2", "http/1.1"])
            if version is not None:
                context.minimum_version = context.maximum_version = version
            if suites is not None:
                context.set_ciphers(suites)
        servers.append(LoopbackServer(context))
        return servers[-1]

    yield start
    for server in servers:
        server.stop()


def client_env(pki, **trust):
    """The environment of one run: no QUORVALIN_* settings, no proxies, and
    SSL_CERT_FILE / SSL_CERT_DIR as given, empty otherwise."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QUORVALIN_", "SSL_CERT_")) and "proxy" not in k.lower()}
    env["SSL_CERT_FILE"] = str(pki.empty_file)
    env["SSL_CERT_DIR"] = str(pki.empty_directory)
    env.update(trust)
    return env


def run(url, *args, env, prefix=()):
    return outcome(run_waiter(["--handle", "sub_tls", "--url", url, *map(str, args)], env=env, prefix=prefix))


# How the program words an operating system error (on Windows, the system's
# text for ERROR_FILE_NOT_FOUND, in Wine's wording).
MISSING_FILE = "File not found. (os error 2)" if WINDOWS else f"{os.strerror(errno.ENOENT)} (os error {errno.ENOENT})"
# What separates the directories of SSL_CERT_DIR.
PATH_LIST_SEPARATOR = ";" if WINDOWS else ":"


def failure(message, code="transport_failed"):
    return failure_document(code, message)


def handshake_failure(result):
    status, stdout, stderr = result
    assert (status, stdout) == (7, b""), result
    message = json.loads(stderr)["message"]
    assert message.startswith("TLS handshake failed: ")
    return message


@pytest.mark.parametrize("version", [ssl.TLSVersion.TLSv1_3, ssl.TLSVersion.TLSv1_2], ids=["tls1.3", "tls1.2"])
@pytest.mark.parametrize("host, name, server_names", [
    ("localhost", "localhost", ["localhost"]),
    ("127.0.0.1", "loopback_ip", [None]),
])
def test_trusted_through_the_ca_file(pki, serve, version, host, name, server_names):
    server = serve(name, version=version)
    assert run(server.url(host), "--ca-file", pki.cert("root"), env=client_env(pki)) == (0, BATCH, b"")
    # A DNS name is announced, an IP address is not; only "http/1.1" is offered.
    assert server.server_names == server_names
    assert server.requests == [{"alpn": "http/1.1", "version": version.name.replace("_", ".")}]


# The program starts its TLS library without the table of cipher names; every
# record protection a TLS 1.2 server may pick must still work (TLS 1.3's
# suites use the same ciphers).
@pytest.mark.parametrize("suite", ["ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384",
                                   "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-ECDSA-AES128-SHA256",
                                   "ECDHE-ECDSA-AES256-SHA"])
def test_every_tls_1_2_suite_a_server_may_pick_completes(pki, serve, suite):
    server = serve("localhost", version=ssl.TLSVersion.TLSv1_2, suites=suite)
    assert run(server.url("localhost"), "--ca-file", pki.cert("root"), env=client_env(pki)) == (0, BATCH, b"")
    assert server.suites == [suite]


def test_trusted_through_ssl_cert_file(pki, serve):
    server = serve("localhost")
    env = client_env(pki, SSL_CERT_FILE=str(pki.cert("root")))
    assert run(server.url("localhost"), env=env) == (0, BATCH, b"")


def test_ssl_cert_dir_lists_several_directories(pki, serve, tmp_path):
    # The server omits its intermediate: the first directory supplies it, the
    # second the root; a missing directory is passed over. Files are taken
    # whatever their names.
    first, second = tmp_path / "first", tmp_path / "second"
    first.mkdir()
    second.mkdir()
    shutil.copy(pki.cert("intermediate"), first / "issuing.crt")
    shutil.copy(pki.cert("root"), second / "anchor.txt")
    server = serve("localhost", leaf_only=True)
    url = server.url("localhost")
    directories = [tmp_path / "missing", first, second]
    assert run(url, env=client_env(pki, SSL_CERT_DIR=PATH_LIST_SEPARATOR.join(map(str, directories)))) == (0, BATCH, b"")
    handshake_failure(run(url, env=client_env(pki, SSL_CERT_DIR=str(second))))


def test_a_server_omitting_its_intermediate_verifies_through_a_bundled_one(pki, serve, tmp_path):
    server = serve("localhost", leaf_only=True)
    url = server.url("localhost")
    with_intermediate = pki.bundle(tmp_path / "ca.pem", "intermediate", "root")
    assert run(url, "--ca-file", with_intermediate, env=client_env(pki)) == (0, BATCH, b"")
    handshake_failure(run(url, "--ca-file", pki.cert("root"), env=client_env(pki)))


@pytest.mark.parametrize("host, name, reason", [
    ("127.0.0.1", "localhost", "IP address mismatch"),
    ("localhost", "loopback_ip", "hostname mismatch"),
    ("localhost", "wrong_name", "hostname mismatch"),
    ("localhost", "expired", "certificate has expired"),
    ("localhost", "client_only", "unsuitable certificate purpose"),
], ids=["ip-not-in-names", "name-not-in-names", "other-name", "expired", "client-auth-only"])
def test_a_certificate_that_does_not_fit_fails_the_handshake(pki, serve, host, name, reason):
    server = serve(name)
    message = handshake_failure(run(server.url(host), "--ca-file", pki.cert("root"), env=client_env(pki)))
    assert reason in message


def test_an_unknown_root_fails_the_handshake(pki, serve):
    # Trusted roots exist (the machine's own), just not the server's.
    server = serve("localhost")
    handshake_failure(run(server.url("localhost"), env=client_env(pki)))


def pem(label, data):
    return f"-----BEGIN {label}-----\n{base64.encodebytes(data).decode()}-----END {label}-----\n"


def ca_file_cases(pki, path):
    """(CA file content or None for none at all, expected failure message)."""
    root = pki.cert("root").read_text()
    big = base64.encodebytes(b"\0" * (8 * 1024 * 1024)).decode()
    return {
        "missing": (None, f"cannot read CA bundle {path}: {MISSING_FILE}"),
        "no-end-marker": (
            root + "-----BEGIN CERTIFICATE-----\nAAAA\n",
            f'invalid PEM certificate in {path}: missing section end marker: "-----END CERTIFICATE-----"'),
        "illegal-start": (
            "-----BEGIN CERTIFICATE\n" + root,
            f'invalid PEM certificate in {path}: illegal section start: "-----BEGIN CERTIFICATE"'),
        "bad-base64": (
            "-----BEGIN CERTIFICATE-----\nAA*A\n-----END CERTIFICATE-----\n",
            f"invalid PEM certificate in {path}: base64 decode error: invalid character '*' at offset 2"),
        "over-10-mb": (
            "-----BEGIN CERTIFICATE-----\n" + big + "-----END CERTIFICATE-----\n",
            f"invalid PEM certificate in {path}: PEM section exceeds maximum allowed size of 10 MB"),
        "not-a-certificate": (
            root + pem("CERTIFICATE", b"\x30\x03\x02\x01"), f"invalid X.509 certificate in {path}"),
        "empty": ("", f"no valid CA certificates found in {path}"),
        "key-only": (pki.key("root").read_text(), f"no valid CA certificates found in {path}"),
        "client-auth-only": (pki.cert("client_only").read_text(), f"no valid CA certificates found in {path}"),
    }


CA_FILE_CASES = ["missing", "no-end-marker", "illegal-start", "bad-base64", "over-10-mb",
                 "not-a-certificate", "empty", "key-only", "client-auth-only"]


@pytest.mark.parametrize("case", CA_FILE_CASES)
def test_an_unusable_ca_file_ends_the_run(pki, serve, tmp_path, case):
    path = tmp_path / "ca.pem"
    content, message = ca_file_cases(pki, path)[case]
    if content is not None:
        path.write_text(content)
    # The root is trusted otherwise, so only the CA file can fail the run.
    env = client_env(pki, SSL_CERT_FILE=str(pki.cert("root")))
    server = serve("localhost")
    assert run(server.url("localhost"), "--ca-file", path, env=env) == (7, b"", failure(message))
    assert server.requests == []


def test_a_directory_as_ca_file_cannot_be_read(pki, serve):
    server = serve("localhost")
    status, stdout, stderr = run(server.url("localhost"), "--ca-file", pki.empty_directory, env=client_env(pki))
    assert (status, stdout) == (7, b"")
    assert json.loads(stderr)["message"].startswith(f"cannot read CA bundle {pki.empty_directory}: ")


def test_an_unreadable_ca_file_stops_https_before_connecting_and_is_ignored_for_http(pki, serve, tmp_path):
    missing = tmp_path / "missing.pem"
    with socket.create_server(("127.0.0.1", 0)) as listener:
        url = f"https://127.0.0.1:{listener.getsockname()[1]}/mcp"
        assert run(url, "--ca-file", missing, env=client_env(pki)) == (
            7, b"", failure(f"cannot read CA bundle {missing}: {MISSING_FILE}"))
        # A connection would be waiting in the backlog by now.
        listener.setblocking(False)
        with pytest.raises(BlockingIOError):
            listener.accept()

    server = serve()
    assert run(server.url(), "--ca-file", missing, env=client_env(pki)) == (0, BATCH, b"")


def test_ssl_cert_file_must_be_valid_unicode(pki, serve):
    server = serve("localhost")
    env = {k.encode(): v.encode() for k, v in client_env(pki).items()}
    env[b"SSL_CERT_FILE"] = b"/tmp/\xff.pem"
    if WINDOWS:
        # Wine hands a Windows program U+FFFD for the byte: a valid name of a
        # missing file, passed over, so nothing trusts the server (tests/windows
        # sets a value of broken UTF-16 instead).
        handshake_failure(run(server.url("localhost"), env=env))
        return
    assert run(server.url("localhost"), env=env) == (
        1, b"", failure("SSL_CERT_FILE is not valid Unicode", code="config_failed"))


def test_without_any_trusted_root_the_trust_store_fails(pki, serve):
    # The machine's bundle, which stands in for the system store and is the
    # default bundle file, is emptied for this run. An intermediate alone is
    # no anchor.
    system_bundle = os.path.realpath(ssl.get_default_verify_paths().openssl_cafile)
    server = serve("localhost")
    env = client_env(pki, SSL_CERT_FILE=str(pki.cert("intermediate")))
    result = run(server.url("localhost"), "--ca-file", pki.cert("intermediate"), env=env,
                  prefix=with_replaced_files({system_bundle: "/dev/null"}))
    if WINDOWS:
        # Wine fills the system "ROOT" store with the host's roots, so the
        # store is never empty there: the configuration is built and the
        # server's chain, which none of them issued, fails the handshake.
        handshake_failure(result)
        return
    assert result == (7, b"", failure("TLS trust store failed: no trusted root certificates available"))
    assert server.requests == []


def test_a_resolvable_host_that_is_no_dns_name_cannot_be_a_server_name(pki, serve, tmp_path):
    hosts = tmp_path / "hosts"
    hosts.write_text("127.0.0.1 -loopback.test\n")
    server = serve("localhost")
    result = run(server.url("-loopback.test"), "--ca-file", pki.cert("root"), env=client_env(pki),
                  prefix=with_replaced_files({"/etc/hosts": hosts}))
    assert result == (7, b"", failure("invalid TLS server name: invalid dns name"))
    assert server.server_names == []
