#!/usr/bin/env python3
"""The DuckDB tool's query in its worker process against the same query in
the server's own process (as the tool ran it before the box), from the
Release build's corvane_tools_bench: the median time a call of each takes
over ten repetitions, and the difference; then what 1,000 sessions that
each ran one query on a database of their own leave behind once they ended.

    python3 scripts/bench/sql_box.py [--bench build/release/bin/corvane_tools_bench]

Python 3 standard library only.
"""

from __future__ import annotations

import argparse
import json
import os
import subprocess
import sys


def main() -> int:
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bench", default=os.path.join(repo, "build/release/bin/corvane_tools_bench"))
    ap.add_argument("--repetitions", type=int, default=10)
    args = ap.parse_args()
    if not os.path.exists(args.bench):
        print(f"no benchmark program at {args.bench}: build the Release build first (scripts/build_release.sh)",
              file=sys.stderr)
        return 2
    out = subprocess.run(
        [args.bench, "--benchmark_filter=BM_DuckDbQueryIn", f"--benchmark_repetitions={args.repetitions}",
         "--benchmark_report_aggregates_only=true", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b["real_time"]  # microseconds
    inproc = medians.get("BM_DuckDbQueryInTheServersProcess")
    boxed = medians.get("BM_DuckDbQueryInItsBox")
    if inproc is None or boxed is None:
        print("the benchmark gave no medians", file=sys.stderr)
        return 1
    print(f"query in the server's process: {inproc:8.1f} us (median of {args.repetitions})")
    print(f"query in its box (warm worker): {boxed:8.1f} us")
    print(f"the box costs {boxed - inproc:+.1f} us a call ({(boxed - inproc) / 1000:+.3f} ms)")
    out = subprocess.run(
        [args.bench, "--benchmark_filter=BM_ThousandSessions", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    run = json.loads(out)["benchmarks"][0]
    print(f"1,000 sessions, each one query on a database of its own, then ended ({run['real_time'] / 1000:.1f} s):")
    print(f"  descriptors {run['fds']:+.0f} (of {run['fds_before']:.0f}), threads {run['threads']:+.0f} "
          f"(of {run['threads_before']:.0f}), resident memory {run['rss_kib'] / 1024:+.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
