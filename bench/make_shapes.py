"""Writes replies of varied shapes for the benchmark, each from a seed and to
a size, so that no shape or seed is the only one measured:

- keys: every event with its own keys, 3 to 18 of 400 names, in any order;
- alternating: two kinds of event in turn, as an event stream feed mixes them;
- extra: dense events, every fifth with an extra member;
- wide: objects of 300 members sent in descending key order;
- doubles: arrays of doubles that need 16 or 17 significant digits;
- text: texts mostly outside ASCII (CJK, Cyrillic, emoji), some escaped;
- deep: events nested 60 levels deep;
- notifications: progress notifications on an event stream, then the response.

Usage: make_shapes.py OUT_DIR [SIZE_MIB [SEED [SHAPE...]]]; the files are
SHAPE.json (notifications.sse)."""

import json
import random
import sys
from pathlib import Path

MiB = 1024 * 1024
ENVELOPE_HEAD = '{"jsonrpc":"2.0","id":2,"result":{"structuredContent":{"status":"events","events":['
ENVELOPE_TAIL = '],"batch_id":"bat_1","ack_after_handling":"bat_1"}}}'


def compact(value, ascii_only=False):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=ascii_only)


def fill(target_bytes, make_event):
    """Events from make_event(index) until the response would pass the target."""
    events, size = [], len(ENVELOPE_HEAD) + len(ENVELOPE_TAIL)
    while True:
        event = make_event(len(events))
        size += len(event.encode()) + 1
        if size > target_bytes and events:
            return ENVELOPE_HEAD + ",".join(events) + ENVELOPE_TAIL
        events.append(event)


def scalar(rng):
    pick = rng.randrange(6)
    if pick == 0:
        return rng.randrange(-10**6, 10**12)
    if pick == 1:
        return round(rng.uniform(-1000, 1000), rng.randrange(1, 6))
    if pick == 2:
        return rng.random() < 0.5
    if pick == 3:
        return None
    return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz _-.") for _ in range(rng.randrange(0, 24)))


def keys_shape(rng, size):
    names = [f"{rng.choice(['user', 'order', 'item', 'x', 'meta', 'geo'])}_{i}" for i in range(400)]
    return fill(size, lambda i: compact({name: scalar(rng) for name in rng.sample(names, rng.randrange(3, 19))}))


def alternating_shape(rng, size):
    def event(i):
        if i % 2 == 0:
            return compact({"id": i, "kind": "order.paid", "user": {"id": rng.randrange(10**6), "vip": rng.random() < 0.1},
                            "amount": round(rng.uniform(0, 5000), 2), "currency": rng.choice(["EUR", "USD", "JPY"])})
        return compact({"type": "stock", "sku": f"SKU-{rng.randrange(10**8)}", "levels": [rng.randrange(100) for _ in range(4)],
                        "warehouse": {"code": rng.choice(["BER1", "HAM2", "MUC3"]), "open": True}, "at": rng.randrange(2**40)})
    return fill(size, event)


KINDS = ["order.new", "order.paid", "shipped", "refund", "cart"]
NAMES = ["Zoë Müller", "José Álvarez", "Łukasz Żółw", "Åsa Öberg", "Ngozi Okafor", "Aiko 山田"]


def extra_shape(rng, size):
    def event(i):
        value = {"id": i, "kind": rng.choice(KINDS), "seq": rng.randrange(2**63, 2**64),
                 "user": {"name": rng.choice(NAMES), "vip": rng.random() < 0.2},
                 "sum": round(rng.uniform(0, 10_000), 2), "rate": round(rng.random(), 3),
                 "qty": [rng.randrange(1, 9), rng.randrange(10, 99)], "note": "deliver\tafter 5pm"}
        if i % 5 == 4:
            value["coupon"] = f"C{rng.randrange(10**6)}"
        return compact(value)
    return fill(size, event)


def wide_shape(rng, size):
    keys = sorted((f"field_{rng.randrange(10**6):06d}_{i}" for i in range(300)), reverse=True)
    def event(i):
        members = [f'"{key}":{compact(scalar(rng))}' for key in keys]
        return "{" + ",".join(members) + "}"
    return fill(size, event)


def doubles_shape(rng, size):
    def event(i):
        numbers = []
        while len(numbers) < 32:
            number = rng.uniform(-1e6, 1e6) * 10.0 ** rng.randrange(-30, 30)
            if len(repr(number).lstrip("-").replace(".", "").split("e")[0].strip("0")) >= 16:
                numbers.append(repr(number))
        return "[" + ",".join(numbers) + "]"
    return fill(size, event)


SCRIPTS = [(0x4E00, 0x9FFF), (0x0410, 0x044F), (0x1F300, 0x1F64F), (0x3040, 0x30FF), (0xAC00, 0xD7A3)]


def text_shape(rng, size):
    def words(count):
        out = []
        for _ in range(count):
            low, high = rng.choice(SCRIPTS)
            out.append("".join(chr(rng.randrange(low, high + 1)) for _ in range(rng.randrange(1, 8))))
        return " ".join(out)
    def event(i):
        return compact({"id": i, "title": words(rng.randrange(2, 6)), "body": words(rng.randrange(10, 40)),
                        "tag": words(1)}, ascii_only=rng.random() < 0.1)
    return fill(size, event)


def deep_shape(rng, size):
    def event(i):
        value = {"leaf": scalar(rng), "n": i}
        for depth in range(60):
            value = {"level": depth, "child": value} if depth % 3 else [value, depth]
        return compact(value)
    return fill(size, event)


def notifications_shape(rng, size):
    lines, total = [], 0
    while total < size:
        note = compact({"jsonrpc": "2.0", "method": "notifications/progress",
                        "params": {"progressToken": "tok", "progress": len(lines), "total": 10**9,
                                   "message": "".join(rng.choice("abcdefgh ") for _ in range(rng.randrange(20, 200)))}})
        line = f"event: message\ndata: {note}\n\n"
        lines.append(line)
        total += len(line)
    response = ENVELOPE_HEAD + ",".join(compact({"id": i, "kind": "done"}) for i in range(10)) + ENVELOPE_TAIL
    return "".join(lines) + f"event: message\ndata: {response}\n\n"


SHAPES = {"keys": keys_shape, "alternating": alternating_shape, "extra": extra_shape, "wide": wide_shape,
          "doubles": doubles_shape, "text": text_shape, "deep": deep_shape, "notifications": notifications_shape}


def main(out_dir, size_mib="64", seed="1", *shapes):
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for shape in shapes or SHAPES:
        body = SHAPES[shape](random.Random(f"{shape}-{seed}"), int(float(size_mib) * MiB))
        suffix = "sse" if shape == "notifications" else "json"
        (out / f"{shape}.{suffix}").write_bytes(body.encode())


if __name__ == "__main__":
    main(*sys.argv[1:])
