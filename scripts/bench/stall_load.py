#!/usr/bin/env python3
"""Stalled-client benchmark for brenlow: what clients that stop reading cost.

Starts the fake model server of chat_load.py and brenlow against it, then
opens --stalled chats whose agent answers 4 MiB at once, each from a socket
with a 4 KiB receive buffer that reads nothing after the response's head (a
phone that dropped off the network). Once brenlow's memory has settled it
prints the resident memory the stalled chats cost, each; then, while they
still stall, it runs --others chats of --turns-per-client paced turns and
prints their slowest turn beside the same load on an idle server; then it
sends the next message of --next of the stalled sessions and prints how long
each took to its end (a stalled turn is stopped by the session's next
message). Last, it closes the stalled sockets and checks that brenlow stops
cleanly.

Python 3 standard library only; reuses chat_load.py's client and helpers and
its fake model.

    python3 scripts/bench/stall_load.py --stalled 250
"""

from __future__ import annotations

import argparse
import asyncio
import json
import multiprocessing
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from chat_load import (
    HOST,
    PACED_TEXT,
    TurnError,
    free_port,
    http_status,
    memory_kb,
    one_turn,
    raise_nofile,
    start_brenlow,
    tail,
    write_config,
)
from fake_model import LARGE_MODEL, LARGE_PIECES, start_fake_server

LARGE_TEXT = "".join(LARGE_PIECES)


def add_large_agent(config: str, fake_port: int, stall_secs: int) -> None:
    """An agent on the fake model's large answer, and a write-stall limit
    longer than the run."""
    with open(os.path.join(config, "server.yaml")) as f:
        text = f.read()
    text = text.replace(
        "models:\n",
        "models:\n"
        "  large:\n"
        f"    base_url: http://{HOST}:{fake_port}/v1\n"
        "    api_key: bench\n"
        f"    model: {LARGE_MODEL}\n",
        1,
    )
    text += f"listener:\n  write_stall_secs: {stall_secs}\n"
    with open(os.path.join(config, "server.yaml"), "w") as f:
        f.write(text)
    os.makedirs(os.path.join(config, "agents", "bench-large"))
    with open(os.path.join(config, "agents", "bench-large", "agent.yaml"), "w") as f:
        f.write("name: bench-large\ninstructions: Answer at length.\nmodel: large\n")


def chat_body(model: str, text: str, session: str) -> bytes:
    return json.dumps({"model": model, "session": session, "messages": [{"role": "user", "content": text}]}).encode()


def open_stalled(port: int, session: str) -> socket.socket:
    """A chat request whose answer is never read past its head."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect((HOST, port))
    body = chat_body("bench-large", "tell me everything", session)
    s.sendall(
        b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        b"Content-Length: %d\r\n\r\n" % len(body) + body
    )
    return s


def settled_rss(pid: int, limit_secs: float) -> int:
    """brenlow's resident KiB once two samples a second apart agree within 1%."""
    last = memory_kb(pid).get("VmRSS", 0)
    deadline = time.monotonic() + limit_secs
    while time.monotonic() < deadline:
        time.sleep(1.0)
        now = memory_kb(pid).get("VmRSS", 0)
        if last and abs(now - last) <= last / 100:
            return now
        last = now
    return last


async def paced_chats(port: int, chats: int, turns: int, tag: str) -> tuple[list[float], int]:
    """`chats` chats of `turns` paced turns each: every turn's time, and the errors."""
    times: list[float] = []
    errors = 0

    async def chat(i: int) -> None:
        nonlocal errors
        for t in range(turns):
            body = chat_body("bench-paced", f"turn {t}", f"{tag}-{i}")
            try:
                _, whole, _ = await one_turn(port, body, False, PACED_TEXT)
                times.append(whole)
            except (TurnError, OSError, asyncio.IncompleteReadError) as e:
                errors += 1
                print(f"  {tag} chat {i} turn {t}: {e}", file=sys.stderr)

    await asyncio.gather(*(chat(i) for i in range(chats)))
    return times, errors


async def next_messages(port: int, sessions: list[str]) -> tuple[list[float], int]:
    """The next message of each stalled session, read whole: each one's time to its end."""
    times: list[float] = []
    errors = 0

    async def one(session: str) -> None:
        nonlocal errors
        try:
            _, whole, _ = await one_turn(port, chat_body("bench-large", "again", session), False, LARGE_TEXT)
            times.append(whole)
        except (TurnError, OSError, asyncio.IncompleteReadError) as e:
            errors += 1
            print(f"  next message of {session}: {e}", file=sys.stderr)

    await asyncio.gather(*(one(s) for s in sessions))
    return times, errors


def ms(values: list[float]) -> str:
    return f"{max(values) * 1000:.1f} ms" if values else "-"


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Clients that stop reading a large answer, against brenlow.")
    ap.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"), help="server program")
    ap.add_argument("--stalled", type=int, default=250, help="chats that stop reading")
    ap.add_argument("--others", type=int, default=16, help="paced chats run meanwhile")
    ap.add_argument("--turns-per-client", type=int, default=10, help="turns of each paced chat")
    ap.add_argument("--next", type=int, default=10, help="stalled sessions that send their next message")
    ap.add_argument("--fake-workers", type=int, default=4, help="processes serving the fake model")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory (configuration, logs)")
    args = ap.parse_args()
    if not os.access(args.brenlow, os.X_OK):
        print(f"no brenlow program at {args.brenlow}; build it with scripts/run.sh or pass --brenlow", file=sys.stderr)
        return 2

    raise_nofile()
    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(args.fake_workers)
    work = tempfile.mkdtemp(prefix="stall-load-")
    port = free_port()
    config = write_config(work, fake_port, args.stalled + args.others)
    add_large_agent(config, fake_port, 600)
    server, out_path, err_path = start_brenlow(args.brenlow, work, config, port)
    stalled: list[socket.socket] = []
    failed = False
    try:
        deadline = time.monotonic() + 60
        while http_status(port, "/health") != 200:
            if server.poll() is not None or time.monotonic() > deadline:
                print("brenlow did not become healthy:\n" + tail(out_path) + tail(err_path), file=sys.stderr)
                return 1
            time.sleep(0.1)
        print(f"brenlow {args.brenlow} pid {server.pid} on {HOST}:{port}; fake model on {HOST}:{fake_port}")

        idle_times, idle_errors = asyncio.run(paced_chats(port, args.others, args.turns_per_client, "idle"))
        idle_rss = settled_rss(server.pid, 10)
        print(f"idle: RSS {idle_rss / 1024:.1f} MiB; {args.others} paced chats alone: slowest turn {ms(idle_times)}")

        for i in range(args.stalled):
            stalled.append(open_stalled(port, f"stall-{i}"))
        stalled_rss = settled_rss(server.pid, 60)
        each = (stalled_rss - idle_rss) / max(args.stalled, 1)
        print(
            f"{args.stalled} stalled chats (4 MiB answers, 4 KiB receive buffers): RSS {stalled_rss / 1024:.1f} MiB, "
            f"{each / 1024:.2f} MiB each"
        )

        busy_times, busy_errors = asyncio.run(paced_chats(port, args.others, args.turns_per_client, "busy"))
        print(f"{args.others} paced chats beside them: slowest turn {ms(busy_times)}, {busy_errors} errors")

        chosen = [f"stall-{i}" for i in range(min(args.next, args.stalled))]
        next_times, next_errors = asyncio.run(next_messages(port, chosen))
        print(
            f"the next message of {len(chosen)} stalled sessions (each answer read whole): slowest {ms(next_times)}, "
            f"{next_errors} errors"
        )
        failed = idle_errors + busy_errors + next_errors > 0
    finally:
        for s in stalled:
            s.close()
        server.send_signal(signal.SIGTERM)
        try:
            code = server.wait(timeout=60)
        except subprocess.TimeoutExpired:
            server.kill()
            code = None
        print(f"brenlow stopped by SIGTERM, exit code {code}")
        for p in fake_procs:
            p.terminate()
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed or code != 0 else 0


if __name__ == "__main__":
    sys.exit(main())
