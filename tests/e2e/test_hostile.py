"""Hostile servers: replies that break HTTP in every way a peer can, replies
far larger than usual, replies dripped byte by byte, an event stream that never
ends, and TLS peers that do not speak TLS. Every run ends with the failure the
program defines for the case, and no secret of the run shows in any output."""

import json
import signal
import subprocess
import time

import pytest

from harness import (BATCH_DOCUMENT, LAST_CHUNK, Drip, Receive, Stream, chunk, event, failure_document, json_reply,
                     outcome, reply_head, response, run_waiter, sse_head, waiter_env)

TOKEN = "t0k3n-s3cr3t"
USER, PASSWORD, QUERY_VALUE = "us3rname", "pa55w0rd", "qu3ryv4lue"
SECRETS = [TOKEN.encode(), USER.encode(), PASSWORD.encode(), QUERY_VALUE.encode()]

RESPONSE = response()
BIG = 60 << 20


def secret_url(server, scheme="http"):
    return f"{scheme}://{USER}:{PASSWORD}@127.0.0.1:{server.port}/mcp?key={QUERY_VALUE}"


def run(server, *args, scheme="http"):
    """The outcome of a run on `server`, in which no secret of the run shows."""
    status, stdout, stderr = outcome(run_waiter(["--handle", "sub_1", "--url", secret_url(server, scheme), *args],
                                                env=waiter_env(QUORVALIN_TOKEN=TOKEN)))
    for output in (stdout, stderr):
        for secret in SECRETS:
            assert secret not in output, (secret, output[:500])
    return status, stdout, stderr


def failed(status, code, message):
    """The outcome of a failure."""
    return status, b"", failure_document(code, message)


def head_failed(error):
    return failed(7, "transport_failed", "HTTP request failed: " + error)


def body_failed(error):
    return failed(7, "transport_failed", "HTTP response body failed: " + error)


def sse_failed(error):
    return failed(7, "transport_failed", "HTTP SSE body failed: " + error)


NOT_JSON = failed(1, "protocol_failed", "invalid JSON-RPC response JSON")
BATCH = (0, BATCH_DOCUMENT, b"")


def with_head(*headers, status="200 OK"):
    return reply_head(status, headers)


# Each row: the server's script, and the outcome. The texts after the
# contexts are the HTTP client's own.
HOSTILE = {
    # Status lines and headers.
    "garbage_instead_of_a_reply": ([b"HELLO THERE\r\n\r\n"], head_failed("bad version")),
    "binary_garbage": ([bytes(range(256)) * 4], head_failed("bad version")),
    "status_code_not_a_number": ([b"HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n"], head_failed("bad status")),
    "status_code_of_four_digits": ([b"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n"], head_failed("bad status")),
    "unknown_http_version": ([b"HTTP/9.1 200 OK\r\nContent-Length: 0\r\n\r\n"], head_failed("bad version")),
    "header_without_colon": ([b"HTTP/1.1 200 OK\r\nContent-Type application/json\r\n\r\n" + RESPONSE], head_failed("bad field")),
    "header_name_with_space": ([b"HTTP/1.1 200 OK\r\nContent Type: application/json\r\n\r\n"], head_failed("bad field")),
    "control_character_in_header": ([b"HTTP/1.1 200 OK\r\nX-A: a\x01b\r\n\r\n"], head_failed("bad value")),
    "head_never_finished": ([b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"], head_failed("partial message")),
    "header_of_60_mib_is_read": ([with_head("X-Big: " + "a" * BIG, f"Content-Length: {len(RESPONSE)}") + RESPONSE],
                                 BATCH),
    # Lengths that lie.
    "content_length_short": ([with_head(f"Content-Length: {len(RESPONSE) - 5}") + RESPONSE], NOT_JSON),
    "content_length_long": ([with_head(f"Content-Length: {len(RESPONSE) + 5}") + RESPONSE], body_failed("partial message")),
    "content_length_not_a_number": ([with_head("Content-Length: 12a") + RESPONSE], head_failed("bad Content-Length")),
    "content_length_negative": ([with_head("Content-Length: -1") + RESPONSE], head_failed("bad Content-Length")),
    "content_length_beyond_64_bits": ([with_head("Content-Length: 99999999999999999999") + RESPONSE], head_failed("bad Content-Length")),
    "content_lengths_that_differ": ([with_head("Content-Length: 5", f"Content-Length: {len(RESPONSE)}") + RESPONSE],
                                    head_failed("multiple Content-Length")),
    # Broken chunking.
    "chunk_size_not_hex": ([with_head("Transfer-Encoding: chunked") + b"zz\r\n" + RESPONSE], body_failed("bad chunk")),
    "chunk_without_crlf": ([with_head("Transfer-Encoding: chunked") + b"%x\r\n" % len(RESPONSE) + RESPONSE + b"XX"
                            + LAST_CHUNK], body_failed("bad chunk")),
    "chunk_size_overflow": ([with_head("Transfer-Encoding: chunked") + b"1" + b"0" * 20 + b"\r\n" + RESPONSE],
                            body_failed("bad chunk")),
    "chunk_cut_short": ([with_head("Transfer-Encoding: chunked") + b"ffff\r\n" + RESPONSE], body_failed("partial message")),
    "sse_chunk_size_not_hex": ([sse_head(chunked=True) + b"-1\r\n" + event(RESPONSE)], sse_failed("bad chunk")),
    "sse_chunk_without_crlf": ([sse_head(chunked=True) + chunk(b": hi\n")[:-2] + b"??" + chunk(event(RESPONSE))],
                               sse_failed("bad chunk")),
    "sse_chunk_size_overflow": ([sse_head(chunked=True) + b"f" * 17 + b"\r\n" + event(RESPONSE)], sse_failed("bad chunk")),
    # Lines of 60 MiB.
    "json_body_of_60_mib_not_json": ([json_reply(b'{"a":"' + b"x" * BIG + b'\x01"}')], NOT_JSON),
    "json_body_line_of_60_mib": ([json_reply(response({**json.loads(BATCH_DOCUMENT), "pad": "x" * BIG}))],
                                 (0, BATCH_DOCUMENT.replace(b',"status"', b',"pad":"' + b"x" * BIG + b'","status"'),
                                  b"")),
    "sse_comment_of_60_mib": ([sse_head(), b":" + b"c" * BIG + b"\n", event(RESPONSE)], BATCH),
    "sse_field_of_60_mib": ([sse_head(), b"x" * BIG + b"\n", event(RESPONSE)], BATCH),
    "sse_data_line_of_60_mib_not_json": ([sse_head(), b"data: " + b"x" * BIG + b"\n\n"],
                                         failed(1, "protocol_failed", "invalid SSE response JSON")),
    "sse_data_line_of_60_mib_never_ended": ([sse_head(), b"data: " + b"[" * 10 + b"1" * BIG],
                                            failed(7, "transport_failed",
                                                   "SSE stream closed before JSON-RPC response arrived")),
    # Replies dripped byte by byte.
    "json_dripped": ([Drip(json_reply(RESPONSE))], BATCH),
    "chunked_json_dripped": ([Drip(with_head("Transfer-Encoding: chunked") + chunk(RESPONSE[:9]) + chunk(RESPONSE[9:])
                                   + LAST_CHUNK)], BATCH),
    "sse_dripped": ([Drip(sse_head() + b": hello\r\n" + event({"jsonrpc": "2.0", "method": "m"}) + event(RESPONSE))],
                    BATCH),
    "broken_head_dripped": ([Drip(b"HTTP/1.1 200 OK\r\nX: \x7f\x00\r\n\r\n")], head_failed("bad value")),
}


@pytest.mark.parametrize("script, expected", HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_replies(raw_server, script, expected):
    actual = run(raw_server(script))
    # A batch document of 60 MiB is not worth printing when it differs.
    assert actual == expected, actual if actual[0] else len(actual[1])


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_an_endless_stream_of_comments_is_waited_on_with_flat_memory(raw_server):
    server = raw_server([sse_head(), Stream(b": keepalive " + b"k" * 1000 + b"\n")])
    process = run_waiter(["--handle", "sub_1", "--url", secret_url(server)], env=waiter_env(QUORVALIN_TOKEN=TOKEN),
                         background=True)
    try:
        time.sleep(1)
        samples = []
        for _ in range(8):
            samples.append(resident_kib(process.pid))
            time.sleep(0.5)
        assert process.poll() is None
    finally:
        process.send_signal(signal.SIGINT)
        status, stdout, stderr = outcome(process)
    # Some growth is the allocator settling; a stream kept would grow by
    # hundreds of MiB over these seconds.
    assert max(samples) - min(samples) < 8 * 1024, samples
    assert (status, stdout) == (130, b"")
    assert stderr == b'{"code":"interrupted","message":"waiter interrupted","status":"error"}\n'


@pytest.fixture(scope="module")
def ip_certificate(tmp_path_factory):
    directory = tmp_path_factory.mktemp("hostile-tls")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", directory / "key.pem",
                    "-out", directory / "cert.pem"], check=True, capture_output=True)
    return directory / "cert.pem"


WRONG_VERSION = "TLS handshake failed: wrong version number (SSL routines)"
# Each peer takes the client's hello before it answers, as a plain HTTP server
# reads a request: a peer that closed with the hello unread would reset the
# connection, and a reset may discard the answer before the client reads it.
TLS_PEERS = {
    "plain_http": ([Receive(), json_reply(RESPONSE)], WRONG_VERSION),
    "http_error_page": ([Receive(), b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"], WRONG_VERSION),
    "garbage": ([Receive(), bytes(range(256)) * 64], WRONG_VERSION),
    "closes_after_the_hello": ([Receive()], "TLS handshake failed: stream truncated"),
}


@pytest.mark.parametrize("script, message", TLS_PEERS.values(), ids=TLS_PEERS.keys())
def test_a_tls_peer_that_does_not_speak_tls(raw_server, ip_certificate, script, message):
    actual = run(raw_server(script, read_request=False), "--ca-file", str(ip_certificate), scheme="https")
    assert actual == failed(7, "transport_failed", message)
