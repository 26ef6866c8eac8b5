"""The program's front end run as a user would: help, usage errors, output
failures, secrets and Ctrl+C."""

import os
import signal
import socket

import pytest

from harness import BATCH_DOCUMENT, WINDOWS, json_reply, outcome, reply_head, response, run_waiter, waiter_env

USAGE = (
    "usage: quorvalin-wait [-h] --handle HANDLE [--ack ACK] [--max-events MAX_EVENTS] "
    "[--max-bytes MAX_BYTES] [--url URL] [--ca-file CA_FILE] [--config CONFIG] "
    "[--token-env TOKEN_ENV]"
)

HELP = USAGE + """

Wait for the next quorvalin batch on a subscription.

-h, --help      Show this help message and exit
--handle HANDLE   Subscription handle (sub_...)
--ack ACK         Optional handled batch_id (bat_...) to acknowledge first
--max-events N   Maximum events to seal (default: 10)
--max-bytes N    Maximum wire bytes (default: 16384)
--url URL        Optional MCP endpoint URL override
--ca-file PATH   Optional PEM CA certificate bundle for HTTPS verification
--config PATH    Optional INI configuration file
--token-env VAR  Bearer token environment variable name (default: QUORVALIN_TOKEN)

Unambiguous long-option prefixes are accepted. Integer bounds accept decimal Unicode digits, signs, inter-digit underscores and surrounding whitespace.
"""


@pytest.mark.parametrize("args", [["-h"], ["--help"], ["--he"], ["-hx"], ["abc", "-h"]])
def test_help_is_written_to_stdout(args):
    result = run_waiter(args)
    assert (result.returncode, result.stdout.decode(), result.stderr) == (0, HELP, b"")


@pytest.mark.parametrize(
    "args, message",
    [
        ([], "the following arguments are required: --handle"),
        (["--h"], "ambiguous option: --h"),
        (["--m=5"], "ambiguous option: --m"),
        (["--help=x"], "argument -h/--help: ignored explicit argument"),
        (["--handle"], "argument --handle: expected one argument"),
        (["--handle", "a", "--max-events", "1e3"], "argument --max-events: invalid int value"),
        (["--handle", "a", "abc", "-5", "-x"], "unrecognized arguments: abc -5 -x"),
        (["--handle", "a", "--", "--url", "x"], "unrecognized arguments: --url x"),
    ],
)
def test_usage_errors_are_written_to_stderr(args, message):
    result = run_waiter(args)
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr.decode() == f"{USAGE}\nquorvalin-wait: error: {message}\n"


def test_an_argument_that_is_not_utf8():
    result = run_waiter([b"--handle=\xff", "--url", "http://127.0.0.1:9/mcp"])
    if WINDOWS:
        # Wine hands a Windows program U+FFFD for such a byte: the handle is
        # valid text and the run goes on to connect (tests/windows starts the
        # program with broken UTF-16 instead).
        assert (result.returncode, result.stdout) == (7, b"")
    else:
        assert (result.returncode, result.stdout) == (2, b"")
        assert result.stderr.decode() == f"{USAGE}\nquorvalin-wait: error: arguments must be valid Unicode\n"


def test_an_empty_handle_variable_fails_after_parsing_as_a_usage_error():
    result = run_waiter([], env=waiter_env(QUORVALIN_HANDLE=""))
    assert result.returncode == 2
    assert result.stderr.decode().endswith("error: the following arguments are required: --handle\n")


def test_a_closed_stdout_pipe_becomes_a_failure_document():
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = run_waiter(["-h"], stdout=write_end)
    finally:
        os.close(write_end)
    assert result.returncode == 7
    assert result.stderr.startswith(
        b'{"code":"transport_failed","message":"cannot write waiter stdout: ')
    assert result.stderr.endswith(b'","status":"error"}\n')


def test_a_missing_stdout_counts_as_written():
    result = run_waiter(["-h"], closed="1>&-")
    assert (result.returncode, result.stderr) == (0, b"")


UNAVAILABLE = reply_head("503 Service Unavailable", ["Content-Length: 0"])
# Wine, started without both stdout and stderr, puts descriptors of its own in
# their places (its server's socket among them), and the Windows program's
# standard handles lead there; tests/windows starts the program without
# handles instead.
WINE_TAKES_BOTH = pytest.mark.skipif(WINDOWS, reason="Wine's own descriptors take stdout and stderr")


# Started without some of its standard streams, the program keeps every
# descriptor it opens itself (the runtime's, the connection's) away from
# them: what is meant for a missing stream is lost, the status stays that of
# the run, and the streams it has get what they would anyway.
@pytest.mark.parametrize("closed, reply, status, stdout, stderr", [
    pytest.param("1>&-", json_reply(response()), 0, None, b"", id="batch-without-stdout"),
    pytest.param("0<&- 1>&-", json_reply(response()), 0, None, b"", id="batch-without-stdin-and-stdout"),
    pytest.param("0<&- 1>&- 2>&-", json_reply(response()), 0, None, None, id="batch-without-any",
                 marks=WINE_TAKES_BOTH),
    pytest.param("0<&-", json_reply(response()), 0, BATCH_DOCUMENT, b"", id="batch-without-stdin"),
    pytest.param("2>&-", UNAVAILABLE, 7, b"", None, id="failure-without-stderr"),
    pytest.param("1>&- 2>&-", UNAVAILABLE, 7, None, None, id="failure-without-stdout-and-stderr",
                 marks=WINE_TAKES_BOTH),
    pytest.param("1>&-", UNAVAILABLE, 7, None, b'{"code":"transport_failed","message":"HTTP 503","status":"error"}\n',
                 id="failure-without-stdout"),
])
def test_a_missing_standard_stream_loses_its_text_and_keeps_the_status(raw_server, closed, reply, status,
                                                                        stdout, stderr):
    server = raw_server([reply])
    result = run_waiter(["--handle", "h", "--url", server.url()], closed=closed)
    assert result.returncode == status
    if stdout is not None:
        assert result.stdout == stdout
    if stderr is not None:
        assert result.stderr == stderr
    assert len(server.requests) == 1


def test_token_values_never_show_in_failures(tmp_path):
    missing = tmp_path / "s3cret" / "config.ini"
    result = run_waiter(["--handle", "h", "--config", str(missing)], env=waiter_env(QUORVALIN_TOKEN="s3cret"))
    assert result.returncode == 1
    assert b"s3cret" not in result.stderr
    assert b"[redacted]" in result.stderr


def test_ctrl_c_while_the_server_holds_the_request():
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        port = listener.getsockname()[1]
        process = run_waiter(["--handle", "h", "--url", f"http://127.0.0.1:{port}/mcp"], background=True)
        connection, _ = listener.accept()
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                request += connection.recv(65536)
            process.send_signal(signal.SIGINT)
            assert outcome(process) == (
                130, b"", b'{"code":"interrupted","message":"waiter interrupted","status":"error"}\n')
            # The connection is dropped, not left open.
            connection.settimeout(10)
            while connection.recv(65536):
                pass
