#!/usr/bin/env python3
"""Slow-reader benchmark for brenlow: what a client that pauses in a large answer costs.

Starts the fake model server of chat_load.py and, for each trial, a fresh
brenlow against it whose agent answers 8 MiB at once (the fake model's
"fake-huge"). A trial runs --chats chats at the same time, in one of two
kinds, alternating over --rounds rounds:

- "keep up": each client reads its answer as it comes;
- "pause": each client reads the response's head and first `token`, reads
  nothing for --pause seconds, then reads the rest.

The answer comes in pieces of 2 KiB, with --wide of 64 KiB (what a
provider that sends large deltas costs).

Every client checks that its answer arrived whole, then `done`. The trial's
figure is brenlow's growth: its peak resident memory during the chats (read
from /proc every 20 ms) less its settled memory before them. At the end it
prints each kind's median growth and the difference, pause less keep up,
which is what the paused readers cost.

Python 3 standard library only; reuses chat_load.py's helpers and its fake
model.

    python3 scripts/bench/slow_readers.py --brenlow build/release/bin/brenlow
"""

from __future__ import annotations

import argparse
import asyncio
import json
import multiprocessing
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
from chat_load import HOST, free_port, http_status, memory_kb, raise_nofile, start_brenlow, tail, write_config
from stall_load import settled_rss
from fake_model import ANSWER_TEXT, HUGE_MODEL, HUGE_PIECES, HUGE_WIDE_MODEL, HUGE_WIDE_PIECES, start_fake_server


def add_huge_agent(config: str, fake_port: int, model: str) -> None:
    with open(os.path.join(config, "server.yaml")) as f:
        text = f.read()
    text = text.replace(
        "models:\n",
        "models:\n"
        "  huge:\n"
        f"    base_url: http://{HOST}:{fake_port}/v1\n"
        "    api_key: bench\n"
        f"    model: {model}\n",
        1,
    )
    with open(os.path.join(config, "server.yaml"), "w") as f:
        f.write(text)
    os.makedirs(os.path.join(config, "agents", "bench-huge"))
    with open(os.path.join(config, "agents", "bench-huge", "agent.yaml"), "w") as f:
        f.write("name: bench-huge\ninstructions: Answer at length.\nmodel: huge\n")


class ChatError(Exception):
    pass


async def chat(port: int, session: str, agent: str, expected: str, pause: float) -> None:
    """One streamed chat; with `pause`, nothing is read for that long after the first token."""
    body = json.dumps({"model": agent, "session": session, "messages": [{"role": "user", "content": "go"}]}).encode()
    reader, writer = await asyncio.open_connection(HOST, port)
    try:
        writer.write(
            b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body
        )
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        if b" 200 " not in head.split(b"\r\n", 1)[0]:
            raise ChatError(head.split(b"\r\n", 1)[0].decode("latin-1"))
        chunked = b"transfer-encoding: chunked" in head.lower()
        buf = b""
        text: list[str] = []
        paused = pause <= 0
        while True:
            if chunked:
                size = int((await reader.readline()).split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    raise ChatError("the body ended before done")
                buf += (await reader.readexactly(size + 2))[:-2]
            else:
                data = await reader.read(65536)
                if not data:
                    raise ChatError("the connection closed before done")
                buf += data
            while b"\n\n" in buf:
                frame, buf = buf.split(b"\n\n", 1)
                event, data = "", ""
                for line in frame.decode("utf-8").split("\n"):
                    if line.startswith("event:"):
                        event = line[6:].strip()
                    elif line.startswith("data:"):
                        data += line[5:].lstrip(" ")
                if event == "token":
                    text.append(json.loads(data)["content"])
                    if not paused:
                        paused = True
                        await asyncio.sleep(pause)
                elif event == "done":
                    got = "".join(text)
                    if got != expected:
                        raise ChatError(f"the answer is not whole: {len(got)} of {len(expected)} bytes")
                    return
                elif event == "error":
                    raise ChatError(f"error event: {data[:200]}")
    finally:
        writer.close()


def trial(program: str, fake_port: int, kind: str, chats: int, pause: float, model: str, text: str) -> tuple[int, int]:
    """One fresh brenlow, `chats` chats of the given kind: (settled KiB before, peak KiB during)."""
    work = tempfile.mkdtemp(prefix="slow-readers-", dir=os.environ.get("BENCH_TMP") or None)
    port = free_port()
    config = write_config(work, fake_port, chats + 8)
    add_huge_agent(config, fake_port, model)
    server, out_path, err_path = start_brenlow(program, work, config, port)
    try:
        deadline = time.monotonic() + 60
        while http_status(port, "/health") != 200:
            if server.poll() is not None or time.monotonic() > deadline:
                raise ChatError("brenlow did not become healthy:\n" + tail(out_path) + tail(err_path))
            time.sleep(0.1)
        # One short turn first, so that what any first turn sets up is in the base.
        asyncio.run(chat(port, f"{kind}-warm", "bench", ANSWER_TEXT, 0))
        base = settled_rss(server.pid, 20)
        peak = base
        done = threading.Event()

        def sample() -> None:
            nonlocal peak
            while not done.is_set():
                peak = max(peak, memory_kb(server.pid).get("VmRSS", 0))
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()

        async def run_all() -> None:
            wait = pause if kind == "pause" else 0
            await asyncio.gather(*(chat(port, f"{kind}-{i}", "bench-huge", text, wait) for i in range(chats)))

        try:
            asyncio.run(run_all())
        finally:
            done.set()
            sampler.join()
        return base, peak
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Clients that pause in an 8 MiB answer against ones that keep up.")
    ap.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"), help="server program")
    ap.add_argument("--chats", type=int, default=4, help="chats at the same time in each trial")
    ap.add_argument("--pause", type=float, default=15.0, help="seconds a pausing reader reads nothing")
    ap.add_argument("--rounds", type=int, default=2, help="rounds of the two kinds, alternating")
    ap.add_argument("--fake-workers", type=int, default=4, help="processes serving the fake model")
    ap.add_argument("--wide", action="store_true", help="the answer in pieces of 64 KiB instead of 2 KiB")
    args = ap.parse_args()
    model, pieces = (HUGE_WIDE_MODEL, HUGE_WIDE_PIECES) if args.wide else (HUGE_MODEL, HUGE_PIECES)
    text = "".join(pieces)
    if not os.access(args.brenlow, os.X_OK):
        print(f"no brenlow program at {args.brenlow}; pass --brenlow", file=sys.stderr)
        return 2

    raise_nofile()
    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(args.fake_workers)
    growth: dict[str, list[float]] = {"keep up": [], "pause": []}
    try:
        for r in range(args.rounds):
            for kind in ("keep up", "pause"):
                t0 = time.monotonic()
                base, peak = trial(args.brenlow, fake_port, kind, args.chats, args.pause, model, text)
                grew = (peak - base) / 1024
                growth[kind].append(grew)
                print(
                    f"round {r + 1} {kind:<8}: {args.chats} chats of 8 MiB in {time.monotonic() - t0:.1f} s; "
                    f"RSS {base / 1024:.1f} MiB before, peak {peak / 1024:.1f} MiB: +{grew:.1f} MiB",
                    flush=True,
                )
    except ChatError as e:
        print(f"failed: {e}", file=sys.stderr)
        return 1
    finally:
        for p in fake_procs:
            p.terminate()
    keep, paused = statistics.median(growth["keep up"]), statistics.median(growth["pause"])
    print(
        f"\nmedian growth: keep up +{keep:.1f} MiB, pause {args.pause:g} s +{paused:.1f} MiB; "
        f"the paused readers cost {paused - keep:+.1f} MiB ({(paused - keep) / args.chats:+.1f} MiB each)"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
