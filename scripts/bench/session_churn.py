#!/usr/bin/env python3
"""Session churn benchmark for brenlow: what many short sessions leave behind.

Starts the fake model server and brenlow against it with the server's own
defaults (its access log, its JSONL traces, its log filter) but a short
session idle time, then runs --rounds rounds of --round one-turn chats, each
in a NEW session, --concurrency at a time. The sessions are never closed:
each expires after --ttl seconds and the sweeper removes it. After each round
the script waits for the sweep (the dashboard shows no live session; with a
--retention of terminated processes, no process left in the table once it
has passed; with the server's own, 600 s, the table keeps its cap of 10,000
terminated processes, which the figures include) and for the server's next
release of freed memory, then prints the server's resident memory with a
breakdown:

- anon / file: the anonymous and file-backed resident memory
  (/proc/<pid>/smaps_rollup);
- glibc use: the bytes in use in the C library's allocator, all arenas and
  its own mappings (malloc_stats(), called in the server by gdb; it writes
  to the server's stderr);
- duck use / duck res: the bytes DuckDB's own allocator (jemalloc, in its
  library; the stores' buffer pools, bounded by each store's memory_limit)
  has allocated and holds resident (its mallctl, called by gdb);
- rest: anonymous memory neither allocator uses: glibc's free memory that
  it keeps (fragmentation), thread stacks.
The allocator figures are skipped without gdb or with --no-gdb.

At the end: RSS after the last round against after the first (goal: within
50 MB) and against the round before (the last round's own growth).

Python 3 standard library only; reuses chat_load.py's client and helpers,
soak.py's round runner and the fake model.

    python3 scripts/bench/session_churn.py --rounds 4 --round 20000 --concurrency 64
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
from chat_load import (HOST, free_port, get_json, http_status, memory_kb, raise_nofile, start_brenlow, stopped_fields,
                       tail)
from fake_model import start_fake_server
from soak import AGENT, run_round


def write_config(root: str, fake_port: int, args) -> str:
    config = os.path.join(root, "config")
    os.makedirs(os.path.join(config, "agents", AGENT))
    kernel = [
        f"  concurrency_limit: {max(args.concurrency, 64)}",
        "  live_reload: false",
        f"  session_ttl_secs: {args.ttl}",
        f"  session_cleanup_interval_secs: {args.interval}",
    ]
    if args.retention is not None:
        kernel.append(f"  terminated_retention_secs: {args.retention}")
    with open(os.path.join(config, "server.yaml"), "w") as f:
        f.write(
            "provider:\n"
            f"  base_url: http://{HOST}:{fake_port}/v1\n"
            "  api_key: churn\n"
            "  model: fake\n"
            "kernel:\n" + "\n".join(kernel) + "\n"
        )
        if args.quiet_logs:
            f.write("logging:\n  filter: warn\n  access_db_path: ''\n")
    with open(os.path.join(config, "agents", AGENT, "agent.yaml"), "w") as f:
        f.write(f"name: {AGENT}\ninstructions: Answer briefly.\n")
    return config


def smaps_kb(pid: int) -> dict:
    out = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                m = re.match(r"(\w+):\s+(\d+) kB", line)
                if m:
                    out[m.group(1)] = int(m.group(2))
    except OSError:
        pass
    return out


MALLCTL = "((int(*)(const char*, void*, unsigned long*, void*, unsigned long))duckdb_je_mallctl)"


def allocator_stats(pid: int, err_path: str) -> dict:
    """What the two allocators hold, read in the server by gdb: glibc's
    bytes in use over all arenas and its own mappings (malloc_stats(), which
    writes to the server's stderr), and DuckDB's allocator (jemalloc, in its
    library): the bytes its allocations use and those resident."""
    if not shutil.which("gdb"):
        return {}
    start = os.path.getsize(err_path)
    commands = [
        "call (void)malloc_stats()",
        "set $p = (unsigned long*)malloc(32)",
        "set *($p + 1) = 8",
        "set *($p + 3) = 1",
        f'call {MALLCTL}("epoch", 0, 0, $p + 3, 8)',
        f'call {MALLCTL}("stats.allocated", $p, $p + 1, 0, 0)',
        'printf "je_allocated=%lu\\n", *$p',
        f'call {MALLCTL}("stats.resident", $p, $p + 1, 0, 0)',
        'printf "je_resident=%lu\\n", *$p',
        "call (void)free($p)",
    ]
    argv = ["gdb", "-p", str(pid), "-batch", "-nx"]
    for c in commands:
        argv += ["-ex", c]
    try:
        run = subprocess.run(argv, capture_output=True, text=True, timeout=120, check=False)
    except subprocess.TimeoutExpired:
        return {}
    out = {}
    for key in ("je_allocated", "je_resident"):
        m = re.search(key + r"=(\d+)", run.stdout)
        if m:
            out[key] = int(m.group(1))
    with open(err_path, errors="replace") as f:
        f.seek(start)
        text = f.read()
    total = re.search(r"Total \(incl\. mmap\):\s*system bytes\s*=\s*(\d+)\s*in use bytes\s*=\s*(\d+)", text)
    if total:
        out["glibc_in_use"] = int(total.group(2))
    return out


def settle(port: int, args) -> tuple[float, int | None]:
    """Waits for the sweep: no live session, then no process left in the
    table (within the retention and two sweeps); then for the release of
    freed memory. The wait and the processes left."""
    t0 = time.monotonic()
    deadline = t0 + args.settle
    left = None
    while time.monotonic() < deadline:
        d = get_json(port, "/v1/dashboard")
        if d and d.get("active_sessions") == 0:
            left = d.get("active_processes")
            break
        time.sleep(0.5)
    # With the server's retention (600 s) the terminated processes stay:
    # the table then holds up to its cap of them, which the figures include.
    limit = time.monotonic() + (0 if args.retention is None else args.retention + 2 * args.interval + 2)
    while left and time.monotonic() < min(limit, deadline):
        time.sleep(0.5)
        d = get_json(port, "/v1/dashboard")
        if d:
            left = d.get("active_processes")
    time.sleep(args.release_wait)
    return time.monotonic() - t0, left


def mib(kb: float) -> str:
    return f"{kb / 1024:.1f}"


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Rounds of one-turn chats in new sessions that expire; RSS per round.")
    ap.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"), help="server program")
    ap.add_argument("--rounds", type=int, default=4, help="measured rounds")
    ap.add_argument("--round", type=int, default=20000, help="sessions per round")
    ap.add_argument("--concurrency", type=int, default=64, help="sessions at a time")
    ap.add_argument("--ttl", type=int, default=5, help="kernel.session_ttl_secs")
    ap.add_argument("--interval", type=int, default=2, help="kernel.session_cleanup_interval_secs")
    ap.add_argument("--retention", type=int, default=-1,
                    help="kernel.terminated_retention_secs; -1 (the default) keeps the server's own")
    ap.add_argument("--quiet-logs", action="store_true",
                    help="as soak.py: log filter warn and no access log (default: the server's logging defaults)")
    ap.add_argument("--release-wait", type=float, default=21.0,
                    help="seconds waited after the sweep: a store is idle 10 s after its last write, and the "
                         "server releases what idle stores and its allocators hold every 10 s")
    ap.add_argument("--settle", type=float, default=900.0, help="longest wait for the sweep after a round (s)")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds a turn may take")
    ap.add_argument("--client-workers", type=int, default=4, help="processes the clients are spread over")
    ap.add_argument("--fake-workers", type=int, default=4, help="processes serving the fake model")
    ap.add_argument("--no-gdb", action="store_true", help="no allocator figures (they need gdb)")
    ap.add_argument("--dir", default=None, help="where the server's temporary stores go (default: the system's)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = ap.parse_args()
    if args.retention is not None and args.retention < 0:
        args.retention = None
    if args.rounds <= 0 or args.round <= 0 or args.concurrency <= 0:
        print("--rounds, --round and --concurrency must be positive", file=sys.stderr)
        return 2
    if not os.access(args.brenlow, os.X_OK):
        print(f"no brenlow program at {args.brenlow}; build it with scripts/build_release.sh", file=sys.stderr)
        return 2

    raise_nofile()
    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(args.fake_workers)
    if args.dir:
        os.makedirs(args.dir, exist_ok=True)
    work = os.path.abspath(tempfile.mkdtemp(prefix="churn-", dir=args.dir))
    port = free_port()
    config = write_config(work, fake_port, args)
    # Not in bench mode: every session makes and drops a budget group of its own.
    server, out_path, err_path = start_brenlow(args.brenlow, work, config, port, bench_mode=False, quiet=False)
    rss = []
    total_errors = 0
    exit_code = None
    try:
        deadline = time.monotonic() + 60
        while http_status(port, "/health") != 200:
            if server.poll() is not None or time.monotonic() > deadline:
                print("brenlow did not become healthy:\n" + tail(out_path) + tail(err_path), file=sys.stderr)
                return 1
            time.sleep(0.1)
        time.sleep(args.release_wait)
        idle = memory_kb(server.pid).get("VmRSS", 0)
        print(f"brenlow {args.brenlow} pid {server.pid}; {args.rounds} rounds of {args.round} new sessions, "
              f"{args.concurrency} at a time; ttl {args.ttl} s, sweep every {args.interval} s, retention "
              f"{'default' if args.retention is None else str(args.retention) + ' s'}; logs: "
              f"{'warn, no access log' if args.quiet_logs else 'defaults'}")
        print(f"idle: RSS {mib(idle)} MiB")
        print(f"{'round':>5} {'sess/s':>7} {'RSS MiB':>8} {'+round':>7} {'anon':>7} {'file':>6} {'glibc use':>9} "
              f"{'duck use':>8} {'duck res':>8} {'rest':>7} {'procs':>6} {'sweep s':>7} {'errors':>6}")
        with multiprocessing.Pool(args.client_workers) as pool:
            for r in range(args.rounds):
                t0 = time.monotonic()
                done, errors = run_round(pool, port, r * args.round, args.round, args.concurrency,
                                         args.client_workers, "expire", args.timeout, "c")
                wall = time.monotonic() - t0
                if server.poll() is not None:
                    print(f"brenlow exited with {server.returncode}:\n" + tail(out_path) + tail(err_path))
                    break
                waited, left = settle(port, args)
                now = memory_kb(server.pid).get("VmRSS", 0)
                smaps = smaps_kb(server.pid)
                stats = {} if args.no_gdb else allocator_stats(server.pid, err_path)
                n_err = sum(v for k, v in errors.items() if "not counted" not in k)
                total_errors += n_err
                grew = now - rss[-1] if rss else now - idle
                rss.append(now)
                anon = smaps.get("Anonymous", 0)

                def fig(key: str) -> str:
                    return mib(stats[key] / 1024) if key in stats else "-"

                rest = "-"
                if "glibc_in_use" in stats and "je_resident" in stats:
                    rest = mib(anon - (stats["glibc_in_use"] + stats["je_resident"]) / 1024)
                print(f"{r + 1:>5} {done / wall:>7.0f} {mib(now):>8} {grew / 1024:>+7.1f} {mib(anon):>7} "
                      f"{mib(smaps.get('Rss', 0) - anon):>6} {fig('glibc_in_use'):>9} {fig('je_allocated'):>8} "
                      f"{fig('je_resident'):>8} {rest:>7} {'-' if left is None else left:>6} {waited:>7.1f} "
                      f"{n_err:>6}", flush=True)
                for text, n in sorted(errors.items(), key=lambda kv: -kv[1])[:3]:
                    print(f"    {n} x {text}")
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                exit_code = server.wait(120)
            except subprocess.TimeoutExpired:
                server.kill()
                exit_code = server.wait()
        else:
            exit_code = server.returncode
        for p in fake_procs:
            p.terminate()
        for p in fake_procs:
            p.join(5)
        stopped_fields(out_path)
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print()
    if len(rss) >= 2:
        print(f"RSS after round {len(rss)} {mib(rss[-1])} MiB, after round 1 {mib(rss[0])} MiB: "
              f"{(rss[-1] - rss[0]) / 1024:+.1f} MiB (goal: within 50 MB); round {len(rss)} alone "
              f"{(rss[-1] - rss[-2]) / 1024:+.1f} MiB")
    print(f"{total_errors} errors; brenlow exit code {exit_code}")
    return 0 if exit_code == 0 and not total_errors else 1


if __name__ == "__main__":
    sys.exit(main())
