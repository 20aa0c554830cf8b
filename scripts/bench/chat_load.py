#!/usr/bin/env python3
"""Chat load benchmark for brenlow.

Starts a fake OpenAI-compatible model server, starts brenlow against it with a
throw-away configuration, and drives N concurrent clients, each running a
number of sequential streamed chat turns in its own session, once brenlow has
become quiet after its start (its background start-up work is no turn's). Each
level runs in two modes: "instant" (the fake model sends its whole answer at
once) and "paced" (20 pieces 5 ms apart, as a model streams; --paced-pieces
sets how many: the CPU a turn takes at two lengths tells the turn's own work
from each piece's). For every level it prints turns per second, time to first
token, whole-turn time, /health latency under the load, the server's peak
memory and the CPU time it spent (user and system, from /proc) per turn and
per streamed piece, with the busiest of its threads by name (CPU time and
wake-ups a turn); then it runs the same load straight against the fake model
server and prints brenlow's figures beside those, which is the server's own
overhead (the direct rows show the fake model's own CPU time). Then it runs
the same load through nginx relaying the fake model (buffering off, kept
upstream connections), measured the same way: the relay rows are the floor of
what a server in between costs, and brenlow's CPU per turn and per piece is
printed as a multiple of the relay's (without nginx the relay rows are skipped
with a note). At the end it checks that every turn is in brenlow's stores:
each session's recorded turns, and the rows the event and message writers
stored (their queue peaks too), from brenlow's last log line.

Python 3 standard library only.

    python3 scripts/bench/chat_load.py --concurrency 1,64,512
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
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

# Importing the modules beside this one leaves no byte code in the checkout.
sys.dont_write_bytecode = True
from fake_model import ANSWER_TEXT, MARKER, PACED_MODEL, PACED_TEXT, set_paced_pieces, start_fake_server
from nginx_relay import RelayError, find_nginx, start_relay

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


async def one_turn(port: int, body: bytes, direct: bool, expected: str) -> tuple[float, float, int]:
    """One streamed chat turn; returns (time to first token, whole-turn time,
    streamed pieces).

    The first token is the first piece of answer text: straight from the fake
    model, the piece after its marker line. The pieces are the `token` events
    brenlow sent, or straight from the fake model its answer pieces after the
    marker."""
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
                        if "".join(text) != MARKER + expected:
                            raise TurnError(f"unexpected answer: {''.join(text)[:120]!r}")
                        return first_token, time.perf_counter() - t0, max(len(text) - 1, 0)
                    if not data:
                        continue
                    delta = json.loads(data)["choices"][0].get("delta", {})
                    if delta.get("content"):
                        if first_token is None and delta["content"] != MARKER:
                            first_token = time.perf_counter() - t0
                        text.append(delta["content"])
                else:
                    if event == "token":
                        if first_token is None:
                            first_token = time.perf_counter() - t0
                        text.append(json.loads(data).get("content", ""))
                    elif event == "done":
                        got = "".join(text)
                        if got != expected:
                            raise TurnError(f"unexpected answer: {got[:120]!r}")
                        if first_token is None:
                            raise TurnError("done without a token")
                        return first_token, time.perf_counter() - t0, len(text)
        raise TurnError("stream ended before its end event")
    finally:
        writer.close()


@dataclass
class LevelResult:
    ttft: list = field(default_factory=list)
    turn: list = field(default_factory=list)
    health: list = field(default_factory=list)
    errors: Counter = field(default_factory=Counter)
    pieces: int = 0
    start: float = 0.0
    end: float = 0.0
    cpu: float | None = None  # CPU seconds the serving processes spent on the level


# The model names of each mode: brenlow's agent, and the fake model's own name.
MODES = {
    "instant": {"agent": "bench", "model": "fake", "text": ANSWER_TEXT},
    "paced": {"agent": "bench-paced", "model": PACED_MODEL, "text": PACED_TEXT},
}


async def _client(port, session, turns, timeout, direct, mode, result: LevelResult) -> None:
    m = MODES[mode]
    payload = {"model": m["agent"], "messages": [{"role": "user", "content": "hi"}]}
    if direct:
        payload["model"] = m["model"]
        payload["stream"] = True
    else:
        payload["session"] = session
    body = json.dumps(payload).encode()
    for _ in range(turns):
        try:
            ttft, total, pieces = await asyncio.wait_for(one_turn(port, body, direct, m["text"]), timeout)
            result.ttft.append(ttft)
            result.turn.append(total)
            result.pieces += pieces
        except asyncio.TimeoutError:
            result.errors[f"timeout after {timeout:g} s"] += 1
        except TurnError as e:
            result.errors[str(e)] += 1
        except (OSError, asyncio.IncompleteReadError, ValueError) as e:
            result.errors[f"{type(e).__name__}: {e}"] += 1


async def _health_probe(port: int, result: LevelResult, stop: asyncio.Event) -> None:
    """GET /health every 50 ms while the clients run; the latency of each."""
    while not stop.is_set():
        t0 = time.perf_counter()
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
            writer.write(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            await writer.drain()
            await reader.read()
            writer.close()
            result.health.append(time.perf_counter() - t0)
        except OSError as e:
            result.errors[f"/health: {e}"] += 1
        try:
            await asyncio.wait_for(stop.wait(), 0.05)
        except asyncio.TimeoutError:
            pass


def _worker_main(args) -> LevelResult:
    port, sessions, turns, timeout, direct, mode, start_at, probe = args

    async def run() -> LevelResult:
        result = LevelResult()
        delay = start_at - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        result.start = time.monotonic()
        stop = asyncio.Event()
        prober = asyncio.create_task(_health_probe(port, result, stop)) if probe else None
        await asyncio.gather(*(_client(port, s, turns, timeout, direct, mode, result) for s in sessions))
        result.end = time.monotonic()
        stop.set()
        if prober:
            await prober
        return result

    return asyncio.run(run())


def run_level(port, concurrency, turns, timeout, direct, mode, workers, tag, served_by=()) -> LevelResult:
    """Runs `concurrency` clients spread over `workers` processes; the first
    also probes /health while they run. The CPU time that the processes
    `served_by` spend meanwhile is the level's `cpu`."""
    cpu_before = cpu_seconds(served_by)
    workers = max(1, min(workers, concurrency))
    sessions = [f"bench-{tag}-{mode}-{concurrency}-{i}" for i in range(concurrency)]
    shares = [sessions[w::workers] for w in range(workers)]
    start_at = time.monotonic() + 0.5
    with multiprocessing.Pool(workers) as pool:
        parts = pool.map(
            _worker_main, [(port, s, turns, timeout, direct, mode, start_at, w == 0) for w, s in enumerate(shares)]
        )
    cpu_after = cpu_seconds(served_by)
    total = LevelResult(start=min(p.start for p in parts), end=max(p.end for p in parts))
    if cpu_before is not None and cpu_after is not None:
        total.cpu = cpu_after - cpu_before
    for p in parts:
        total.ttft += p.ttft
        total.turn += p.turn
        total.health += p.health
        total.pieces += p.pieces
        total.errors.update(p.errors)
    return total


def get_json(port: int, target: str):
    """The JSON body of GET `target` from brenlow when it answers 200, or nothing."""
    try:
        with socket.create_connection((HOST, port), timeout=10) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        if b" 200 " not in head.split(b"\r\n", 1)[0] + b" ":
            return None
        if b"chunked" in head.lower():
            raw, body = body, b""
            while raw:
                size_line, _, raw = raw.partition(b"\r\n")
                size = int(size_line.split(b";")[0] or b"0", 16)
                if size == 0:
                    break
                body += raw[:size]
                raw = raw[size + 2 :]
        return json.loads(body)
    except (OSError, ValueError):
        return None


def session_turns(port: int, session: str) -> int | None:
    """The turns brenlow recorded for a session (GET /v1/sessions/:id), or nothing."""
    body = get_json(port, f"/v1/sessions/{session}")
    try:
        return None if body is None else int(body.get("turns", 0))
    except (AttributeError, TypeError, ValueError):
        return None


# ---------------------------------------------------------------------------
# brenlow process


def write_config(root: str, fake_port: int, concurrency: int, logging: list[str] | None = None) -> str:
    """Two agents on the fake model: `bench` (instant) and `bench-paced`."""
    config = os.path.join(root, "config")
    for agent in ("bench", "bench-paced"):
        os.makedirs(os.path.join(config, "agents", agent))
    with open(os.path.join(config, "server.yaml"), "w") as f:
        f.write(
            "provider:\n"
            f"  base_url: http://{HOST}:{fake_port}/v1\n"
            "  api_key: bench\n"
            "  model: fake\n"
            "models:\n"
            "  paced:\n"
            f"    base_url: http://{HOST}:{fake_port}/v1\n"
            "    api_key: bench\n"
            f"    model: {PACED_MODEL}\n"
            "kernel:\n"
            f"  concurrency_limit: {max(concurrency, 512)}\n"
            "  live_reload: false\n"
            "logging:\n"
            "  filter: warn\n"
            + "".join(f"  {key}: {value}\n" for key, value in (item.split("=", 1) for item in logging or []))
        )
    with open(os.path.join(config, "agents", "bench", "agent.yaml"), "w") as f:
        f.write("name: bench\ninstructions: Answer briefly.\n")
    with open(os.path.join(config, "agents", "bench-paced", "agent.yaml"), "w") as f:
        f.write("name: bench-paced\ninstructions: Answer briefly.\nmodel: paced\n")
    return config


def start_brenlow(program: str, work: str, config: str, port: int, bench_mode: bool = True,
                  quiet: bool = True) -> tuple[subprocess.Popen, str, str]:
    """brenlow on `config`, listening on `port`, its output in `work`: the
    process and the paths of its stdout and stderr. In bench mode unless
    `bench_mode` is false; with the log filter of its configuration unless
    `quiet` (warnings and its own start and stop lines)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_") and k != "DEEPSEEK_API_KEY"}
    env.update({"CORVANE_CONFIG_DIR": config, "CORVANE_BIND": f"{HOST}:{port}", "HOME": work, "NO_COLOR": "1"})
    if bench_mode:
        env["CORVANE_BENCH_MODE"] = "1"
    if quiet:
        env["CORVANE_LOG"] = "warn,brenlow=info,brenlow::=warn"
    out_path, err_path = os.path.join(work, "brenlow.stdout"), os.path.join(work, "brenlow.stderr")
    server = subprocess.Popen(
        [os.path.abspath(program)],
        cwd=work,
        env=env,
        stdout=open(out_path, "w"),
        stderr=open(err_path, "w"),
        stdin=subprocess.DEVNULL,
    )
    return server, out_path, err_path


def stopped_fields(path: str) -> dict:
    """The fields of brenlow's "stopped" log line: rows written, queue peaks."""
    fields = {}
    try:
        with open(path, errors="replace") as f:
            for line in f:
                if " brenlow: stopped" in line:
                    for part in line.split()[3:]:
                        if "=" in part:
                            k, v = part.split("=", 1)
                            fields[k] = v
    except OSError:
        pass
    return fields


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


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids) -> float | None:
    """User and system CPU seconds the processes have used, every thread
    included; nothing when one is unreadable. utime + stime of
    /proc/<pid>/stat count whole clock ticks (10 ms, a tenth of a short
    level's CPU), so the threads' own run times are taken instead when they
    agree with them within the ticks' rounding (no thread that ended took
    more than that with it)."""
    if not pids:
        return None
    total = 0.0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            return None
        # The command name (field 2) may hold spaces: count from its ")".
        fields = stat[stat.rindex(")") + 2 :].split()
        ticks = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # fields 14 and 15 of the whole line
        threads = thread_times(pid)
        run = sum(ns for _, ns, _ in threads.values()) / 1e9 if threads else None
        # Each of the two is rounded down to a tick.
        total += run if run is not None and abs(run - ticks) <= 2.5 / CLOCK_TICKS else ticks
    return total


def settle(pids, quiet_share: float = 0.02, window: float = 0.5, longest: float = 15.0) -> bool:
    """Waits until the processes use less than `quiet_share` of a core over
    `window` seconds, at most `longest` seconds; whether they did. A server
    that reports healthy may still be finishing its start-up work in the
    background (its first retention rounds, its database engine's threads): a
    level that started at once would count that work as its turns'."""
    start = time.monotonic()
    last = cpu_seconds(pids)
    while last is not None and time.monotonic() - start < longest:
        time.sleep(window)
        now = cpu_seconds(pids)
        if now is None:
            return False
        if now - last < quiet_share * window:
            return True
        last = now
    return False


def runnable(program: str) -> bool:
    """Whether `program` can run; when not, says on stderr how to build it."""
    if os.access(program, os.X_OK):
        return True
    print(f"no brenlow program at {program}; build it with scripts/build_release.sh", file=sys.stderr)
    return False


@contextlib.contextmanager
def fake_model_and_folder(workers: int, prefix: str, keep: bool):
    """The fake model's port (its `workers` processes stopped at the end) and
    a temporary folder (removed at the end unless `keep`)."""
    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(workers)
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        yield fake_port, work
    finally:
        for p in fake_procs:
            p.terminate()
        for p in fake_procs:
            p.join(5)
        if keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def raise_nofile() -> None:
    """Lifts this process's open-file limit to the hard limit (thousands of sockets)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = hard if hard != resource.RLIM_INFINITY else 65536
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def machine_cpu() -> tuple[int, int]:
    """The machine's CPU time so far, all and stolen by the host (steal), in ticks, from /proc/stat."""
    try:
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:]]
    except (OSError, ValueError):
        return 0, 0
    # user nice system idle iowait irq softirq steal (guest time is counted in user)
    return sum(fields[:8]), fields[7] if len(fields) > 7 else 0


def stolen_share(before: tuple[int, int], after: tuple[int, int]) -> float:
    total = after[0] - before[0]
    return (after[1] - before[1]) / total if total > 0 else float("nan")


def thread_times(pid: int) -> dict:
    """Each thread's name, CPU nanoseconds and voluntary context switches
    (its wake-ups), from /proc/<pid>/task: {tid: (name, ns, wakes)}."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"{base}/status") as f:
                wakes = int(f.read().split("voluntary_ctxt_switches:")[1].split()[0])
        except (OSError, IndexError, ValueError):
            continue
        out[tid] = (name, ns, wakes)
    return out


def thread_share(before: dict, after: dict, turns: int, top: int = 8) -> str:
    """The threads' CPU time and wake-ups per turn between two thread_times,
    by name ("conn-3" and "conn-5" count as "conn"), the busiest first."""
    if not turns:
        return ""
    groups: dict = {}
    for tid, (name, ns, wakes) in after.items():
        _, ns0, wakes0 = before.get(tid, (name, 0, 0))
        key = name.rstrip("0123456789").rstrip("-") or name
        g = groups.setdefault(key, [0, 0])
        g[0] += ns - ns0
        g[1] += wakes - wakes0
    busiest = sorted(groups.items(), key=lambda kv: -kv[1][0])[:top]
    return ", ".join(f"{k} {g[0] / turns / 1000:.0f} us/{g[1] / turns:.1f}" for k, g in busiest if g[0] > 0)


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
        "health99": pct(r.health, 99),
        "wall": wall,
        "pieces": r.pieces,
        "cpu": r.cpu,
        "cpu_turn": r.cpu / len(r.turn) if r.cpu is not None and r.turn else None,
        "cpu_piece": r.cpu / r.pieces if r.cpu is not None and r.pieces else None,
    }


def us(v: float | None) -> str:
    return "-" if v is None else f"{v * 1e6:.1f}"


def cores(s: dict) -> str:
    return "-" if s["cpu"] is None else f"{s['cpu'] / s['wall']:.2f}"


def row(target, mode, conc, s, mem="") -> str:
    return (
        f"{target:<8} {mode:<8} {conc:>6} {s['turns']:>7} {s['errors']:>6} {s['tps']:>9.1f} "
        f"{ms(s['ttft50']):>9} {ms(s['ttft99']):>9} {ms(s['turn50']):>9} {ms(s['turn99']):>9} "
        f"{ms(s['health99']):>9} {ms(s['cpu_turn']):>9} {us(s['cpu_piece']):>9} {cores(s):>6} {mem:>10}"
    )


HEADER = (
    f"{'target':<8} {'mode':<8} {'chats':>6} {'turns':>7} {'errors':>6} {'turns/s':>9} "
    f"{'ttft p50':>9} {'ttft p99':>9} {'turn p50':>9} {'turn p99':>9} {'health99':>9} "
    f"{'CPU/turn':>9} {'CPU/pc':>9} {'cores':>6} {'peak RSS':>10}\n"
    f"{'':<8} {'':<8} {'':>6} {'':>7} {'':>6} {'':>9} {'ms':>9} {'ms':>9} {'ms':>9} {'ms':>9} {'ms':>9} "
    f"{'ms':>9} {'us':>9} {'':>6} {'MiB':>10}"
)


def ratio(a: float | None, b: float | None, digits: int) -> str:
    """a / b, or "-" when either is unknown or b is zero (a CPU time below a
    clock tick of /proc reads as zero)."""
    return f"{a / b:.{digits}f}" if a is not None and b else "-"


def over_ms(a: float | None, b: float | None) -> str:
    return f"{(a - b) * 1000:.2f}" if a is not None and b is not None else "-"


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
    ap.add_argument("--modes", default="instant,paced", help="comma-separated: instant, paced")
    ap.add_argument("--paced-pieces", type=int, default=20, help="pieces of the paced answer (default 20)")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory (configuration, logs)")
    ap.add_argument("--logging", action="append", default=[], metavar="KEY=VALUE",
                    help="a key of server.yaml's logging section for the run (spending_db_path= turns that store off)")
    args = ap.parse_args()

    levels = [int(x) for x in args.concurrency.split(",") if x.strip()]
    modes = [m.strip() for m in args.modes.split(",") if m.strip()]
    if not levels or any(m not in MODES for m in modes):
        print(f"bad --concurrency or --modes (modes: {', '.join(MODES)})", file=sys.stderr)
        return 2
    if args.paced_pieces < 1:
        print("bad --paced-pieces (at least 1)", file=sys.stderr)
        return 2
    if not os.access(args.brenlow, os.X_OK):
        print(f"no brenlow program at {args.brenlow}; build it with scripts/run.sh or pass --brenlow", file=sys.stderr)
        return 2
    # Before the fake model's processes and the clients' are forked.
    MODES["paced"]["text"] = set_paced_pieces(args.paced_pieces)

    # Every chat holds a client socket, a server socket and an upstream
    # socket; brenlow inherits the raised limit.
    raise_nofile()
    nofile = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    needed = 4 * max(levels) + 256
    if nofile < needed:
        print(f"warning: open-file limit {nofile} is below the ~{needed} this run needs", file=sys.stderr)

    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(args.fake_workers)
    work = tempfile.mkdtemp(prefix="chat-load-")
    port = args.port or free_port()
    config = write_config(work, fake_port, max(levels), args.logging)
    server, out_path, err_path = start_brenlow(args.brenlow, work, config, port)
    results = []  # (mode, concurrency, brenlow summary, peak KiB, direct summary, relay summary)
    relay = None
    relay_failed = False
    sessions = {}  # session id -> turns the client completed
    stolen_levels = []  # share of the machine's CPU time the host took during each brenlow level
    exit_code = None
    stop_secs = None
    missing = []
    try:
        deadline = time.monotonic() + 60
        while http_status(port, "/health") != 200:
            if server.poll() is not None or time.monotonic() > deadline:
                print("brenlow did not become healthy:\n" + tail(out_path) + tail(err_path), file=sys.stderr)
                return 1
            time.sleep(0.1)
        healthy_at = time.monotonic()
        print(f"brenlow {args.brenlow} pid {server.pid} on {HOST}:{port}; fake model on {HOST}:{fake_port}")
        print(f"work dir {work}; open-file limit {nofile}; {args.turns_per_client} turns per chat")
        idle = memory_kb(server.pid)
        print(f"idle: {idle}")
        nginx = find_nginx()
        if nginx is None:
            print("relay rows skipped: no nginx on PATH or in /usr/sbin (Debian package nginx)")
        else:
            # One worker process per CPU, as brenlow serves connections on
            # one thread per CPU.
            relay_workers = os.cpu_count() or 1
            try:
                relay = start_relay(nginx, os.path.join(work, "relay"), free_port(), fake_port, relay_workers,
                                    max(levels))
                print(f"relay: {nginx} pid {relay.proc.pid}, {relay_workers} worker processes, "
                      f"on {HOST}:{relay.port}")
            except RelayError as e:
                print(f"the relay did not start, its rows are missing: {e}")
                relay_failed = True

        if not settle((server.pid,)):
            print("brenlow did not become quiet: its first level counts what it still does after its start")
        else:
            print(f"brenlow quiet {time.monotonic() - healthy_at:.1f} s after it answered /health")
        for n in levels:
            for mode in modes:
                cpu_before = machine_cpu()
                threads_before = thread_times(server.pid)
                r = run_level(port, n, args.turns_per_client, args.timeout, False, mode, args.client_workers, "b",
                              served_by=(server.pid,))
                threads_after = thread_times(server.pid)
                stolen = stolen_share(cpu_before, machine_cpu())
                stolen_levels.append(stolen)
                mem = memory_kb(server.pid)
                s = summarise(r)
                print(
                    f"brenlow {mode:<8} {n:>4} chats: {s['turns']} turns in {s['wall']:.2f} s, {s['errors']} errors; "
                    f"CPU {ms(s['cpu_turn'])} ms/turn, {us(s['cpu_piece'])} us/piece; host steal {stolen:.0%}; {mem}"
                )
                share = thread_share(threads_before, threads_after, len(r.turn))
                if share:
                    print(f"        its threads, CPU us/wake-ups a turn: {share}")
                print_errors(r)
                for i in range(n):
                    sessions[f"bench-b-{mode}-{n}-{i}"] = args.turns_per_client
                if server.poll() is not None:
                    print(f"brenlow exited with {server.returncode} during the level:\n" + tail(out_path) + tail(err_path))
                    results.append((mode, n, s, mem.get("VmHWM"), None, None))
                    break
                d = run_level(fake_port, n, args.turns_per_client, args.timeout, True, mode, args.client_workers, "d",
                              served_by=tuple(p.pid for p in fake_procs))
                ds = summarise(d)
                print(
                    f"direct  {mode:<8} {n:>4} chats: {ds['turns']} turns in {ds['wall']:.2f} s, {ds['errors']} errors; "
                    f"fake model CPU {ms(ds['cpu_turn'])} ms/turn"
                )
                print_errors(d)
                rs = None
                if relay is not None and not relay.running():
                    print(f"the relay exited with {relay.proc.returncode}:\n" + relay.log_tail())
                    relay, relay_failed = None, True
                if relay is not None:
                    rr = run_level(relay.port, n, args.turns_per_client, args.timeout, True, mode,
                                   args.client_workers, "r", served_by=relay.pids())
                    rs = summarise(rr)
                    print(
                        f"relay   {mode:<8} {n:>4} chats: {rs['turns']} turns in {rs['wall']:.2f} s, "
                        f"{rs['errors']} errors; nginx CPU {ms(rs['cpu_turn'])} ms/turn, {us(rs['cpu_piece'])} us/piece"
                    )
                    print_errors(rr)
                results.append((mode, n, s, mem.get("VmHWM"), ds, rs))
        if server.poll() is None and sessions:
            after = memory_kb(server.pid)
            if "VmRSS" in after and "VmRSS" in idle:
                per_session = (after["VmRSS"] - idle["VmRSS"]) / len(sessions)
                print(
                    f"memory: idle RSS {idle['VmRSS'] / 1024:.1f} MiB, after the levels {after['VmRSS'] / 1024:.1f} MiB "
                    f"with {len(sessions)} sessions ({per_session:.1f} KiB each)"
                )
        # Every turn a client saw end is in the session's roll-up.
        if server.poll() is None:
            for sid, turns in sessions.items():
                got = session_turns(port, sid)
                if got != turns:
                    missing.append((sid, turns, got))
    finally:
        if server.poll() is None:
            t0 = time.monotonic()
            server.send_signal(signal.SIGTERM)
            try:
                exit_code = server.wait(60)
                stop_secs = time.monotonic() - t0
            except subprocess.TimeoutExpired:
                print("brenlow did not stop within 60 s of SIGTERM; killing it", file=sys.stderr)
                server.kill()
                exit_code = server.wait()
        else:
            exit_code = server.returncode
        if relay is not None:
            relay.stop()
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
    print(HEADER)
    for mode, n, s, hwm, ds, rs in results:
        print(row("brenlow", mode, n, s, "-" if hwm is None else f"{hwm / 1024:.1f}"))
        if ds:
            print(row("direct", mode, n, ds))
        if rs:
            print(row("relay", mode, n, rs))
    print()
    print(
        f"{'mode':<8} {'chats':>6} {'turns/s ratio':>14} {'TTFT p50 +ms':>13} {'TTFT p99 +ms':>13} "
        f"{'CPU ms/turn':>12} {'CPU us/piece':>13}   (brenlow vs direct; brenlow's CPU)"
    )
    for mode, n, s, _, ds, _ in results:
        if not ds:
            continue
        tps = s["tps"] / ds["tps"] if ds["tps"] else float("nan")
        over50 = (s["ttft50"] - ds["ttft50"]) * 1000 if s["ttft50"] and ds["ttft50"] else float("nan")
        over99 = (s["ttft99"] - ds["ttft99"]) * 1000 if s["ttft99"] and ds["ttft99"] else float("nan")
        print(
            f"{mode:<8} {n:>6} {tps:>14.3f} {over50:>13.2f} {over99:>13.2f} {ms(s['cpu_turn']):>12} "
            f"{us(s['cpu_piece']):>13}"
        )
    if any(rs for *_, rs in results):
        print()
        print(
            f"{'mode':<8} {'chats':>6} {'turns/s ratio':>14} {'TTFT p50 +ms':>13} {'CPU/turn x':>11} "
            f"{'CPU/piece x':>12} {'relay us/pc':>12}   (brenlow vs the relay; brenlow's CPU over the relay's)"
        )
        for mode, n, s, _, _, rs in results:
            if not rs:
                continue
            print(
                f"{mode:<8} {n:>6} {ratio(s['tps'], rs['tps'], 3):>14} {over_ms(s['ttft50'], rs['ttft50']):>13} "
                f"{ratio(s['cpu_turn'], rs['cpu_turn'], 2):>11} {ratio(s['cpu_piece'], rs['cpu_piece'], 2):>12} "
                f"{us(rs['cpu_piece']):>12}"
            )
    try:
        load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    except OSError:
        load = "-"
    print(f"load average at the end: {load} ({os.cpu_count()} CPUs)")
    if stolen_levels:
        # A virtual machine whose host runs other guests loses CPU time to
        # them: every figure above moves with it, the CPU per turn included.
        print("CPU time the host took from this machine during brenlow's levels (steal): "
              + ", ".join(f"{x:.0%}" for x in stolen_levels))
    total_turns = sum(s["turns"] for _, _, s, *_ in results)
    print(f"\nbrenlow stopped by SIGTERM in {'-' if stop_secs is None else f'{stop_secs:.2f}'} s, exit code {exit_code}")
    print(
        "stores: events written {events_written}, event queue peak {event_queue_peak}; "
        "messages written {messages_written} (2 x {turns} turns = {expected}), message queue peak "
        "{message_queue_peak}".format(
            turns=total_turns, expected=2 * total_turns, **{k: stopped.get(k, "?") for k in (
                "events_written", "event_queue_peak", "messages_written", "message_queue_peak")}
        )
    )
    if missing:
        print(f"{len(missing)} sessions lack recorded turns, e.g. {missing[:3]} (session, turns run, turns recorded)")
    messages_ok = stopped.get("messages_written") == str(2 * total_turns)
    if not messages_ok:
        print("the message store did not record every message of every turn")
    failed = relay_failed or any(s["errors"] or (ds and ds["errors"]) or (rs and rs["errors"])
                                 for _, _, s, _, ds, rs in results)
    return 1 if failed or missing or not messages_ok or len(results) < len(levels) * len(modes) else 0


if __name__ == "__main__":
    sys.exit(main())
