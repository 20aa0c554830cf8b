#!/usr/bin/env python3
"""What one client can hold of brenlow: idle HTTP/2, stalled readers, unfinished bodies.

Starts brenlow (the Release build, by default build/release/bin/brenlow) with a
throw-away configuration and, in turn:

  idle     opens many h2c connections that send the preface and nothing else;
  stalled  opens connections that ask for a large page again and again and
           never read the answers;
  bodies   opens connections that announce 16 MiB bodies and send most of it.

While each attack runs it prints, once a second, the server's open
descriptors, its resident memory and the time /health takes on a fresh
connection; at the end it checks the figures: descriptors under the
connection cap, memory under the body budget plus the idle figure, /health
under 50 ms.

Python 3 standard library only; talks to 127.0.0.1 only.

    python3 scripts/probe/front_door.py --idle 20000 --stalled 200 --bodies 40
"""

from __future__ import annotations

import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
MAX_CONNECTIONS = 4096
BODY_BUDGET = 64 * 1024 * 1024


def free_port() -> int:
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def descriptors(pid: int) -> int:
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def rss_kb(pid: int) -> int:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def health_ms(port: int) -> float | None:
    start = time.monotonic()
    try:
        with socket.create_connection((HOST, port), timeout=5) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(4096)
                if not chunk:
                    return None
                data += chunk
            if not data.startswith(b"HTTP/1.1 200"):
                return None
    except OSError:
        return None
    return (time.monotonic() - start) * 1000


def open_many(port: int, count: int, first: bytes) -> list[socket.socket]:
    socks = []
    for _ in range(count):
        try:
            s = socket.create_connection((HOST, port), timeout=5)
            s.setblocking(False)
            if first:
                try:
                    s.send(first)
                except OSError:
                    pass
            socks.append(s)
        except OSError:
            break
    return socks


def watch(name: str, pid: int, port: int, seconds: int, idle_rss: int, failures: list[str]) -> None:
    worst_fd, worst_rss, worst_health = 0, 0, 0.0
    for _ in range(seconds):
        time.sleep(1)
        fd, rss, h = descriptors(pid), rss_kb(pid), health_ms(port)
        worst_fd, worst_rss = max(worst_fd, fd), max(worst_rss, rss)
        worst_health = max(worst_health, h if h is not None else float("inf"))
        shown = f"{h:.1f} ms" if h is not None else "no answer"
        print(f"  {name:8} descriptors {fd:6}  rss {rss / 1024:8.1f} MiB  /health {shown}", flush=True)
    if worst_fd > MAX_CONNECTIONS + 256:
        failures.append(f"{name}: {worst_fd} descriptors, cap {MAX_CONNECTIONS}")
    if worst_rss > idle_rss + BODY_BUDGET // 1024 + 64 * 1024:
        failures.append(f"{name}: rss {worst_rss} KiB over the body budget plus the idle {idle_rss} KiB")
    if worst_health > 50:
        failures.append(f"{name}: /health took {worst_health:.1f} ms")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--brenlow", default="build/release/bin/brenlow")
    parser.add_argument("--idle", type=int, default=20000, help="idle h2c connections")
    parser.add_argument("--stalled", type=int, default=200, help="connections that never read")
    parser.add_argument("--bodies", type=int, default=40, help="connections with unfinished 16 MiB bodies")
    parser.add_argument("--seconds", type=int, default=10, help="how long each attack is watched")
    args = parser.parse_args()
    if not os.access(args.brenlow, os.X_OK):
        print(f"no brenlow program at {args.brenlow}", file=sys.stderr)
        return 2

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard != resource.RLIM_INFINITY else 65536
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

    work = tempfile.mkdtemp(prefix="front-door-")
    config = os.path.join(work, "config")
    os.makedirs(config)
    with open(os.path.join(config, "server.yaml"), "w") as f:
        f.write(
            "kernel:\n  live_reload: false\nlogging:\n  filter: warn\n"
            f"listener:\n  max_connections: {MAX_CONNECTIONS}\n  write_stall_secs: 5\n"
            f"  body_budget_bytes: {BODY_BUDGET}\n"
        )
    port = free_port()
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    env.update({"CORVANE_CONFIG_DIR": config, "CORVANE_BIND": f"{HOST}:{port}", "HOME": work, "NO_COLOR": "1"})
    server = subprocess.Popen([os.path.abspath(args.brenlow)], cwd=work, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    failures: list[str] = []
    try:
        deadline = time.monotonic() + 60
        while health_ms(port) is None:
            if server.poll() is not None or time.monotonic() > deadline:
                print("brenlow did not become healthy", file=sys.stderr)
                return 1
            time.sleep(0.1)
        idle_rss = rss_kb(server.pid)
        print(f"brenlow pid {server.pid} on {HOST}:{port}; idle rss {idle_rss / 1024:.1f} MiB, "
              f"descriptors {descriptors(server.pid)}")

        print(f"idle: {args.idle} h2c connections that send the preface only")
        socks = open_many(port, args.idle, PREFACE)
        print(f"  opened {len(socks)}")
        watch("idle", server.pid, port, args.seconds, idle_rss, failures)
        for s in socks:
            s.close()

        print(f"stalled: {args.stalled} connections asking for a page again and again, never reading")
        ask = b"GET /dist/widget.js HTTP/1.1\r\nHost: probe\r\n\r\n" * 64
        socks = open_many(port, args.stalled, ask)
        watch("stalled", server.pid, port, args.seconds, idle_rss, failures)
        for s in socks:
            s.close()

        print(f"bodies: {args.bodies} connections announcing 16 MiB and sending 12 MiB")
        head = (b"POST /v1/chat/completions HTTP/1.1\r\nHost: probe\r\nContent-Type: application/json\r\n"
                b"Content-Length: 16777216\r\n\r\n")
        socks = open_many(port, args.bodies, head)
        piece = b" " * (256 * 1024)
        for _ in range(48):
            for s in socks:
                try:
                    s.send(piece)
                except OSError:
                    pass
        watch("bodies", server.pid, port, args.seconds, idle_rss, failures)
        for s in socks:
            s.close()
    finally:
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
    for f in failures:
        print("FAIL " + f)
    print("all figures within their limits" if not failures else f"{len(failures)} figure(s) over their limits")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
