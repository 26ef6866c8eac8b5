"""The fixture of the interop tests: a server built on a third-party MCP
framework (servers/*.mjs), started by Node for one test and driven through
its control channel. The waiter's helpers come from the end-to-end tests."""

import json
import os
import queue
import subprocess
import sys
import threading

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from harness import HANG_LIMIT  # noqa: E402


class FrameworkServer:
    """A running servers/SCRIPT: its endpoint URL, publishing on its control
    channel and waiting for what it reports."""

    def __init__(self, script, args):
        self.process = subprocess.Popen(["node", os.path.join(HERE, "servers", script), *args], cwd=HERE,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self._lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self._next_line()
        assert first.startswith("listening on "), first
        self.url = f"http://{first.removeprefix('listening on ')}/mcp"

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _next_line(self):
        line = self._lines.get(timeout=HANG_LIMIT)
        assert line is not None, "the server ended"
        return line

    def expect(self, notice):
        """Waits until the server reports `notice` ("held sub_1", ...)."""
        while self._next_line() != notice:
            pass

    def publish(self, handle, events):
        self.process.stdin.write(json.dumps({"publish": {"handle": handle, "events": events}}) + "\n")
        self.process.stdin.flush()
        self.expect(f"published {handle}")

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=HANG_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def framework_server():
    """Starts a FrameworkServer for one test: framework_server(script, args)."""
    servers = []

    def start(script, args):
        server = FrameworkServer(script, args)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.close()
