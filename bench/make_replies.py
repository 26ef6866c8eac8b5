"""Writes the reply files the benchmark serves, always the same bytes:

- small: one short event, as a JSON body and as a single-event event stream;
- big: 64 MiB of events that are mostly a 200-byte run of one letter;
- dense: 64 MiB of about 336,000 small events of about 200 bytes, each with
  about 15 short values (texts with escapes and non-ASCII letters, large
  integers, fractions, nested objects), as a JSON body, as an event stream
  with the response on one data line, and as an event stream with one data
  line per event (the lines joined by line feeds are the same response);
- zeros: 5,000,000 events that are each the number 0 (a 9.5 MiB body);
- string: one event that is a 50 MiB text."""

import json
import random
import sys
from pathlib import Path

MiB = 1024 * 1024
ENVELOPE_HEAD = '{"jsonrpc":"2.0","id":2,"result":{"structuredContent":{"status":"events","events":['
ENVELOPE_TAIL = '],"batch_id":"bat_1","ack_after_handling":"bat_1"}}}'


def compact(value, ascii_only=False):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=ascii_only)


def response(event_texts):
    return ENVELOPE_HEAD + ",".join(event_texts) + ENVELOPE_TAIL


def big_events(target_bytes):
    event = {"id": 0, "kind": "order.created", "data": {"customer": "Zoë Müller", "total": 1234.5,
                                                          "note": "x" * 200}}
    size = len(compact(event, True)) + 1
    return [compact(dict(event, id=i), True) for i in range(target_bytes // size)]


NAMES = ["Zoë Müller", "José Álvarez", "Łukasz Żółw", "Åsa Öberg", "Ngozi Okafor", "Dmitri Ивanov",
         "Chloé Brontë", "Sören Kähler", "Aiko 山田", "Ana Şahin"]
KINDS = ["order.new", "order.paid", "shipped", "refund", "cart"]
NOTES = ['gift "wrap"', "deliver\tafter 5pm", "C:\\orders\\in", "2nd floor\nring twice", "naïve café",
         "ok", "tel. +49 30 1234", "leave at door\r\n", "≈ 3 kg", "no\u0001code"]


def dense_event(rng, index):
    return compact({
        "id": index,
        "kind": KINDS[rng.randrange(len(KINDS))],
        "seq": rng.randrange(2**63, 2**64),
        "user": {"name": NAMES[rng.randrange(len(NAMES))], "vip": rng.random() < 0.2},
        "sum": round(rng.uniform(0, 10_000), 2),
        "rate": round(rng.random(), 3),
        "qty": [rng.randrange(1, 9), rng.randrange(1, 9), rng.randrange(10, 99)],
        "note": NOTES[rng.randrange(len(NOTES))],
        "geo": {"lat": round(rng.uniform(-90, 90), 3), "lon": round(rng.uniform(-180, 180), 3)},
    })


def dense_events(target_bytes):
    rng = random.Random(12)
    events, size = [], len(ENVELOPE_HEAD) + len(ENVELOPE_TAIL)
    while True:
        event = dense_event(rng, len(events))
        size += len(event.encode()) + 1
        if size > target_bytes:
            return events
        events.append(event)


def string_event(target_bytes):
    """A text of words, some with escapes or non-ASCII letters: a block of
    them repeated."""
    words = ["quorvalin", "events", "Zoë", "line\nbreak", "tab\there", 'a "quote"', "naïve", "42", "≈"]
    rng = random.Random(50)
    block = " ".join(words[rng.randrange(len(words))] for _ in range(8192)) + " "
    text = block * (target_bytes // len(compact(block).encode()))
    return compact(text)


def event_stream(body):
    return f"event: message\ndata: {body}\n\n"


def event_stream_per_event(event_texts):
    """Splits the response at the events: every line feed that joins two data
    lines falls between JSON elements, where it is whitespace."""
    lines = [ENVELOPE_HEAD] + [text + "," for text in event_texts[:-1]] + [event_texts[-1], ENVELOPE_TAIL]
    return "event: message\n" + "".join(f"data: {line}\n" for line in lines) + "\n"


def main(out_dir):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    dense = dense_events(64 * MiB)
    files = {
        "small.json": response([compact({"id": 1, "kind": "order.created", "data": {"total": 12.5}})]),
        "big.json": response(big_events(64 * MiB)),
        "dense.json": response(dense),
        "dense-lines.sse": event_stream_per_event(dense),
        "zeros.json": response(["0"] * 5_000_000),
        "string.json": response([string_event(50 * MiB)]),
    }
    for name in ("small", "big", "dense"):
        files[f"{name}.sse"] = event_stream(files[f"{name}.json"])
    for name, body in files.items():
        (out / name).write_bytes(body.encode())


if __name__ == "__main__":
    main(sys.argv[1])
