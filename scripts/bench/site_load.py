#!/usr/bin/env python3
"""Markdown-site load check for brenlow, driven by wrk.

Writes a throw-away configuration whose `web` folder holds a generated site
(200 document pages of about 4 KiB of markdown each), starts brenlow with
the access log off, and runs wrk against GET /health (the baseline), a
rendered document page answered 200, and the same page with its ETag in
If-None-Match (answered 304). Prints requests per second, p50 and p99 of
each, and each rate as a ratio of /health, with the load average.

Python 3 standard library only; needs `wrk` (Debian package) on PATH.

    python3 scripts/bench/site_load.py --brenlow build/release/bin/brenlow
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

PAGE = "/site/doc-p100.html"


def write_config(root: str) -> None:
    write(root, "config/server.yaml",
          "kernel:\n  live_reload: false\n"
          "logging:\n  filter: warn\n  access_db_path: ''\n  jsonl_dir: ''\n")
    write(root, "config/agents/bench/agent.yaml", "name: bench\ninstructions: Answer.\n")
    body = ("# Heading\n\nSome *text* with a [link](doc-p1.md#heading) and `code`.\n\n"
            "## Steps\n\n1. one\n2. two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```mermaid\ngraph TD; A-->B\n```\n\n")
    front = ["---", "title: Bench", "nav:", "  - {label: Home, href: index.html}", "  - {label: Docs, href: doc-p0.html}",
             "cards:", "  - {title: Start, href: start.html}", "extra_pages:"]
    for i in range(200):
        front.append(f"  - {{title: Page {i}, href: doc-p{i}.html, src: pages/doc-p{i}.md, section: S{i // 20}}}")
        write(root, f"config/web/pages/doc-p{i}.md", body * 8)
    write(root, "config/web/pages/start.md", body)
    write(root, "config/web/index.md", "\n".join(front) + "\n---\nWelcome\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--brenlow", default="build/release/bin/brenlow")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--duration", type=int, default=10, help="seconds per target")
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    if not shutil.which("wrk"):
        print("wrk is not on PATH (Debian package wrk)", file=sys.stderr)
        return 2
    brenlow = os.path.abspath(args.brenlow)
    root = tempfile.mkdtemp(prefix="site-load-")
    write_config(root)
    port = free_port()
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": root, "CORVANE_BIND": f"{HOST}:{port}"}
    with open(os.path.join(root, "brenlow.out"), "w") as out:
        server = subprocess.Popen([brenlow], cwd=root, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        if not wait_healthy(port, 60):
            print("brenlow did not become healthy; see", os.path.join(root, "brenlow.out"), file=sys.stderr)
            return 1
        with urllib.request.urlopen(f"http://{HOST}:{port}{PAGE}", timeout=5) as r:
            etag = r.headers["etag"]
            size = len(r.read())
        targets = [("/health", "GET /health", []), (PAGE, "page 200", []),
                   (PAGE, "page 304", ["-H", f"If-None-Match: {etag}"])]
        results = []
        for path, label, extra in targets:
            r = run_wrk(f"http://{HOST}:{port}{path}", args.threads, args.connections, args.duration, extra)
            r["label"] = label
            results.append(r)
        load = os.getloadavg()
        print(f"wrk -t{args.threads} -c{args.connections} -d{args.duration}s, page {size} bytes, "
              f"{os.cpu_count()} cores, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
        base = results[0]["rps"] or float("nan")
        print(f"{'target':<14}{'req/s':>12}{'p50 ms':>10}{'p99 ms':>10}{'ratio':>8}  errors")
        failed = False
        for r in results:
            errors = f"{r['non2xx']} non-2xx {r['socket_errors']}".strip()
            failed |= r["non2xx"] > 0
            print(f"{r['label']:<14}{r['rps']:>12.0f}{r['p50']:>10.2f}{r['p99']:>10.2f}{r['rps'] / base:>8.3f}  {errors}")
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
