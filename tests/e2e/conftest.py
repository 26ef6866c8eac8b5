"""The pytest fixtures of the end-to-end tests; the helpers they use are in
harness.py."""

import socket

import pytest

from harness import DevServer, RawServer, self_signed_certificate


@pytest.fixture
def raw_server():
    """Starts RawServers for one test: raw_server(script, **options)."""
    servers = []

    def start(script, **options):
        server = RawServer(list(script), **options)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.close()


@pytest.fixture
def closed_port():
    """A loopback port on which nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def start_server(tmp_path):
    """Starts servers with the given flags; each must shut down cleanly."""
    servers = []

    def start(*args, **kwargs):
        server = DevServer(tmp_path / f"devserver-{len(servers)}.log", args, **kwargs)
        servers.append(server)
        return server

    yield start
    for server in servers:
        assert server.stop() == 0, server.log_path.read_text()


@pytest.fixture(params=["event-stream", "json"])
def server(request, start_server):
    # Keepalive comments every second let a held event stream carry a few.
    return start_server(*(["--json"] if request.param == "json" else ["--keepalive", "1"]))


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    """A self-signed server certificate for localhost and 127.0.0.1."""
    return self_signed_certificate(tmp_path_factory.mktemp("tls"), "DNS:localhost,IP:127.0.0.1")
