#!/usr/bin/env python3
"""Admin API load check for brenlow, driven by wrk.

Writes a throw-away configuration (ten agent templates, a budget group with
per-user limits, the access log off, the admin API open to loopback), starts
the Release brenlow once so that it creates its event database, and stops it.
Then fills that database with --events events (one session_created per
session, turn ends, tool calls and results, budget consumption, feedback
votes, over the last day) through the DuckDB library the build uses, starts
brenlow again, creates --processes agent processes with POST /v1/agents, and
runs wrk at 1 and 32 connections against

    GET /v1/agents, /v1/budgets, /v1/dashboard, /v1/agents/<template>,
    GET /v1/feedback/stats

printing requests per second, p50 and p99 of each; last, wrk on
/v1/templates beside wrk on /health (the front door's own ceiling) and their
ratio. Every answer must be 200.

Python 3 standard library only (the DuckDB library through ctypes); needs
`wrk` (Debian package) on PATH.

    python3 scripts/bench/admin_load.py --brenlow build/release/bin/brenlow
"""

from __future__ import annotations

import argparse
import asyncio
import ctypes
import datetime
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Importing the modules beside this one leaves no byte code in the checkout.
sys.dont_write_bytecode = True
from wrk_support import HOST, free_port, run_wrk, wait_healthy, write

TEMPLATES = [f"t{i}" for i in range(10)]
DETAIL_TEMPLATE = "t3"
SESSIONS = 10000
ENDPOINTS = ["/v1/agents", "/v1/budgets", "/v1/dashboard", f"/v1/agents/{DETAIL_TEMPLATE}", "/v1/feedback/stats"]


def write_config(root: str, events_db: str) -> None:
    write(root, "config/server.yaml",
          "kernel:\n  live_reload: false\n  concurrency_limit: 64\n"
          f"logging:\n  filter: warn\n  duckdb_path: {events_db}\n  access_db_path: ''\n  jsonl_dir: ''\n")
    write(root, "config/budgets.yaml",
          "budget_groups:\n"
          "  - {name: team, refill_per_sec: 100000, max_bucket: 1000000, max_total: 4000000000,"
          " per_user: {refill_per_sec: 1000, max_bucket: 100000}}\n"
          "agents:\n" + "".join(f"  - {{template: {t}, group: team}}\n" for t in TEMPLATES[:5]))
    for t in TEMPLATES:
        write(root, f"config/agents/{t}/agent.yaml", f"name: {t}\ninstructions: Answer briefly.\n")


# ---------------------------------------------------------------------------
# The event database, filled through DuckDB's C API.


class DuckDb:
    def __init__(self, library: str, path: str):
        self.lib = ctypes.CDLL(library)
        self.lib.duckdb_result_error.restype = ctypes.c_char_p
        self.db = ctypes.c_void_p()
        self.con = ctypes.c_void_p()
        if self.lib.duckdb_open(path.encode(), ctypes.byref(self.db)) != 0:
            raise RuntimeError(f"cannot open {path}")
        if self.lib.duckdb_connect(self.db, ctypes.byref(self.con)) != 0:
            raise RuntimeError(f"cannot connect to {path}")

    def run(self, sql: str) -> None:
        result = ctypes.create_string_buffer(128)  # duckdb_result (48 bytes)
        state = self.lib.duckdb_query(self.con, sql.encode(), result)
        error = self.lib.duckdb_result_error(result) if state != 0 else None
        self.lib.duckdb_destroy_result(result)
        if state != 0:
            raise RuntimeError((error or b"query failed").decode(errors="replace"))

    def close(self) -> None:
        self.lib.duckdb_disconnect(ctypes.byref(self.con))
        self.lib.duckdb_close(ctypes.byref(self.db))


def seed_events(library: str, path: str, events: int) -> float:
    """`events` rows over the last day: one session_created per session
    first, then a mix of what turns leave behind."""
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
    t0 = time.monotonic()
    db = DuckDb(library, path)
    try:
        db.run(f"""
INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload)
SELECT
    TIMESTAMP '{now.isoformat(sep=" ")}' - to_seconds(CAST(86400 - (i * 86400) // {events} AS BIGINT)),
    'bench-s' || (i % {SESSIONS}),
    'u' || (i % 1000),
    'pid-' || (i % {SESSIONS}),
    CASE WHEN i < {SESSIONS} THEN 'session_created'
         WHEN i % 10 < 5 THEN 'turn_end'
         WHEN i % 10 = 5 THEN 'tool_call'
         WHEN i % 10 = 6 THEN 'tool_result'
         WHEN i % 10 = 7 THEN 'feedback'
         ELSE 'budget_consumed' END,
    CASE WHEN i < {SESSIONS} THEN '{{"template":"t' || (i % {SESSIONS} % 10) || '"}}'
         WHEN i % 10 < 5 THEN '{{"prompt_tokens":100,"completion_tokens":20}}'
         WHEN i % 10 = 5 THEN '{{"name":"search"}}'
         WHEN i % 10 = 6 THEN '{{"name":"search","success":true}}'
         WHEN i % 10 = 7 THEN '{{"value":"' || CASE WHEN i % 3 = 0 THEN 'dislike' ELSE 'like' END ||
                              '","template":"t' || (i % {SESSIONS} % 10) || '"}}'
         ELSE '{{"tokens":120,"spent_total":' || (i % 5000) || '}}' END
FROM range({events}) r(i)
""")
        db.run("CHECKPOINT")
    finally:
        db.close()
    return time.monotonic() - t0


# ---------------------------------------------------------------------------
# brenlow


def start(brenlow: str, root: str, port: int, log_name: str) -> subprocess.Popen:
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root, "CORVANE_BIND": f"{HOST}:{port}",
           "CORVANE_CONFIG_DIR": os.path.join(root, "config"), "NO_COLOR": "1"}
    with open(os.path.join(root, log_name), "w") as out:
        return subprocess.Popen([brenlow], cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)


def stop(server: subprocess.Popen) -> int:
    if server.poll() is None:
        server.send_signal(signal.SIGTERM)
        try:
            return server.wait(120)
        except subprocess.TimeoutExpired:
            server.kill()
    return server.wait()


async def create_processes(port: int, count: int, connections: int) -> tuple[int, list[str]]:
    """POST /v1/agents `count` times over `connections` keep-alive connections;
    the number created and the first few failures."""
    created = 0
    failures: list[str] = []
    queue = list(range(count))

    async def worker() -> None:
        nonlocal created
        reader, writer = await asyncio.open_connection(HOST, port)
        try:
            while queue:
                i = queue.pop()
                body = json.dumps({"name": TEMPLATES[i % len(TEMPLATES)]}).encode()
                writer.write(b"POST /v1/agents HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)
                await writer.drain()
                head = await reader.readuntil(b"\r\n\r\n")
                length = 0
                for line in head.split(b"\r\n")[1:]:
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                answer = await reader.readexactly(length)
                if b" 200 " in head.split(b"\r\n", 1)[0] + b" ":
                    created += 1
                elif len(failures) < 3:
                    failures.append(head.split(b"\r\n", 1)[0].decode() + " " + answer[:200].decode(errors="replace"))
        finally:
            writer.close()

    await asyncio.gather(*(worker() for _ in range(connections)))
    return created, failures


def get_json(port: int, target: str):
    import urllib.request

    with urllib.request.urlopen(f"http://{HOST}:{port}{target}", timeout=60) as r:
        return r.status, json.loads(r.read())


REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def server_arguments(description: str) -> argparse.ArgumentParser:
    """A parser with the Release brenlow and the DuckDB library the build uses."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--brenlow", default=os.path.join(REPO, "build/release/bin/brenlow"))
    parser.add_argument("--duckdb-library",
                        default=os.path.join(REPO, "third_party/npm/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so"))
    return parser


def brenlow_program(path: str) -> str | None:
    """The program's absolute path, or None (and why) when it cannot run."""
    brenlow = os.path.abspath(path)
    if not os.access(brenlow, os.X_OK):
        print(f"no brenlow program at {brenlow}; build it with scripts/build_release.sh or pass --brenlow",
              file=sys.stderr)
        return None
    return brenlow


def main() -> int:
    parser = server_arguments(__doc__)
    parser.add_argument("--processes", type=int, default=10000)
    parser.add_argument("--events", type=int, default=1000000)
    parser.add_argument("--duration", type=int, default=5, help="seconds of wrk per endpoint and level")
    parser.add_argument("--levels", default="1,32", help="comma-separated wrk connection counts")
    parser.add_argument("--threads", type=int, default=4, help="wrk threads (at most the connections)")
    parser.add_argument("--front-connections", type=int, default=64, help="wrk connections on /v1/templates and /health")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        print("wrk is not on PATH (Debian package wrk)", file=sys.stderr)
        return 2
    brenlow = brenlow_program(args.brenlow)
    if not brenlow:
        return 2
    levels = [int(x) for x in args.levels.split(",") if x.strip()]

    root = tempfile.mkdtemp(prefix="admin-load-")
    events_db = os.path.join(root, "logs", "events.db")
    write_config(root, events_db)
    port = free_port()
    server = None
    failed = False
    try:
        # A first start creates the event database with its schema.
        server = start(brenlow, root, port, "brenlow-first.out")
        if not wait_healthy(port, 60):
            print("brenlow did not become healthy; see", os.path.join(root, "brenlow-first.out"), file=sys.stderr)
            return 1
        stop(server)
        seed_secs = seed_events(args.duckdb_library, events_db, args.events)
        print(f"seeded {args.events} events over {SESSIONS} sessions in {seed_secs:.1f} s "
              f"({os.path.getsize(events_db) / 1e6:.0f} MB)")

        t0 = time.monotonic()
        server = start(brenlow, root, port, "brenlow.out")
        if not wait_healthy(port, 300):
            print("brenlow did not become healthy; see", os.path.join(root, "brenlow.out"), file=sys.stderr)
            return 1
        print(f"brenlow healthy over the filled database in {time.monotonic() - t0:.1f} s")
        t0 = time.monotonic()
        created, failures = asyncio.run(create_processes(port, args.processes, 32))
        print(f"created {created} processes in {time.monotonic() - t0:.1f} s")
        for f in failures:
            print("  failed:", f)
        if created != args.processes:
            return 1
        for target in ENDPOINTS:
            status, _ = get_json(port, target)
            if status != 200:
                print(f"{target} answered {status}", file=sys.stderr)
                return 1

        load = os.getloadavg()
        print(f"\nwrk -d{args.duration}s per row, {os.cpu_count()} cores, load average "
              f"{load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        print(f"{'endpoint':<22}{'conns':>6}{'req/s':>10}{'p50 ms':>10}{'p99 ms':>10}  errors")
        for target in ENDPOINTS:
            for n in levels:
                r = run_wrk(f"http://{HOST}:{port}{target}", min(args.threads, n), n, args.duration)
                errors = f"{r['non2xx']} non-2xx {r['socket_errors']}".strip()
                failed |= r["non2xx"] > 0 or r["rps"] == 0
                print(f"{target:<22}{n:>6}{r['rps']:>10.0f}{r['p50']:>10.2f}{r['p99']:>10.2f}  {errors}")

        front = {}
        for target in ("/health", "/v1/templates"):
            front[target] = run_wrk(f"http://{HOST}:{port}{target}", args.threads, args.front_connections,
                                    args.duration)
        base = front["/health"]["rps"] or float("nan")
        print(f"\nwrk -t{args.threads} -c{args.front_connections} -d{args.duration}s")
        print(f"{'target':<22}{'req/s':>10}{'p50 ms':>10}{'p99 ms':>10}{'ratio':>8}  errors")
        for target, r in front.items():
            errors = f"{r['non2xx']} non-2xx {r['socket_errors']}".strip()
            failed |= r["non2xx"] > 0 or r["rps"] == 0
            print(f"{target:<22}{r['rps']:>10.0f}{r['p50']:>10.2f}{r['p99']:>10.2f}{r['rps'] / base:>8.3f}  {errors}")
        return 1 if failed else 0
    finally:
        if server is not None:
            stop(server)
        if args.keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
