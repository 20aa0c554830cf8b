#!/usr/bin/env python3
"""Start-up time of brenlow with a large event database.

Writes a throw-away configuration below --dir, starts the Release brenlow
once so that it creates its event database, stops it, fills the database
to about --gigabytes through the DuckDB library the build uses, then starts
and stops brenlow --runs times each way and prints the time from the start
to the first 200 of /health:

- checked: the mark of the last clean close (`events.db.clean`) removed
  before the start, so the file is read whole in the DuckDB worker first;
- clean: the mark the previous clean stop left, so the file is not read.

Python 3 standard library only.

    python3 scripts/bench/store_start.py --brenlow build/release/bin/brenlow --dir tmp-bench
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from admin_load import DuckDb, start, stop  # noqa: E402
from wrk_support import free_port, wait_healthy, write  # noqa: E402


def write_config(root: str) -> None:
    write(root, "config/server.yaml",
          "provider:\n  base_url: http://127.0.0.1:9\n  api_key: k\n  model: fake\n"
          "kernel:\n  live_reload: false\n"
          "logging:\n  filter: info\n  access_db_path: ''\n")


def fill(library: str, path: str, gigabytes: float) -> None:
    db = DuckDb(library, path)
    try:
        batch = 2_000_000
        n = 0
        while os.path.getsize(path) < gigabytes * (1 << 30):
            db.run(f"""
INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload)
SELECT TIMESTAMP '2026-12-01 00:00:00' + to_seconds(CAST(i AS BIGINT) % 2592000),
       'bench-s' || (i % 50000), 'u' || (i % 1000), md5(i::TEXT),
       CASE WHEN i % 3 = 0 THEN 'turn_end' WHEN i % 3 = 1 THEN 'tool_call' ELSE 'token' END,
       '{{"text":"' || md5(i::TEXT) || md5((i + 1)::TEXT) || md5((i + 2)::TEXT) || '"}}'
FROM range({n}, {n + batch}) r(i)
""")
            db.run("CHECKPOINT")
            n += batch
    finally:
        db.close()


def timed_start(brenlow: str, root: str, log_name: str) -> float:
    port = free_port()
    t0 = time.monotonic()
    server = start(brenlow, root, port, log_name)
    try:
        if not wait_healthy(port, 300):
            raise RuntimeError("brenlow did not answer /health; see " + os.path.join(root, log_name))
        return time.monotonic() - t0
    finally:
        if stop(server) != 0:
            raise RuntimeError("brenlow did not stop cleanly")


def main() -> int:
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"))
    parser.add_argument("--dir", default=os.path.join(repo, "tmp-bench"))
    parser.add_argument("--gigabytes", type=float, default=1.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--duckdb-library",
                        default=os.path.join(repo, "third_party/npm/node_modules/@duckdb/node-bindings-linux-x64/libduckdb.so"))
    args = parser.parse_args()
    args.brenlow = os.path.abspath(args.brenlow)
    root = os.path.join(os.path.abspath(args.dir), "store-start")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    write_config(root)
    events_db = os.path.join(root, "logs", "events.db")
    timed_start(args.brenlow, root, "first.log")
    fill(args.duckdb_library, events_db, args.gigabytes)
    print(f"events.db: {os.path.getsize(events_db) / (1 << 20):.0f} MB")
    results: dict[str, list[float]] = {"checked": [], "clean": []}
    for run in range(args.runs):
        for way in ("checked", "clean"):
            if way == "checked" and os.path.exists(events_db + ".clean"):
                os.remove(events_db + ".clean")
            if way == "clean" and not os.path.exists(events_db + ".clean"):
                raise RuntimeError("no mark after a clean stop")
            results[way].append(timed_start(args.brenlow, root, f"{way}-{run}.log"))
    for way, times in results.items():
        print(f"{way:8s} start to /health: median {statistics.median(times):.2f} s "
              f"(runs: {', '.join(f'{t:.2f}' for t in times)})")
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
