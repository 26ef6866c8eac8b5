"""The HTTP exchange and the decoding of replies, through the whole program,
against scripted raw-byte servers."""

import json
import os

import pytest

from harness import (BATCH_DOCUMENT, HANG_LIMIT, LAST_CHUNK, WINDOWS, Hold, Stream, chunk, event, failure_document,
                      json_reply, reply_head, response, run_waiter, sse_head, waiter_env)

RESPONSE = response()
NOTIFICATION = {"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info"}}


def wait_args(server, *extra):
    return ["--handle", "sub_xyz", "--url", server.url(), *extra]


def test_the_request_goes_out_exactly_as_built(raw_server):
    server = raw_server([json_reply(RESPONSE)])
    result = run_waiter(wait_args(server), env=waiter_env(QUORVALIN_TOKEN="t0ken"))
    assert (result.returncode, result.stdout, result.stderr) == (0, BATCH_DOCUMENT, b"")

    body = (b'{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"_meta":{'
            b'"io.modelcontextprotocol/clientCapabilities":{},'
            b'"io.modelcontextprotocol/clientInfo":{"name":"quorvalin-wait","version":"0.1.6"},'
            b'"io.modelcontextprotocol/protocolVersion":"2026-07-28"},'
            b'"arguments":{"handle":"sub_xyz","max_bytes":16384,"max_events":10,"wait":true},"name":"receive"}}')
    assert server.requests == [
        b"POST /mcp HTTP/1.1\r\n"
        b"host: 127.0.0.1:%d\r\n"
        b"content-type: application/json\r\n"
        b"accept: application/json, text/event-stream\r\n"
        b"mcp-protocol-version: 2026-07-28\r\n"
        b"mcp-method: tools/call\r\n"
        b"mcp-name: receive\r\n"
        b"authorization: Bearer t0ken\r\n"
        b"content-length: %d\r\n"
        b"\r\n" % (server.port, len(body)) + body]


SUCCESSES = {
    "json_length_delimited": [json_reply(RESPONSE)],
    "json_without_content_type": [json_reply(RESPONSE, content_type=None)],
    "json_close_delimited": [reply_head("200 OK", ["Content-Type: application/json"]), RESPONSE[:10], RESPONSE[10:]],
    "json_chunked": [reply_head("200 OK", ["Transfer-Encoding: chunked"]), chunk(RESPONSE[:7]), chunk(RESPONSE[7:]),
                     LAST_CHUNK],
    "redirect_status_is_decoded": [json_reply(RESPONSE, status="302 Found", extra_headers=["Location: /elsewhere"])],
    "interim_reply_first": [b"HTTP/1.1 100 Continue\r\n\r\n", json_reply(RESPONSE)],
    "sse_notification_then_response": [sse_head(), event(NOTIFICATION), event(RESPONSE)],
    "sse_priming_event_and_crlf": [sse_head(), b"id: 0\r\ndata:\r\n\r\n", b"data:" + RESPONSE + b"\r\n\r\n"],
    "sse_any_case_content_type": [sse_head(content_type="Text/Event-Stream; charset=utf-8"), event(RESPONSE)],
    "sse_chunks_cut_inside_lines": [sse_head(chunked=True), chunk(b": hi\nda"), chunk(b"ta: " + RESPONSE[:15]),
                                    chunk(RESPONSE[15:] + b"\n"), chunk(b"\n"), LAST_CHUNK],
    "sse_data_over_two_lines": [sse_head(), b'data: {"jsonrpc":"2.0",\ndata: ' + RESPONSE[len(b'{"jsonrpc":"2.0",'):]
                                + b"\n\n"],
}


@pytest.mark.parametrize("script", SUCCESSES.values(), ids=SUCCESSES.keys())
def test_replies_that_carry_the_response(raw_server, script):
    result = run_waiter(wait_args(raw_server(script)))
    assert (result.returncode, result.stdout, result.stderr) == (0, BATCH_DOCUMENT, b"")


FAILURES = {
    "status_404": ([json_reply(RESPONSE, status="404 Not Found")], 7, "transport_failed", "HTTP 404"),
    "status_503_event_stream": ([sse_head().replace(b"200 OK", b"503 Busy"), event(RESPONSE)], 7, "transport_failed",
                                "HTTP 503"),
    "redirect_with_html": ([json_reply(b"<a href='/x'>moved</a>", status="301 Moved Permanently",
                                       content_type="text/html", extra_headers=["Location: /x"])],
                           1, "protocol_failed", "invalid JSON-RPC response JSON"),
    "json_with_charset_is_no_stream": ([json_reply(event(RESPONSE), content_type="application/json; charset=utf-8")],
                                       1, "protocol_failed", "invalid JSON-RPC response JSON"),
    "empty_json_body": ([json_reply(b"")], 1, "protocol_failed", "invalid JSON-RPC response JSON"),
    "json_id_as_text": ([json_reply(response(id="2"))], 1, "protocol_failed", "missing or mismatched JSON-RPC response"),
    "json_array": ([json_reply(b"[" + RESPONSE + b"]")], 1, "protocol_failed",
                   "missing or mismatched JSON-RPC response"),
    "sse_final_event_unfinished": ([sse_head(), event(NOTIFICATION), b"data: " + RESPONSE + b"\n"], 7,
                                   "transport_failed", "SSE stream closed before JSON-RPC response arrived"),
    "sse_invalid_utf8_comment": ([sse_head(), b": \xff\n", event(RESPONSE)], 1, "protocol_failed",
                                 "invalid UTF-8 in SSE response"),
    "sse_data_not_json": ([sse_head(), event(b"{oops"), event(RESPONSE)], 1, "protocol_failed",
                          "invalid SSE response JSON"),
    "sse_data_not_an_object": ([sse_head(), event(b"[1]")], 1, "protocol_failed",
                               "JSON-RPC response must be an object"),
    "json_number_beyond_range": ([json_reply(RESPONSE.replace(b'"n":1', b'"n":1e99999999999999999999'))], 1,
                                 "protocol_failed", "invalid JSON-RPC response JSON"),
}


@pytest.mark.parametrize("script, status, code, message", FAILURES.values(), ids=FAILURES.keys())
def test_replies_that_fail(raw_server, script, status, code, message):
    result = run_waiter(wait_args(raw_server(script)))
    assert (result.returncode, result.stdout, result.stderr) == (status, b"", failure_document(code, message))


CUT_SHORT = {
    "no_reply": ([], "HTTP request failed: "),
    "head_cut_off": ([b"HTTP/1.1 200 OK\r\nContent-Ty"], "HTTP request failed: "),
    "json_body_cut_off": ([reply_head("200 OK", ["Content-Length: 500"]), RESPONSE[:20]],
                          "HTTP response body failed: "),
    # The body is read whole before it is judged as JSON.
    "invalid_json_body_cut_off": ([reply_head("200 OK", ["Content-Length: 500"]), b"}not json"],
                                  "HTTP response body failed: "),
    "sse_chunk_cut_off": ([sse_head(chunked=True), b"100\r\n" + event(NOTIFICATION)], "HTTP SSE body failed: "),
}


def test_numbers_with_exponents_of_any_length(raw_server):
    body = RESPONSE.replace(b'{"n":1}', b"0e2147483648,-0e99999999999999999999,1e-99999999999999999999")
    for script in ([json_reply(body)], [sse_head(), event(body)]):
        result = run_waiter(wait_args(raw_server(script)))
        assert (result.returncode, result.stdout, result.stderr) == (
            0, BATCH_DOCUMENT.replace(b'{"n":1}', b"0.0,-0.0,0.0"), b"")


@pytest.mark.parametrize("script, context", CUT_SHORT.values(), ids=CUT_SHORT.keys())
def test_replies_cut_short_are_transport_failures(raw_server, script, context):
    result = run_waiter(wait_args(raw_server(script)))
    document = json.loads(result.stderr)
    assert (result.returncode, result.stdout, document["code"]) == (7, b"", "transport_failed")
    assert document["message"].startswith(context) and len(document["message"]) > len(context), document


@pytest.mark.parametrize("after", [Hold(), Stream()], ids=["holds_open", "keeps_streaming"])
def test_a_server_that_goes_on_after_the_response_does_not_hold_the_result(raw_server, after):
    server = raw_server([sse_head(), event(NOTIFICATION), event(RESPONSE), after])
    result = run_waiter(wait_args(server))
    assert (result.returncode, result.stdout, result.stderr) == (0, BATCH_DOCUMENT, b"")
    # The program drops the connection when it is done; the server sees it go.
    assert server.client_left.wait(HANG_LIMIT)


def test_large_replies_have_no_size_limit(raw_server):
    payload = {"status": "events", "events": [{"text": "x" * (24 << 20)}], "batch_id": "b", "ack_after_handling": "b"}
    body = response(payload)
    for script in ([json_reply(body)], [sse_head(), event(body)]):
        result = run_waiter(wait_args(raw_server(script)))
        assert (result.returncode, result.stderr) == (0, b"")
        assert json.loads(result.stdout) == payload


MEMORY_LIMIT = 150_000 * 1024  # bytes of address space


@pytest.mark.skipif("QW_SANITIZED" in os.environ, reason="AddressSanitizer needs more address space than the limit")
@pytest.mark.skipif(WINDOWS, reason="Wine cannot start under an address-space limit and does not enforce "
                                     "a job object's memory limit")
@pytest.mark.parametrize("framing, context", [(lambda body: [json_reply(body)], "HTTP response body failed"),
                                              (lambda body: [sse_head(), event(body)], "HTTP SSE body failed")],
                         ids=["json", "sse"])
def test_a_reply_larger_than_the_memory_allowed_is_a_transport_failure(raw_server, framing, context):
    # The limit leaves room for a 64 MiB text, held once, but not for this.
    payload = {"status": "events", "events": [{"text": "x" * (160 << 20)}], "batch_id": "b", "ack_after_handling": "b"}
    server = raw_server(framing(response(payload)))
    result = run_waiter(wait_args(server), prefix=["prlimit", f"--as={MEMORY_LIMIT}", "--"])
    assert (result.returncode, result.stdout, result.stderr) == (
        7, b"", failure_document("transport_failed", context + ": out of memory"))


@pytest.mark.skipif("QW_SANITIZED" in os.environ, reason="AddressSanitizer needs more address space than the limit")
@pytest.mark.skipif(WINDOWS, reason="Wine cannot start under an address-space limit")
@pytest.mark.parametrize("framing", [lambda body: [json_reply(body)], lambda body: [sse_head(), event(body)]],
                         ids=["json", "sse"])
def test_a_large_text_is_held_once_and_written_in_pieces(raw_server, framing):
    payload = {"status": "events", "events": [{"text": "x" * (64 << 20)}], "batch_id": "b", "ack_after_handling": "b"}
    server = raw_server(framing(response(payload)))
    result = run_waiter(wait_args(server), prefix=["prlimit", f"--as={MEMORY_LIMIT}", "--"])
    assert (result.returncode, result.stderr) == (0, b"")
    assert json.loads(result.stdout) == payload
