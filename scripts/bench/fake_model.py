#!/usr/bin/env python3
"""A fake OpenAI-compatible model server for trying and measuring brenlow.

It answers every POST to .../chat/completions with the same streamed answer
(server-sent events in the provider's chunk format, then `data: [DONE]`),
whatever the request says; anything else gets 404. It checks no key.

The answer starts with the "<ANSWER>" marker line that brenlow's agents are
asked to write before their answer, so brenlow streams it on at once. The
model named in the request decides the pace: "fake-paced" (the PACED_MODEL)
sends its pieces and its finish PACE_MS apart, and "[DONE]" with the finish;
"fake-large" (the LARGE_MODEL) a 4 MiB answer at once, "fake-huge" (the
HUGE_MODEL) an 8 MiB one in pieces of 2 KiB, "fake-huge-wide" (the
HUGE_WIDE_MODEL) the same in pieces of 64 KiB; any other model sends its
short answer all at once.

    python3 scripts/bench/fake_model.py --port 8089

Python 3 standard library only; `chat_load.py` imports it.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import multiprocessing
import signal
import socket

HOST = "127.0.0.1"

# What the fake model answers after its marker line, piece by piece; the
# client checks that brenlow streams exactly this text back.
MARKER = "<ANSWER>\n"
ANSWER_PIECES = ["Hello", " from", " the", " bench", "."]
ANSWER_TEXT = "".join(ANSWER_PIECES)

# The paced answer: PACED_PIECES pieces, PACE_MS apart.
PACED_MODEL = "fake-paced"


def paced_pieces(count: int) -> list[str]:
    """The pieces of a paced answer `count` pieces long (at least one)."""
    return [f"w{i} " for i in range(max(count, 1) - 1)] + ["end."]


PACED_PIECES = paced_pieces(20)
PACED_TEXT = "".join(PACED_PIECES)
PACE_MS = 5

# The large answer: LARGE_PIECES pieces of 2 KiB (4 MiB), sent as fast as
# the connection takes them, for clients that stop reading.
LARGE_MODEL = "fake-large"
LARGE_PIECES = ["x" * 2047 + " " for _ in range(2048)]

# The huge answer: HUGE_PIECES pieces of 2 KiB (8 MiB), sent the same way.
HUGE_MODEL = "fake-huge"
HUGE_PIECES = ["y" * 2047 + " " for _ in range(4096)]
HUGE_WIDE_MODEL = "fake-huge-wide"
HUGE_WIDE_PIECES = ["z" * 65535 + " " for _ in range(128)]


# ---------------------------------------------------------------------------
# Fake model server


def _sse(obj) -> bytes:
    return b"data: " + json.dumps(obj, separators=(",", ":")).encode() + b"\n\n"


def _chunk(data: bytes) -> bytes:
    return b"%x\r\n" % len(data) + data + b"\r\n"


def _events(pieces: list[str]) -> list[bytes]:
    """The chunks of one streamed answer: the marker, each piece, the usage, the end."""
    events = [_sse({"choices": [{"index": 0, "delta": {"content": p}}]}) for p in [MARKER] + pieces]
    events.append(
        _sse(
            {
                "choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
                "usage": {"prompt_tokens": 12, "completion_tokens": len(pieces), "total_tokens": 12 + len(pieces)},
            }
        )
    )
    events.append(b"data: [DONE]\n\n")
    return [_chunk(e) for e in events]


_STREAM_HEAD = (
    b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    b"Transfer-Encoding: chunked\r\n\r\n"
)
_INSTANT = _STREAM_HEAD + b"".join(_events(ANSWER_PIECES)) + b"0\r\n\r\n"
_PACED = _events(PACED_PIECES)


def set_paced_pieces(count: int) -> str:
    """Makes the paced answer `count` pieces long, in this process and in the
    servers start_fake_server starts after the call; its text."""
    global PACED_PIECES, PACED_TEXT, _PACED
    PACED_PIECES = paced_pieces(count)
    PACED_TEXT = "".join(PACED_PIECES)
    _PACED = _events(PACED_PIECES)
    return PACED_TEXT


_WHOLE = {}  # model -> its whole response, made on first use


def _whole(model: str, pieces: list[str]) -> bytes:
    if model not in _WHOLE:
        _WHOLE[model] = _STREAM_HEAD + b"".join(_events(pieces)) + b"0\r\n\r\n"
    return _WHOLE[model]


async def _fake_connection(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
    # Each paced piece goes out when it is written, as a real provider's do:
    # connections accepted from a socket handed to the loop are left with
    # Nagle's algorithm on, which holds a piece back until the client's
    # delayed acknowledgement of the one before (40 ms on a kept connection).
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        while True:
            try:
                head = await reader.readuntil(b"\r\n\r\n")
            except (asyncio.IncompleteReadError, ConnectionError):
                return
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = (lines[0].split(" ", 2) + ["", ""])[:3]
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            if headers.get("expect", "").lower() == "100-continue":
                writer.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            length = int(headers.get("content-length", "0") or 0)
            body = await reader.readexactly(length) if length else b""
            close = headers.get("connection", "").lower() == "close"
            if method == "POST" and target.split("?")[0].endswith("/chat/completions"):
                compact = body.replace(b" ", b"")
                if f'"model":"{LARGE_MODEL}"'.encode() in compact:
                    writer.write(_whole(LARGE_MODEL, LARGE_PIECES))
                elif f'"model":"{HUGE_MODEL}"'.encode() in compact:
                    writer.write(_whole(HUGE_MODEL, HUGE_PIECES))
                elif f'"model":"{HUGE_WIDE_MODEL}"'.encode() in compact:
                    writer.write(_whole(HUGE_WIDE_MODEL, HUGE_WIDE_PIECES))
                elif f'"model":"{PACED_MODEL}"'.encode() in compact:
                    writer.write(_STREAM_HEAD + _PACED[0])
                    # Each piece and the finish come PACE_MS apart; "[DONE]"
                    # follows the finish at once, as services send their end.
                    for piece in _PACED[1:-1]:
                        await writer.drain()
                        await asyncio.sleep(PACE_MS / 1000.0)
                        writer.write(piece)
                    writer.write(_PACED[-1])
                    writer.write(b"0\r\n\r\n")
                else:
                    writer.write(_INSTANT)
            else:
                text = b"not found\n"
                writer.write(
                    b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(text)
                    + text
                )
            await writer.drain()
            if close:
                return
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


def _fake_server_main(sock: socket.socket) -> None:
    if multiprocessing.parent_process() is not None:
        signal.signal(signal.SIGINT, signal.SIG_IGN)

    async def serve() -> None:
        server = await asyncio.start_server(_fake_connection, sock=sock, backlog=4096)
        async with server:
            await server.serve_forever()

    asyncio.run(serve())


def start_fake_server(workers: int) -> tuple[int, list[multiprocessing.Process]]:
    """Binds one listening socket and serves it from `workers` processes."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((HOST, 0))
    sock.listen(4096)
    port = sock.getsockname()[1]
    procs = []
    for _ in range(workers):
        p = multiprocessing.Process(target=_fake_server_main, args=(sock,), daemon=True)
        p.start()
        procs.append(p)
    sock.close()
    return port, procs


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8089, help="port on 127.0.0.1 (default 8089)")
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((HOST, args.port))
    sock.listen(128)
    print(f"fake model listening on http://{HOST}:{args.port}/v1 (answer: {ANSWER_TEXT!r})", flush=True)
    try:
        _fake_server_main(sock)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
