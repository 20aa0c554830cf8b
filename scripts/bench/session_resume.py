#!/usr/bin/env python3
"""What resuming sessions from the message store costs on a large store.

Writes a throw-away configuration (one agent on the fake model), starts the
Release brenlow once so that it creates its stores with their own schema,
runs one chat turn as the web user the bench speaks for (to learn the user
id the server records for it), stops it, and fills the message store through
the DuckDB library the build uses with --messages messages (default
1,000,000) in sessions of --per-session messages (user messages carrying
their session's user and agent in `meta`, as the server writes them, and
the answers), in time order. Then it starts brenlow --runs times and
measures

    start-up to /health ok (resuming is lazy: start-up reads no
    conversation), the first message of a live session's next turn, and the
    first message of a stored session (each a different one, from the whole
    history), which resumes it

each turn against the fake model, the medians of --repetitions turns. The
difference of the two turns is what a resume costs.

Python 3 standard library only (the DuckDB library through ctypes).

    python3 scripts/bench/session_resume.py [--brenlow build/release/bin/brenlow]

The stores go under tmp-bench/ in the checkout (or --work), removed at the
end unless --keep.
"""

from __future__ import annotations

import json
import os
import shutil
import socket
import statistics
import sys
import time
import urllib.request

# Importing the modules beside this one leaves no byte code in the checkout.
sys.dont_write_bytecode = True
from admin_load import REPO, DuckDb, brenlow_program, get_json, server_arguments, start, stop
from fake_model import start_fake_server
from wrk_support import HOST, free_port, wait_healthy, write

USER = "bench-user"


def write_config(root: str, fake_port: int) -> None:
    write(root, "config/server.yaml",
          f"provider:\n  base_url: http://{HOST}:{fake_port}/v1\n  api_key: bench\n  model: fake\n"
          "kernel:\n  live_reload: false\n"
          "logging:\n  filter: warn\n  access_db_path: ''\n  jsonl_dir: ''\n"
          "  messages_retention_days: 3650\n")
    write(root, "config/agents/helper/agent.yaml", "name: helper\ninstructions: Answer briefly.\n")


def ticket(port: int) -> str:
    """The signed ticket of USER, as the widget gets it (the secret outlives a restart)."""
    body = json.dumps({"user_id": USER}).encode()
    request = urllib.request.Request(f"http://{HOST}:{port}/v1/user-ticket", data=body,
                                     headers={"content-type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as r:
        return json.loads(r.read())["token"]


def turn(port: int, token: str, session: str, text: str) -> float:
    """One chat turn as USER: its time in ms; a turn without its end raises."""
    body = json.dumps({"model": "helper", "session": session,
                       "messages": [{"role": "user", "content": text}]}).encode()
    t0 = time.perf_counter()
    with socket.create_connection((HOST, port), timeout=120) as s:
        s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  b"x-user-token: " + token.encode() + b"\r\nConnection: close\r\n"
                  b"Content-Length: %d\r\n\r\n" % len(body) + body)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    ms = (time.perf_counter() - t0) * 1000
    if b" 200 " not in answer.split(b"\r\n", 1)[0] + b" " or b"event: done" not in answer:
        raise RuntimeError(f"turn in {session} did not end: {answer[:300]!r}")
    return ms


def fill(library: str, messages_db: str, messages: int, per_session: int, user_id: str) -> float:
    t0 = time.monotonic()
    start_us = int(time.time() * 1e6) - 200 * 86400 * 1_000_000
    step_us = 200 * 86400 * 1_000_000 // messages
    meta = json.dumps({"user_id": user_id, "template": "helper"}).replace("'", "''")
    db = DuckDb(library, messages_db)
    try:
        db.run(f"""
INSERT INTO messages (id, scope, role, kind, content, meta, created_at)
SELECT nextval('messages_seq'), 'session:bench-' || (i // {per_session}),
    CASE WHEN i % 2 = 0 THEN 'user' ELSE 'assistant' END, 'message',
    CASE WHEN i % 2 = 0 THEN 'Which trail bike would you suggest for a first season, number ' || i || '?'
         ELSE 'The Trail 29 suits most riders; it comes in four sizes and is in stock.' END,
    CASE WHEN i % 2 = 0 THEN '{meta}' END,
    make_timestamp(CAST({start_us} + i * {step_us} AS BIGINT))
FROM range({messages}) r(i)
""")
        db.run("CHECKPOINT")
    finally:
        db.close()
    return time.monotonic() - t0


def main() -> int:
    parser = server_arguments(__doc__)
    parser.add_argument("--messages", type=int, default=1_000_000)
    parser.add_argument("--per-session", type=int, default=20)
    parser.add_argument("--repetitions", type=int, default=20)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default=os.path.join(REPO, "tmp-bench"))
    parser.add_argument("--keep", action="store_true", help="keep the stores")
    args = parser.parse_args()
    brenlow = brenlow_program(args.brenlow)
    if not brenlow:
        return 2
    root = os.path.join(os.path.abspath(args.work), "session-resume")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    fake_port, fakes = start_fake_server(1)
    port = free_port()
    server = None
    try:
        write_config(root, fake_port)
        server = start(brenlow, root, port, "brenlow-create.out")
        if not wait_healthy(port, 120):
            raise RuntimeError(f"brenlow did not start; see {root}/brenlow-create.out")
        token = ticket(port)
        turn(port, token, "probe", "hi")
        user_id = get_json(port, "/v1/sessions/probe")[1]["user_id"]
        if user_id != USER:
            raise RuntimeError(f"the probe's session has the user {user_id!r}")
        stop(server)
        server = None
        secs = fill(args.duckdb_library, os.path.join(root, "logs", "messages.db"), args.messages,
                    args.per_session, user_id)
        sessions = args.messages // args.per_session
        size = os.path.getsize(os.path.join(root, "logs", "messages.db"))
        print(f"{args.messages:,} messages in {sessions:,} sessions filled in {secs:.1f} s "
              f"(messages.db {size / 1e6:.0f} MB)", flush=True)
        starts, live, resumed = [], [], []
        stride = max(1, sessions // (args.runs * args.repetitions + 1))
        old = iter(range(0, sessions, stride))
        for run in range(args.runs):
            t0 = time.monotonic()
            server = start(brenlow, root, port, f"brenlow-{run}.out")
            if not wait_healthy(port, 600):
                raise RuntimeError(f"brenlow did not become healthy; see {root}/brenlow-{run}.out")
            starts.append((time.monotonic() - t0) * 1000)
            turn(port, token, "warm", "hi")  # the first turn of a start warms the provider's connection
            for i in range(args.repetitions):
                live_id = f"live-{run}-{i}"
                turn(port, token, live_id, "hi")
                live.append(turn(port, token, live_id, "and then?"))
                old_id = f"bench-{next(old)}"
                resumed.append(turn(port, token, old_id, "and then?"))
                if i == 0:
                    # The resumed session shows its stored messages and the new turn, once each.
                    shown = len(get_json(port, f"/v1/sessions/{old_id}")[1]["context"]["messages"])
                    if shown < args.per_session + 2:
                        raise RuntimeError(f"{old_id} did not resume: {shown} messages shown")
            stop(server)
            server = None
    finally:
        if server is not None:
            stop(server)
        for p in fakes:
            p.terminate()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    print(f"start-up to /health     median {statistics.median(starts):8.1f} ms "
          f"(runs: {', '.join(f'{t:.0f}' for t in starts)})")
    print(f"live turn               median {statistics.median(live):8.1f} ms")
    print(f"resumed session's turn  median {statistics.median(resumed):8.1f} ms")
    print(f"a resume costs          {statistics.median(resumed) - statistics.median(live):8.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
