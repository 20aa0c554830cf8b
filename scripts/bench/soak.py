#!/usr/bin/env python3
"""Soak benchmark for brenlow: many short conversations, one after another.

Starts the fake model server of chat_load.py and brenlow against it, then
creates --sessions sessions (default 200,000), --concurrency at a time, each
with one streamed chat turn; each session then ends, closed by the client
(POST /v1/sessions/<id>) or left to expire (--end). The sessions run in
rounds of --round (20,000). After each round the script waits for the
sweeper: until the dashboard shows no live session and, once the retention
of terminated processes has passed, no process left in the table (a server
that keeps every terminated process is given the retention plus two sweep
intervals), then for the server's next release of freed memory (it gives
what its allocators hold free back to the system every 10 s). Per round it
prints the round's sessions per second, the server's CPU time per session
(from /proc/<pid>/stat), its resident memory after the sweep, the processes
left in its table and the wait for the sweep.
At the end: the last round's rate as a share of the first one's, and the
resident memory after the last sweep against that after the first; then,
after a SIGTERM, that every turn's two messages reached the message store.

Python 3 standard library only; reuses chat_load.py's client and helpers and
its fake model.

    python3 scripts/bench/soak.py --sessions 200000 --round 20000 --concurrency 64
"""

from __future__ import annotations

import argparse
import asyncio
import json
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from chat_load import (HOST, TurnError, cpu_seconds, free_port, get_json, http_status, memory_kb, one_turn,
                       raise_nofile, stopped_fields, tail)
from fake_model import ANSWER_TEXT, start_fake_server

AGENT = "soak"


def write_config(root: str, fake_port: int, args) -> str:
    config = os.path.join(root, "config")
    os.makedirs(os.path.join(config, "agents", AGENT))
    with open(os.path.join(config, "server.yaml"), "w") as f:
        f.write(
            "provider:\n"
            f"  base_url: http://{HOST}:{fake_port}/v1\n"
            "  api_key: soak\n"
            "  model: fake\n"
            "kernel:\n"
            f"  concurrency_limit: {max(args.concurrency, 64)}\n"
            "  live_reload: false\n"
            f"  session_ttl_secs: {args.ttl}\n"
            f"  session_cleanup_interval_secs: {args.interval}\n"
            f"  terminated_retention_secs: {args.retention}\n"
            "logging:\n"
            "  filter: warn\n"
            "  access_db_path: ''\n"
        )
    with open(os.path.join(config, "agents", AGENT, "agent.yaml"), "w") as f:
        f.write(f"name: {AGENT}\ninstructions: Answer briefly.\n")
    return config


# ---------------------------------------------------------------------------
# Clients


async def close_session(port: int, session: str) -> bool:
    """Closes the session; false when it had expired before the close came."""
    reader, writer = await asyncio.open_connection(HOST, port)
    try:
        writer.write(
            f"POST /v1/sessions/{session} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n".encode()
        )
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        status = head.split(b" ", 2)[1]
        await reader.read()
        if status == b"404":
            return False
        if status != b"200":
            raise TurnError(f"close answered HTTP {status.decode()}")
        return True
    finally:
        writer.close()


def _worker(job) -> tuple[int, dict]:
    port, first, last, stride, clients, end, timeout, tag = job

    async def run() -> tuple[int, dict]:
        errors: dict[str, int] = {}
        done = 0
        late = [0]  # closes that came after the session had expired
        queue = iter(range(first, last, stride))

        async def client() -> None:
            nonlocal done
            for i in queue:
                session = f"soak-{tag}-{i}"
                body = json.dumps(
                    {"model": AGENT, "session": session, "messages": [{"role": "user", "content": "hi"}]}
                ).encode()
                try:
                    await asyncio.wait_for(one_turn(port, body, False, ANSWER_TEXT), timeout)
                    closes = end == "close" or (end == "both" and i % 2 == 0)
                    if closes and not await asyncio.wait_for(close_session(port, session), timeout):
                        late[0] += 1
                    done += 1
                except asyncio.TimeoutError:
                    errors["timeout"] = errors.get("timeout", 0) + 1
                except (TurnError, OSError, asyncio.IncompleteReadError, ValueError) as e:
                    key = f"{type(e).__name__}: {e}"[:120]
                    errors[key] = errors.get(key, 0) + 1

        await asyncio.gather(*(client() for _ in range(clients)))
        if late[0]:
            errors["close after expiry (not counted as an error)"] = late[0]
        return done, errors

    return asyncio.run(run())


def run_round(pool, port, start, count, concurrency, workers, end, timeout, tag) -> tuple[int, dict]:
    """Sessions start .. start+count, `concurrency` at a time over `workers` processes."""
    jobs = []
    for w in range(workers):
        clients = concurrency // workers + (1 if w < concurrency % workers else 0)
        if clients:
            jobs.append((port, start + w, start + count, workers, clients, end, timeout, tag))
    done, errors = 0, {}
    for d, e in pool.map(_worker, jobs):
        done += d
        for k, v in e.items():
            errors[k] = errors.get(k, 0) + v
    return done, errors


# ---------------------------------------------------------------------------
# The server


def settle(port: int, args) -> tuple[float, int | None]:
    """Waits for the sweep: no live session, then (within the retention and two
    sweeps) no process left in the table. The wait and the processes left."""
    t0 = time.monotonic()
    deadline = t0 + args.settle
    left = None
    while time.monotonic() < deadline:
        d = get_json(port, "/v1/dashboard")
        if d and d.get("active_sessions") == 0:
            left = d.get("active_processes")
            break
        time.sleep(0.5)
    limit = time.monotonic() + args.retention + 2 * args.interval + 2
    while left and time.monotonic() < min(limit, deadline):
        time.sleep(0.5)
        d = get_json(port, "/v1/dashboard")
        if d:
            left = d.get("active_processes")
    time.sleep(args.release_wait)
    return time.monotonic() - t0, left


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Many one-turn sessions against brenlow; rate and memory over time.")
    ap.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"), help="server program")
    ap.add_argument("--sessions", type=int, default=200000, help="sessions created in all")
    ap.add_argument("--round", type=int, default=20000, help="sessions per measured round")
    ap.add_argument("--concurrency", type=int, default=64, help="sessions at a time")
    ap.add_argument("--end", choices=["close", "expire", "both"], default="both",
                    help="how sessions end: closed by the client, expired, or every other one closed")
    ap.add_argument("--ttl", type=int, default=5, help="kernel.session_ttl_secs")
    ap.add_argument("--interval", type=int, default=2, help="kernel.session_cleanup_interval_secs")
    ap.add_argument("--retention", type=int, default=10, help="kernel.terminated_retention_secs")
    ap.add_argument("--release-wait", type=float, default=11.0,
                    help="seconds waited after the sweep for the server's release of freed memory")
    ap.add_argument("--settle", type=float, default=180.0, help="longest wait for the sweep after a round (s)")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds a turn or a close may take")
    ap.add_argument("--client-workers", type=int, default=4, help="processes the clients are spread over")
    ap.add_argument("--fake-workers", type=int, default=4, help="processes serving the fake model")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = ap.parse_args()
    if args.sessions <= 0 or args.round <= 0 or args.concurrency <= 0:
        print("--sessions, --round and --concurrency must be positive", file=sys.stderr)
        return 2
    if not os.access(args.brenlow, os.X_OK):
        print(f"no brenlow program at {args.brenlow}; build it with scripts/build_release.sh", file=sys.stderr)
        return 2

    raise_nofile()

    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(args.fake_workers)
    work = tempfile.mkdtemp(prefix="soak-")
    port = free_port()
    config = write_config(work, fake_port, args)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_") and k != "DEEPSEEK_API_KEY"}
    env.update(
        {
            "CORVANE_CONFIG_DIR": config,
            "CORVANE_BIND": f"{HOST}:{port}",
            "CORVANE_LOG": "warn,brenlow=info,brenlow::=warn",
            "HOME": work,
            "NO_COLOR": "1",
        }
    )
    out_path, err_path = os.path.join(work, "brenlow.stdout"), os.path.join(work, "brenlow.stderr")
    server = subprocess.Popen([os.path.abspath(args.brenlow)], cwd=work, env=env, stdout=open(out_path, "w"),
                              stderr=open(err_path, "w"), stdin=subprocess.DEVNULL)
    rounds = []  # (sessions so far, seconds, sessions/s, cpu ms per session, RSS MiB, processes left, settle s)
    total_done, total_errors, total_cpu = 0, {}, 0.0
    exit_code, stopped = None, {}
    try:
        deadline = time.monotonic() + 60
        while http_status(port, "/health") != 200:
            if server.poll() is not None or time.monotonic() > deadline:
                print("brenlow did not become healthy:\n" + tail(out_path) + tail(err_path), file=sys.stderr)
                return 1
            time.sleep(0.1)
        idle = memory_kb(server.pid)
        print(f"brenlow {args.brenlow} pid {server.pid} on {HOST}:{port}; fake model on {HOST}:{fake_port}")
        print(f"{args.sessions} sessions in rounds of {args.round}, {args.concurrency} at a time, end: {args.end}; "
              f"ttl {args.ttl} s, sweep every {args.interval} s, retention {args.retention} s; "
              f"load average {os.getloadavg()[0]:.1f}")
        print(f"idle: RSS {idle.get('VmRSS', 0) / 1024:.1f} MiB")
        print(f"{'sessions':>9} {'round s':>8} {'sess/s':>8} {'cpu ms/s':>9} {'RSS MiB':>8} {'procs':>7} "
              f"{'sweep s':>8} {'load':>5}")
        with multiprocessing.Pool(args.client_workers) as pool:
            start = 0
            while start < args.sessions:
                count = min(args.round, args.sessions - start)
                cpu0, t0 = cpu_seconds([server.pid]), time.monotonic()
                done, errors = run_round(pool, port, start, count, args.concurrency, args.client_workers, args.end,
                                         args.timeout, "r")
                wall = time.monotonic() - t0
                cpu = cpu_seconds([server.pid]) - cpu0
                if server.poll() is not None:
                    print(f"brenlow exited with {server.returncode}:\n" + tail(out_path) + tail(err_path))
                    break
                waited, left = settle(port, args)
                rss = memory_kb(server.pid).get("VmRSS", 0) / 1024
                start += count
                total_done += done
                total_cpu += cpu
                for k, v in errors.items():
                    if "not counted" not in k:
                        total_errors[k] = total_errors.get(k, 0) + v
                rounds.append((start, wall, done / wall, 1000 * cpu / max(done, 1), rss, left, waited))
                print(f"{start:>9} {wall:>8.1f} {done / wall:>8.1f} {1000 * cpu / max(done, 1):>9.3f} {rss:>8.1f} "
                      f"{'-' if left is None else left:>7} {waited:>8.1f} {os.getloadavg()[0]:>5.1f}", flush=True)
                for text, n in sorted(errors.items(), key=lambda kv: -kv[1])[:3]:
                    print(f"    {n} x {text}")
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                exit_code = server.wait(120)
            except subprocess.TimeoutExpired:
                print("brenlow did not stop within 120 s of SIGTERM; killing it", file=sys.stderr)
                server.kill()
                exit_code = server.wait()
        else:
            exit_code = server.returncode
        for p in fake_procs:
            p.terminate()
        for p in fake_procs:
            p.join(5)
        stopped = stopped_fields(out_path)
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print()
    if len(rounds) >= 2:
        first, last = rounds[0], rounds[-1]
        print(f"last round {last[2]:.1f} sessions/s = {100 * last[2] / first[2]:.1f}% of the first ({first[2]:.1f}); "
              f"goal at least 90%")
        print(f"RSS after the last sweep {last[4]:.1f} MiB, after the first {first[4]:.1f} MiB: "
              f"{last[4] - first[4]:+.1f} MiB; goal within 50 MB")
    if total_done:
        print(f"server CPU per session over the run: {1000 * total_cpu / total_done:.3f} ms")
    messages = stopped.get("messages_written")
    print(f"{total_done} sessions done, {sum(total_errors.values())} errors; brenlow exit code {exit_code}; "
          f"messages written {messages} (2 x {total_done} = {2 * total_done})")
    ok = exit_code == 0 and not total_errors and messages == str(2 * total_done)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
