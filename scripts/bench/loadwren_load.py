#!/usr/bin/env python3
"""Load benchmark of the loadwren benchmark client.

Starts the fake model server (answering at once), writes a throw-away
configuration, starts the Release brenlow in bench mode, and for each level
runs loadwren against it with --url= and --parallel=<level>, on generated
scenario files that keep every slot busy (level x --scenarios-per-slot
scenarios of --turns turns each). loadwren's trace on standard error goes to a
file. From each run's JSON report it prints turns per second (turn results /
elapsed_secs), p50, p95 and p99 of elapsed_ms, and brenlow's peak resident
memory (VmHWM) after the level.

The baselines come from chat_load.py's clients at the same levels: straight
against the fake model server (the overhead ratio), and against the same
brenlow (what loadwren itself adds over a bare client).

Python 3 standard library only.

    python3 scripts/bench/loadwren_load.py --levels 1,64,512
"""

from __future__ import annotations

import argparse
import glob
import json
import multiprocessing
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Importing the modules beside this one leaves no byte code in the checkout.
sys.dont_write_bytecode = True
from chat_load import free_port, http_status, memory_kb, pct, raise_nofile, run_level, summarise, tail, write_config
from fake_model import ANSWER_TEXT, start_fake_server

HOST = "127.0.0.1"


def write_scenarios(root: str, scenarios: int, turns: int) -> None:
    """One bench file of `scenarios` scenarios for the instant agent `bench`."""
    folder = os.path.join(root, "config", "agents", "bench", "bench")
    os.makedirs(folder, exist_ok=True)
    lines = ["name: load", "model: bench", "scenarios:"]
    for s in range(scenarios):
        lines.append(f"  - name: load-{s}")
        lines.append("    turns:")
        for t in range(turns):
            lines.append(f"      - user: question {t} of {s}")
            lines.append("        assert:")
            lines.append(f"          contains: [{ANSWER_TEXT.split()[-1].rstrip('.')}]")
    with open(os.path.join(folder, "load.yaml"), "w") as f:
        f.write("\n".join(lines) + "\n")


def run_loadwren(loadwren: str, work: str, port: int, level: int, timeout: float) -> dict:
    with open(os.path.join(work, "trace.stderr"), "w") as err, open(os.path.join(work, "console.stdout"), "w") as out:
        t0 = time.monotonic()
        code = subprocess.call(
            [loadwren, f"--url=http://{HOST}:{port}", f"--parallel={level}", f"--timeout={int(timeout)}"],
            cwd=work,
            stdout=out,
            stderr=err,
            stdin=subprocess.DEVNULL,
        )
        wall = time.monotonic() - t0
    reports = glob.glob(os.path.join(work, "bench_report_*.json"))
    if code != 0 or not reports:
        raise RuntimeError(f"loadwren ended with {code}; see {work}")
    with open(reports[0]) as f:
        report = json.load(f)
    results = report["results"]
    elapsed = [r["elapsed_ms"] / 1000.0 for r in results]
    return {
        "turns": len(results),
        "failed": report["failed"],
        "tps": len(results) / report["elapsed_secs"] if report["elapsed_secs"] else float("nan"),
        "p50": pct(elapsed, 50),
        "p95": pct(elapsed, 95),
        "p99": pct(elapsed, 99),
        "elapsed": report["elapsed_secs"],
        "wall": wall,
    }


def ms(v) -> str:
    return "-" if v is None else f"{v * 1000:.2f}"


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="loadwren against brenlow and a fake model server.")
    ap.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"))
    ap.add_argument("--loadwren", default=os.path.join(repo, "build/release/bin/loadwren"))
    ap.add_argument("--levels", default="1,64,512", help="comma-separated --parallel= values")
    ap.add_argument("--turns", type=int, default=4, help="turns per scenario")
    ap.add_argument("--scenarios-per-slot", type=int, default=5, help="scenarios per parallel slot")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--client-workers", type=int, default=4, help="processes of the chat_load baseline clients")
    ap.add_argument("--fake-workers", type=int, default=4)
    ap.add_argument("--no-baseline", action="store_true", help="skip the chat_load baselines")
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()

    levels = [int(x) for x in args.levels.split(",") if x.strip()]
    for program in (args.brenlow, args.loadwren):
        if not os.access(program, os.X_OK):
            print(f"no program at {program}; build Release with scripts/build_release.sh", file=sys.stderr)
            return 2
    raise_nofile()

    multiprocessing.set_start_method("fork")
    fake_port, fake_procs = start_fake_server(args.fake_workers)
    work = tempfile.mkdtemp(prefix="loadwren-load-")
    port = free_port()
    config = write_config(work, fake_port, max(levels))
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_") and k != "DEEPSEEK_API_KEY"}
    env.update({"CORVANE_CONFIG_DIR": config, "CORVANE_BIND": f"{HOST}:{port}", "CORVANE_BENCH_MODE": "1",
                "CORVANE_LOG": "warn", "HOME": work, "NO_COLOR": "1"})
    out_path, err_path = os.path.join(work, "brenlow.stdout"), os.path.join(work, "brenlow.stderr")
    server = subprocess.Popen([os.path.abspath(args.brenlow)], cwd=work, env=env, stdout=open(out_path, "w"),
                              stderr=open(err_path, "w"), stdin=subprocess.DEVNULL)
    rows = []
    try:
        deadline = time.monotonic() + 60
        while http_status(port, "/health") != 200:
            if server.poll() is not None or time.monotonic() > deadline:
                print("brenlow did not become healthy:\n" + tail(out_path) + tail(err_path), file=sys.stderr)
                return 1
            time.sleep(0.1)
        print(f"brenlow pid {server.pid} on {HOST}:{port}; fake model on {HOST}:{fake_port}; work dir {work}")
        for n in levels:
            level_dir = os.path.join(work, f"level-{n}")
            write_scenarios(level_dir, n * args.scenarios_per_slot, args.turns)
            lw = run_loadwren(os.path.abspath(args.loadwren), level_dir, port, n, args.timeout)
            hwm = memory_kb(server.pid).get("VmHWM")
            print(f"loadwren {n:>4}: {lw['turns']} turns, {lw['failed']} failed, {lw['tps']:.1f} turns/s; VmHWM {hwm} KiB")
            base = via = None
            if not args.no_baseline:
                turns_per_client = args.scenarios_per_slot * args.turns
                base = summarise(run_level(fake_port, n, turns_per_client, args.timeout, True, "instant",
                                           args.client_workers, "d"))
                via = summarise(run_level(port, n, turns_per_client, args.timeout, False, "instant",
                                          args.client_workers, f"lw{n}"))
            rows.append((n, lw, hwm, base, via))
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(60)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        for p in fake_procs:
            p.terminate()
        for p in fake_procs:
            p.join(5)
        if args.keep:
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)

    print()
    print(f"{'parallel':>8} {'turns':>7} {'failed':>6} {'turns/s':>9} {'p50 ms':>9} {'p95 ms':>9} {'p99 ms':>9} "
          f"{'VmHWM MiB':>10} {'direct t/s':>11} {'chat_load t/s':>14} {'vs direct':>10} {'vs chat_load':>13}")
    for n, lw, hwm, base, via in rows:
        direct = base["tps"] if base else float("nan")
        bare = via["tps"] if via else float("nan")
        print(f"{n:>8} {lw['turns']:>7} {lw['failed']:>6} {lw['tps']:>9.1f} {ms(lw['p50']):>9} {ms(lw['p95']):>9} "
              f"{ms(lw['p99']):>9} {('-' if hwm is None else f'{hwm / 1024:.1f}'):>10} {direct:>11.1f} {bare:>14.1f} "
              f"{lw['tps'] / direct if direct else float('nan'):>10.3f} {lw['tps'] / bare if bare else float('nan'):>13.3f}")
    return 1 if any(lw["failed"] for _, lw, _, _, _ in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
