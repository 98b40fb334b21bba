#!/usr/bin/env python3
"""Writes the corpus scripts of the room server's fuzz target that run with join
tokens: logins with tokens of every kind (valid presenter, viewer and drawing
viewer; missing, tampered, alg none, RS256, expired, not yet valid, another room),
then what viewers and presenters send, and links with and without keys.
Run it from this folder; the tokens use the target's secret and its fixed time."""
import base64, hashlib, hmac, json, struct

SECRET = b"the fuzz target's secret, 32 bytes or more"
NOW = 1700000000


def part(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def token(claims, header=None, secret=SECRET):
    head = part(json.dumps(header or {"alg": "HS256", "typ": "JWT"}).encode())
    body = part(json.dumps(claims).encode())
    signature = part(hmac.new(secret, (head + "." + body).encode(), hashlib.sha256).digest())
    return head + "." + body + "." + signature


def claims(room=1, role="viewer", **more):
    c = {"room": room, "role": role, "exp": NOW + 3600}
    c.update(more)
    return c


def packet(kind, body):
    return bytes([0x1C, kind]) + struct.pack("<H", len(body)) + body


def join(account, room=1):
    return packet(0x64, struct.pack("<IHH", 2222, room, 0) + account.encode() + b"\n127.0.0.1\t3.06" + b"\0" * 4)


def action(code, view, owner, payload=b""):
    return packet(0x6F, struct.pack("<HHHH", code, view, owner, len(payload)) + payload)


def accept():
    return bytes([0, 0])


def send(c, data):
    return bytes([1, c]) + struct.pack("<H", len(data)) + data


def close(c):
    return bytes([5, c])


def script(*events):
    return b"TOKENS\n" + b"".join(events)


presenter = token(claims(role="presenter", name="teacher"))
viewer = token(claims(name="pupil"))
drawer = token(claims(draw=True))
valid = token(claims())
head, body, signature = valid.split(".")
tampered = head + "." + part(json.dumps(claims(role="presenter")).encode()) + "." + signature
refused = [
    "580",
    tampered,
    part(b'{"alg":"none"}') + "." + body + ".",
    token(claims(), header={"alg": "RS256", "typ": "JWT"}),
    token(claims(exp=NOW - 31)),
    token(claims(nbf=NOW + 31)),
    token(claims(room=2)),
    token(claims(room=9)),
    token(claims(), secret=b"another secret of at least 32 bytes"),
]

admitted = script(
    accept(), accept(), accept(),
    send(0, join(presenter)), send(1, join(viewer)), send(2, join(drawer)),
    send(1, action(7, 1, 120, b"\x03\x00")), send(1, action(8, 5, 120)), send(1, action(10, 30, 121)),
    send(1, packet(0x7B, struct.pack("<III", 121, 5, 4) + b"v.doc\0\0\0\0")), send(1, packet(0x7C, b"vvvv")),
    send(1, packet(0x7D, b"")), send(1, packet(0xAB, b"v.pgx".ljust(24, b"\0") + struct.pack("<III", 121, 6, 0) + b"http://x\0\0\0\0")),
    send(1, packet(0xAA, b"x\r\n120\0")), send(1, packet(0x84, b"text\0")), send(1, action(50, 1, 120, b"\0" * 40)),
    send(2, action(50, 1, 120, b"\0" * 40)), send(2, action(7, 1, 120, b"\x02\x00")),
    send(0, packet(0x7B, struct.pack("<III", 120, 5, 4) + b"p.doc\0\0\0\0")), send(0, packet(0x7C, b"pppp")),
    send(0, packet(0x7D, b"")), send(0, action(7, 5, 120, b"\x01\x00")), send(0, action(8, 5, 120)),
    close(1), close(0),
)
refusals = script(*[e for t in refused for e in (accept(), send(0, join(t)))])
links = script(
    accept(), send(0, join(presenter)),
    accept(), send(1, packet(0x77, struct.pack("<HHI", 1, 0, 120))),
    accept(), send(1, packet(0x77, struct.pack("<HHIQ", 1, 0, 120, 0x1234))),
    accept(), send(1, packet(0x77, struct.pack("<HHI", 1, 0, 999))),
    close(0),
)
for name, data in [("tokens_admitted", admitted), ("tokens_refused", refusals), ("tokens_links", links)]:
    with open("corpus/" + name, "wb") as out:
        out.write(data)
