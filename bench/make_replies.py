"""Writes the reply files the benchmark serves: a small batch and a 64 MiB
batch, each as a JSON body and as a single-event event stream."""

import json
import sys
from pathlib import Path


def response(events):
    payload = {"status": "events", "events": events, "batch_id": "bat_1", "ack_after_handling": "bat_1"}
    return json.dumps({"jsonrpc": "2.0", "id": 2, "result": {"structuredContent": payload}},
                      separators=(",", ":"))


def big_events(target_bytes):
    event = {"id": 0, "kind": "order.created", "data": {"customer": "Zoë Müller", "total": 1234.5,
                                                          "note": "x" * 200}}
    size = len(json.dumps(event, separators=(",", ":"))) + 1
    return [dict(event, id=i) for i in range(target_bytes // size)]


def main(out_dir):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    small = response([{"id": 1, "kind": "order.created", "data": {"total": 12.5}}])
    big = response(big_events(64 * 1024 * 1024))
    for name, body in (("small", small), ("big", big)):
        (out / f"{name}.json").write_text(body, encoding="ascii")
        (out / f"{name}.sse").write_text(f"event: message\ndata: {body}\n\n", encoding="ascii")


if __name__ == "__main__":
    main(sys.argv[1])
