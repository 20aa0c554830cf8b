#!/usr/bin/env python3
"""Chat load benchmark for brenlow.

Starts a fake OpenAI-compatible model server that answers instantly, starts
brenlow against it with a throw-away configuration, and drives N concurrent
clients, each running a number of sequential streamed chat turns in its own
session. For every concurrency level it prints turns per second, time to
first token, whole-turn time and the server's peak memory; then it runs the
same load straight against the fake model server and prints brenlow's figures
as a ratio of those, which is the server's own overhead.

Python 3 standard library only.

    python3 scripts/bench/chat_load.py --concurrency 1,64,512
"""

from __future__ import annotations

import argparse
import asyncio
import json
import math
import multiprocessing
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from collections import Counter
from dataclasses import dataclass, field

from fake_model import ANSWER_TEXT, start_fake_server

HOST = "127.0.0.1"

# ---------------------------------------------------------------------------
# Load client


class TurnError(Exception):
    pass


async def _body_pieces(reader: asyncio.StreamReader, headers: dict):
    """Yields the response body as it arrives, undoing chunked encoding."""
    if headers.get("transfer-encoding", "").lower() == "chunked":
        while True:
            size_line = await reader.readline()
            if not size_line:
                raise TurnError("connection closed mid-body")
            size = int(size_line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                return
            data = await reader.readexactly(size + 2)
            yield data[:-2]
    elif "content-length" in headers:
        left = int(headers["content-length"])
        while left > 0:
            data = await reader.read(min(left, 65536))
            if not data:
                raise TurnError("connection closed mid-body")
            left -= len(data)
            yield data
    else:
        while True:
            data = await reader.read(65536)
            if not data:
                return
            yield data


def _frame_fields(frame: str) -> tuple[str, str]:
    event, data = "", ""
    for line in frame.split("\n"):
        if line.startswith("event:"):
            event = line[6:].strip()
        elif line.startswith("data:"):
            data += line[5:].lstrip(" ")
    return event, data


async def one_turn(port: int, body: bytes, direct: bool) -> tuple[float, float]:
    """One streamed chat turn; returns (time to first token, whole-turn time)."""
    t0 = time.perf_counter()
    first_token = None
    text = []
    reader, writer = await asyncio.open_connection(HOST, port)
    try:
        writer.write(
            b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Accept: text/event-stream\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body)
            + body
        )
        await writer.drain()
        head = await reader.readuntil(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = lines[0].split(" ")[1] if " " in lines[0] else "?"
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        if status != "200":
            raise TurnError(f"HTTP {status}")
        buf = ""
        async for piece in _body_pieces(reader, headers):
            buf += piece.decode("utf-8")
            while "\n\n" in buf:
                frame, buf = buf.split("\n\n", 1)
                event, data = _frame_fields(frame)
                if direct:
                    if data == "[DONE]":
                        return first_token, time.perf_counter() - t0
                    if not data:
                        continue
                    delta = json.loads(data)["choices"][0].get("delta", {})
                    if delta.get("content"):
                        if first_token is None:
                            first_token = time.perf_counter() - t0
                        text.append(delta["content"])
                else:
                    if event == "token":
                        if first_token is None:
                            first_token = time.perf_counter() - t0
                        text.append(json.loads(data).get("content", ""))
                    elif event == "done":
                        got = "".join(text)
                        if got != ANSWER_TEXT:
                            raise TurnError(f"unexpected answer: {got[:120]!r}")
                        if first_token is None:
                            raise TurnError("done without a token")
                        return first_token, time.perf_counter() - t0
        raise TurnError("stream ended before its end event")
    finally:
        writer.close()


@dataclass
class LevelResult:
    ttft: list = field(default_factory=list)
    turn: list = field(default_factory=list)
    errors: Counter = field(default_factory=Counter)
    start: float = 0.0
    end: float = 0.0


async def _client(port, session, turns, timeout, direct, result: LevelResult) -> None:
    payload = {"model": "bench", "messages": [{"role": "user", "content": "hi"}]}
    if direct:
        payload["model"] = "fake"
        payload["stream"] = True
    else:
        payload["session"] = session
    body = json.dumps(payload).encode()
    for _ in range(turns):
        try:
            ttft, total = await asyncio.wait_for(one_turn(port, body, direct), timeout)
            result.ttft.append(ttft)
            result.turn.append(total)
        except asyncio.TimeoutError:
            result.errors[f"timeout after {timeout:g} s"] += 1
        except TurnError as e:
            result.errors[str(e)] += 1
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            result.errors[f"{type(e).__name__}: {e}"] += 1


def _worker_main(args) -> LevelResult:
    port, sessions, turns, timeout, direct, start_at = args

    async def run() -> LevelResult:
        result = LevelResult()
        delay = start_at - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        result.start = time.monotonic()
        await asyncio.gather(*(_client(port, s, turns, timeout, direct, result) for s in sessions))
        result.end = time.monotonic()
        return result

    return asyncio.run(run())


def run_level(port, concurrency, turns, timeout, direct, workers, tag) -> LevelResult:
    """Runs `concurrency` clients spread over `workers` processes."""
    workers = max(1, min(workers, concurrency))
    sessions = [f"bench-{tag}-{concurrency}-{i}" for i in range(concurrency)]
    shares = [sessions[w::workers] for w in range(workers)]
    start_at = time.monotonic() + 0.5
    with multiprocessing.Pool(workers) as pool:
        parts = pool.map(_worker_main, [(port, s, turns, timeout, direct, start_at) for s in shares])
    total = LevelResult(start=min(p.start for p in parts), end=max(p.end for p in parts))
    for p in parts:
        total.ttft += p.ttft
        total.turn += p.turn
        total.errors.update(p.errors)
    return total


# ---------------------------------------------------------------------------
# brenlow process


def write_config(root: str, fake_port: int) -> str:
    config = os.path.join(root, "config")
    os.makedirs(os.path.join(config, "agents", "bench"))
    with open(os.path.join(config, "server.yaml"), "w") as f:
        f.write(
            "provider:\n"
            f"  base_url: http://{HOST}:{fake_port}/v1\n"
            "  api_key: bench\n"
            "  model: fake\n"
            "kernel:\n"
            "  concurrency_limit: 512\n"
            "  live_reload: false\n"
            "logging:\n"
            "  filter: warn\n"
        )
    with open(os.path.join(config, "agents", "bench", "agent.yaml"), "w") as f:
        f.write("name: bench\ninstructions: Answer briefly.\n")
    return config


def http_status(port: int, target: str) -> int | None:
    try:
        with socket.create_connection((HOST, port), timeout=2) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            first = s.recv(64).split(b"\r\n", 1)[0].split(b" ")
            return int(first[1]) if len(first) > 1 else None
    except (OSError, ValueError):
        return None


def free_port() -> int:
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def memory_kb(pid: int) -> dict:
    out = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(("VmHWM:", "VmRSS:", "Threads:")):
                    k, v = line.split(":", 1)
                    out[k] = int(v.split()[0])
    except OSError:
        pass
    try:
        out["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        pass
    return out


def tail(path: str, lines: int = 30) -> str:
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


# ---------------------------------------------------------------------------
# Report


def pct(values: list, p: float) -> float | None:
    if not values:
        return None
    s = sorted(values)
    k = min(len(s) - 1, max(0, math.ceil(p / 100.0 * len(s)) - 1))  # nearest rank
    return s[k]


def ms(v: float | None) -> str:
    return "-" if v is None else f"{v * 1000:.2f}"


def summarise(r: LevelResult) -> dict:
    wall = max(r.end - r.start, 1e-9)
    return {
        "turns": len(r.turn),
        "errors": sum(r.errors.values()),
        "tps": len(r.turn) / wall,
        "ttft50": pct(r.ttft, 50),
        "ttft99": pct(r.ttft, 99),
        "turn50": pct(r.turn, 50),
        "turn99": pct(r.turn, 99),
        "wall": wall,
    }


def row(target, conc, s, mem="") -> str:
    return (
        f"{target:<8} {conc:>6} {s['turns']:>7} {s['errors']:>6} {s['tps']:>9.1f} "
        f"{ms(s['ttft50']):>9} {ms(s['ttft99']):>9} {ms(s['turn50']):>9} {ms(s['turn99']):>9} {mem:>10}"
    )


HEADER = (
    f"{'target':<8} {'chats':>6} {'turns':>7} {'errors':>6} {'turns/s':>9} "
    f"{'ttft p50':>9} {'ttft p99':>9} {'turn p50':>9} {'turn p99':>9} {'peak RSS':>10}\n"
    f"{'':<8} {'':>6} {'':>7} {'':>6} {'':>9} {'ms':>9} {'ms':>9} {'ms':>9} {'ms':>9} {'MiB':>10}"
)


def print_errors(r: LevelResult) -> None:
    for text, n in r.errors.most_common(5):
        print(f"    {n} x {text}")


# ---------------------------------------------------------------------------


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Concurrent streamed chats against brenlow and a fake model server.")
    ap.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"), help="server program")
    ap.add_argument("--concurrency", default="1,64,512", help="comma-separated numbers of concurrent chats")
    ap.add_argument("--turns-per-client", type=int, default=20, help="sequential turns each chat runs")
    ap.add_argument("--port", type=int, default=0, help="brenlow's port (default: a free one)")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds one turn may take before it counts as failed")
    ap.add_argument("--client-workers", type=int, default=4, help="processes the clients are spread over")
    ap.add_argument("--fake-workers", type=int, default=4, help="processes serving the fake model")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory (configuration, logs)")
    args = ap.parse_args()

    levels = [int(x) for x in args.concurrency.split(",") if x.strip()]
    if not os.access(args.brenlow, os.X_OK):
        print(f"no brenlow program at {args.brenlow}; build it with scripts/run.sh or pass --brenlow", file=sys.stderr)
        return 2

    # Every chat holds a client socket, a server socket and an upstream
    # socket; brenlow inherits the raised limit.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard != resource.RLIM_INFINITY else 65536
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
    nofile = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    needed = 4 * max(levels) + 256
    if nofile < needed:
        print(f"warning: open-file limit {nofile} is below the ~{needed} this run needs", file=sys.stderr)

    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(args.fake_workers)
    work = tempfile.mkdtemp(prefix="chat-load-")
    port = args.port or free_port()
    config = write_config(work, fake_port)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_") and k != "DEEPSEEK_API_KEY"}
    env.update(
        {
            "CORVANE_CONFIG_DIR": config,
            "CORVANE_BIND": f"{HOST}:{port}",
            "CORVANE_BENCH_MODE": "1",
            "CORVANE_LOG": "warn",
            "HOME": work,
            "NO_COLOR": "1",
        }
    )
    out_path, err_path = os.path.join(work, "brenlow.stdout"), os.path.join(work, "brenlow.stderr")
    server = subprocess.Popen(
        [os.path.abspath(args.brenlow)],
        cwd=work,
        env=env,
        stdout=open(out_path, "w"),
        stderr=open(err_path, "w"),
        stdin=subprocess.DEVNULL,
    )
    results = []  # (concurrency, brenlow summary, peak KiB, direct summary)
    exit_code = None
    try:
        deadline = time.monotonic() + 60
        while http_status(port, "/health") != 200:
            if server.poll() is not None or time.monotonic() > deadline:
                print("brenlow did not become healthy:\n" + tail(out_path) + tail(err_path), file=sys.stderr)
                return 1
            time.sleep(0.1)
        print(f"brenlow {args.brenlow} pid {server.pid} on {HOST}:{port}; fake model on {HOST}:{fake_port}")
        print(f"work dir {work}; open-file limit {nofile}; {args.turns_per_client} turns per chat")
        print(f"idle: {memory_kb(server.pid)}")

        for n in levels:
            r = run_level(port, n, args.turns_per_client, args.timeout, False, args.client_workers, "b")
            mem = memory_kb(server.pid)
            s = summarise(r)
            print(f"brenlow {n:>4} chats: {s['turns']} turns in {s['wall']:.2f} s, {s['errors']} errors; {mem}")
            print_errors(r)
            if server.poll() is not None:
                print(f"brenlow exited with {server.returncode} during the level:\n" + tail(out_path) + tail(err_path))
                results.append((n, s, mem.get("VmHWM"), None))
                break
            d = run_level(fake_port, n, args.turns_per_client, args.timeout, True, args.client_workers, "d")
            ds = summarise(d)
            print(f"direct  {n:>4} chats: {ds['turns']} turns in {ds['wall']:.2f} s, {ds['errors']} errors")
            print_errors(d)
            results.append((n, s, mem.get("VmHWM"), ds))
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                exit_code = server.wait(60)
            except subprocess.TimeoutExpired:
                print("brenlow did not stop within 60 s of SIGTERM; killing it", file=sys.stderr)
                server.kill()
                exit_code = server.wait()
        else:
            exit_code = server.returncode
        for p in fake_procs:
            p.terminate()
        for p in fake_procs:
            p.join(5)
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print()
    print(HEADER)
    for n, s, hwm, ds in results:
        print(row("brenlow", n, s, "-" if hwm is None else f"{hwm / 1024:.1f}"))
        if ds:
            print(row("direct", n, ds))
    print()
    print(f"{'chats':>6} {'turns/s ratio':>14} {'p50 TTFT ratio':>15}   (brenlow / direct)")
    for n, s, _, ds in results:
        if not ds:
            continue
        tps = s["tps"] / ds["tps"] if ds["tps"] else float("nan")
        ttft = s["ttft50"] / ds["ttft50"] if s["ttft50"] and ds["ttft50"] else float("nan")
        print(f"{n:>6} {tps:>14.3f} {ttft:>15.2f}")
    print(f"\nbrenlow stopped by SIGTERM, exit code {exit_code}")
    failed = any(s["errors"] or (ds and ds["errors"]) for _, s, _, ds in results)
    return 1 if failed or len(results) < len(levels) else 0


if __name__ == "__main__":
    sys.exit(main())
