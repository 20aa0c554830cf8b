#!/usr/bin/env python3
"""Custom-route load check for brenlow, driven by wrk.

Writes a throw-away configuration with two script routes that each return a
small JSON object (one Rhai, one JavaScript), starts brenlow with the access
log off, and runs wrk against GET /health (the baseline: the router without a
script) and against each route. Prints requests per second, p50 and p99 of
each, and each route's rate as a ratio of /health, with the load average.

Python 3 standard library only; needs `wrk` (Debian package) on PATH.

    python3 scripts/bench/route_load.py --brenlow build/release/bin/brenlow
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

# Importing the modules beside this one leaves no byte code in the checkout.
sys.dont_write_bytecode = True
from wrk_support import HOST, free_port, run_wrk, wait_healthy, write


RHAI_HANDLER = 'fn handler(request) { #{ body: #{ ok: true, engine: "rhai", n: 42 } } }\n'
JS_HANDLER = 'function handler(request) { return { body: { ok: true, engine: "js", n: 42 } }; }\n'


def write_config(root: str, handler_threads: int) -> None:
    write(root, "config/server.yaml",
          "kernel:\n  live_reload: false\n"
          "logging:\n  filter: warn\n  access_db_path: ''\n  jsonl_dir: ''\n"
          f"routes:\n  handler_threads: {handler_threads}\n")
    write(root, "config/agents/bench/agent.yaml", "name: bench\ninstructions: Answer.\n")
    write(root, "config/routes/rhai.rhai", RHAI_HANDLER)
    write(root, "config/routes/js.js", JS_HANDLER)
    write(root, "config/routes/rhai.yaml", "kind: http_route\npath: /ext/bench/rhai\nscript: rhai.rhai\n")
    write(root, "config/routes/js.yaml", "kind: http_route\npath: /ext/bench/js\nscript: js.js\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--brenlow", default="build/release/bin/brenlow")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--duration", type=int, default=10, help="seconds per target")
    parser.add_argument("--handler-threads", type=int, default=16, help="routes.handler_threads")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        print("wrk is not on PATH (Debian package wrk)", file=sys.stderr)
        return 2
    brenlow = os.path.abspath(args.brenlow)
    root = tempfile.mkdtemp(prefix="route-load-")
    write_config(root, args.handler_threads)
    port = free_port()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root, "CORVANE_BIND": f"{HOST}:{port}"}
    with open(os.path.join(root, "brenlow.out"), "w") as out:
        server = subprocess.Popen([brenlow], cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        if not wait_healthy(port, 60):
            print("brenlow did not become healthy; see", os.path.join(root, "brenlow.out"), file=sys.stderr)
            return 1
        targets = [("/health", "GET /health"), ("/ext/bench/rhai", "Rhai route"), ("/ext/bench/js", "JavaScript route")]
        results = {}
        for path, label in targets:
            results[path] = run_wrk(f"http://{HOST}:{port}{path}", args.threads, args.connections, args.duration)
            results[path]["label"] = label
        load = os.getloadavg()
        print(f"wrk -t{args.threads} -c{args.connections} -d{args.duration}s, handler_threads {args.handler_threads}, "
              f"{os.cpu_count()} cores, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        base = results["/health"]["rps"] or float("nan")
        print(f"{'target':<18}{'req/s':>12}{'p50 ms':>10}{'p99 ms':>10}{'ratio':>8}  errors")
        failed = False
        for path, _ in targets:
            r = results[path]
            errors = f"{r['non2xx']} non-2xx {r['socket_errors']}".strip()
            failed |= r["non2xx"] > 0
            print(f"{r['label']:<18}{r['rps']:>12.0f}{r['p50']:>10.2f}{r['p99']:>10.2f}{r['rps'] / base:>8.3f}  {errors}")
        return 1 if failed else 0
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(60)
        except subprocess.TimeoutExpired:
            server.kill()
        if args.keep:
            print("kept", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
