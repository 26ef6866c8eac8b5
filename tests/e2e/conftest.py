"""The pytest fixtures of the end-to-end tests; the helpers they use are in
harness.py."""

import socket

import pytest

from harness import RawServer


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
