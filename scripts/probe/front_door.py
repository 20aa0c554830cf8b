#!/usr/bin/env python3
"""What one client can hold of brenlow: idle HTTP/2, stalled readers, unfinished bodies.

Starts brenlow (the Release build, by default build/release/bin/brenlow) with a
throw-away configuration and, in turn:

  idle     opens many h2c connections that send the preface and nothing else;
  stalled  opens connections that ask for a large page again and again and
           never read the answers, over HTTP/1.1 and over h2c (with the
           largest flow-control window, so only the socket holds it back);
  bodies   opens connections that announce 16 MiB bodies and send most of
           them, over HTTP/1.1 and over h2c (three 6 MiB bodies on each
           connection, sent as fast as the server's window allows).

While each attack runs it prints, once a second, the server's open
descriptors, its resident memory and the time /health takes on a fresh
connection; at the end it checks the figures: descriptors under the
connection cap, memory under the body budget plus the idle figure, /health
under 50 ms (on a connection opened before the attacks: beyond the cap new
connections are refused; the time on a new connection is shown beside it).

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


def frame(kind: int, flags: int, stream: int, payload: bytes = b"") -> bytes:
    return len(payload).to_bytes(3, "big") + bytes([kind, flags]) + stream.to_bytes(4, "big") + payload


def header_block(fields: list[tuple[bytes, bytes]]) -> bytes:
    """HPACK literals without indexing, new names, no Huffman (short fields only)."""
    return b"".join(b"\x00" + bytes([len(n)]) + n + bytes([len(v)]) + v for n, v in fields)


def h2_request(stream: int, method: bytes, path: bytes, extra: list[tuple[bytes, bytes]], end: bool) -> bytes:
    fields = [(b":method", method), (b":scheme", b"http"), (b":path", path), (b":authority", b"probe"), *extra]
    return frame(1, 0x4 | (0x1 if end else 0), stream, header_block(fields))


# The preface, the largest stream and connection windows, and the
# acknowledgement of the server's settings (which it sends first).
H2_OPEN = (PREFACE + frame(4, 0, 0, (4).to_bytes(2, "big") + (0x7FFFFFFF).to_bytes(4, "big"))
           + frame(8, 0, 0, (0x7FFFFFFF - 65535).to_bytes(4, "big")) + frame(4, 1, 0))


class H2Bodies:
    """One h2c connection sending unfinished bodies on a few streams, within
    the windows the server grants."""

    def __init__(self, sock: socket.socket, streams: int, size: int):
        self.sock = sock
        self.inbuf = b""
        self.out = b""
        self.window = 65535
        self.streams = {1 + 2 * i: {"window": 65535, "left": size, "closed": False} for i in range(streams)}
        head = [(b"content-type", b"application/json"), (b"content-length", str(16 * 1024 * 1024).encode())]
        self.out = H2_OPEN[len(PREFACE):] + b"".join(
            h2_request(sid, b"POST", b"/v1/chat/completions", head, False) for sid in self.streams)

    def step(self) -> None:
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    return
                self.inbuf += data
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            return
        while len(self.inbuf) >= 9:
            length = int.from_bytes(self.inbuf[:3], "big")
            if len(self.inbuf) < 9 + length:
                break
            kind, sid = self.inbuf[3], int.from_bytes(self.inbuf[5:9], "big") & 0x7FFFFFFF
            payload = self.inbuf[9:9 + length]
            self.inbuf = self.inbuf[9 + length:]
            if kind == 8 and length == 4:
                grant = int.from_bytes(payload, "big") & 0x7FFFFFFF
                if sid == 0:
                    self.window += grant
                elif sid in self.streams:
                    self.streams[sid]["window"] += grant
            elif kind in (1, 3) and sid in self.streams:  # an answer (503) or a reset ends the body
                self.streams[sid]["closed"] = True
        for sid, st in self.streams.items():
            while not st["closed"] and st["left"] > 0 and len(self.out) < 256 * 1024:
                n = min(16384, st["left"], st["window"], self.window)
                if n <= 0:
                    break
                self.out += frame(0, 0, sid, b" " * n)
                st["left"] -= n
                st["window"] -= n
                self.window -= n
        if self.out:
            try:
                sent = self.sock.send(self.out)
                self.out = self.out[sent:]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                self.out = b""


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


class KeptHealth:
    """/health on one keep-alive connection opened before the attacks: once
    the connection cap is reached new connections are refused at accept, and
    the ones already open keep being served."""

    def __init__(self, port: int):
        self.port = port
        self.sock: socket.socket | None = None

    def ms(self) -> float | None:
        start = time.monotonic()
        try:
            if self.sock is None:
                self.sock = socket.create_connection((HOST, self.port), timeout=5)
            self.sock.sendall(b"GET /health HTTP/1.1\r\nHost: probe\r\n\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise OSError("closed")
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            while len(body) < length:
                chunk = self.sock.recv(4096)
                if not chunk:
                    raise OSError("closed")
                body += chunk
            if not head.startswith(b"HTTP/1.1 200"):
                return None
        except OSError:
            if self.sock is not None:
                self.sock.close()
            self.sock = None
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


def watch(name: str, pid: int, port: int, seconds: int, idle_rss: int, failures: list[str],
          kept: KeptHealth) -> None:
    worst_fd, worst_rss, worst_health = 0, 0, 0.0
    for _ in range(seconds):
        time.sleep(1)
        fd, rss, h, fresh = descriptors(pid), rss_kb(pid), kept.ms(), health_ms(port)
        worst_fd, worst_rss = max(worst_fd, fd), max(worst_rss, rss)
        worst_health = max(worst_health, h if h is not None else float("inf"))
        shown = f"{h:.1f} ms" if h is not None else "no answer"
        shown_fresh = f"{fresh:.1f} ms" if fresh is not None else "refused"
        print(f"  {name:8} descriptors {fd:6}  rss {rss / 1024:8.1f} MiB  /health {shown} "
              f"(new connection: {shown_fresh})", flush=True)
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
        kept = KeptHealth(port)
        kept.ms()
        print(f"brenlow pid {server.pid} on {HOST}:{port}; idle rss {idle_rss / 1024:.1f} MiB, "
              f"descriptors {descriptors(server.pid)}")

        # The probe's own descriptors bound what it can open; some stay free
        # for watching the server and asking for /health.
        idle = min(args.idle, resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 256)
        print(f"idle: {idle} h2c connections that send the preface only")
        socks = open_many(port, idle, PREFACE)
        print(f"  opened {len(socks)}")
        watch("idle", server.pid, port, args.seconds, idle_rss, failures, kept)
        for s in socks:
            s.close()

        print(f"stalled: {args.stalled} connections asking for a page again and again, never reading")
        ask = b"GET /dist/widget.js HTTP/1.1\r\nHost: probe\r\n\r\n" * 64
        socks = open_many(port, args.stalled, ask)
        watch("stalled", server.pid, port, args.seconds, idle_rss, failures, kept)
        for s in socks:
            s.close()

        print(f"stalled h2: {args.stalled} h2c connections asking for a page 16 times at once, never reading")
        ask = H2_OPEN + b"".join(h2_request(1 + 2 * i, b"GET", b"/dist/widget.js", [], True) for i in range(16))
        socks = open_many(port, args.stalled, ask)
        watch("stalled2", server.pid, port, args.seconds, idle_rss, failures, kept)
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
        watch("bodies", server.pid, port, args.seconds, idle_rss, failures, kept)
        for s in socks:
            s.close()

        print(f"bodies h2: {args.bodies} h2c connections with three unfinished 6 MiB bodies each")
        socks = open_many(port, args.bodies, PREFACE)
        conns = [H2Bodies(s, 3, 6 * 1024 * 1024) for s in socks]
        until = time.monotonic() + 20
        while time.monotonic() < until and any(
                not st["closed"] and st["left"] > 0 for c in conns for st in c.streams.values()):
            for c in conns:
                c.step()
            time.sleep(0.005)
        sent = sum(6 * 1024 * 1024 - st["left"] for c in conns for st in c.streams.values())
        refused = sum(st["closed"] for c in conns for st in c.streams.values())
        print(f"  sent {sent / 1048576:.0f} MiB of bodies; {refused} of {3 * len(conns)} bodies answered early")
        watch("bodies2", server.pid, port, args.seconds, idle_rss, failures, kept)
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
