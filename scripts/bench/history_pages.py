#!/usr/bin/env python3
"""What an operator's pages cost over a long history, against a small one.

For each store size (--events, default 10,000,000 and 100,000) it writes a
throw-away configuration (five agent templates on the fake model), starts
the Release brenlow once so that it creates its stores with their own
schema, stops it, and fills them through the DuckDB library the build uses
with the server's own columns, in time order over --days days: sessions of
40 events, eight at a time (session_created, turns, tool calls and results,
costs, a feedback vote in every third, session_closed), their roll-up rows
in session_history, ten messages each in the message store, and every
fiftieth "session" a workflow run instead (its steps' events and its row in
the workflow store). Then it starts brenlow twice (the first start also
migrates the filled files) and measures

    start-up to /health ok (first and second start), a chat turn (p50,
    against the fake model), GET /v1/sessions?limit=1000, one old session
    (GET /v1/sessions/<id>), /v1/feedback/stats, /v1/agents/<template>,
    one old workflow run's events (GET /v1/workflows/runs/<id>/events)

each the median of --repetitions requests (the old ones each a different
session or run from the first tenth of the history), and prints a table of
the sizes side by side with their ratio. Every answer must be 200.

Beside the feedback stats, whose three lists are not limited in length (one
row per template, user and voted session, so the answer grows with the
history), it prints the floor under that answer: its size in KB, and the
server's four counting queries run through the DuckDB library direct on the
same file once the server has stopped (results materialised, no JSON).

Python 3 standard library only (the DuckDB library through ctypes).

    python3 scripts/bench/history_pages.py [--brenlow build/release/bin/brenlow]

The stores go under tmp-bench/ in the checkout (or --work), removed at the
end unless --keep.
"""

from __future__ import annotations

import argparse
import asyncio
import hashlib
import json
import os
import shutil
import statistics
import sys
import time
import urllib.request

# Importing the modules beside this one leaves no byte code in the checkout.
sys.dont_write_bytecode = True
from admin_load import REPO, DuckDb, brenlow_program, server_arguments, start, stop
from chat_load import one_turn
from fake_model import ANSWER_TEXT, start_fake_server
from wrk_support import HOST, free_port, wait_healthy, write

TEMPLATES = [f"t{i}" for i in range(5)]
EVENTS_PER_SESSION = 40
CONCURRENT = 8  # sessions interleaved in the event stream
MESSAGES_PER_SESSION = 10
RUN_EVERY = 50  # every RUN_EVERY-th session number is a workflow run


def write_config(root: str, fake_port: int) -> None:
    write(root, "config/server.yaml",
          f"provider:\n  base_url: http://{HOST}:{fake_port}/v1\n  api_key: bench\n  model: fake\n"
          "kernel:\n  live_reload: false\n"
          "logging:\n  filter: warn\n  access_db_path: ''\n  jsonl_dir: ''\n"
          # The whole history stays: the pages are measured over all of it.
          "  messages_retention_days: 3650\n  events_retention_days: 0\n  workflow_runs_retention_days: 0\n")
    for t in TEMPLATES:
        write(root, f"config/agents/{t}/agent.yaml", f"name: {t}\ninstructions: Answer briefly.\n")


def session_id(s: str) -> str:
    """The SQL of session number `s`'s id (a hex text of 32, as random as a UUID)."""
    return f"md5(CAST({s} AS VARCHAR))"


def fill(library: str, logs: str, events: int, days: int) -> tuple[int, float]:
    """Fills the stores in `logs`; returns (sessions, seconds)."""
    block = CONCURRENT * EVENTS_PER_SESSION
    events -= events % block
    sessions = events // EVENTS_PER_SESSION
    step_us = days * 86400 * 1_000_000 // events
    start_us = int(time.time() * 1e6) - days * 86400 * 1_000_000 - 3_600_000_000
    t0 = time.monotonic()
    # Slot i of the event stream: session s at its position p.
    s_of = f"((i // {block}) * {CONCURRENT} + i % {CONCURRENT})"
    p_of = f"((i // {CONCURRENT}) % {EVENTS_PER_SESSION})"
    at = f"make_timestamp(CAST({start_us} + i * {step_us} AS BIGINT))"
    at_slot = lambda slot: f"make_timestamp(CAST({start_us} + ({slot}) * {step_us} AS BIGINT))"  # noqa: E731
    db = DuckDb(library, os.path.join(logs, "events.db"))
    try:
        db.run(f"""
INSERT INTO events (timestamp, session_id, user_id, pid, event_type, payload)
SELECT {at},
    CASE WHEN run THEN NULL ELSE {session_id('s')} END,
    CASE WHEN run THEN NULL ELSE 'u' || (s % 1000) END,
    'pid-' || s,
    CASE WHEN run THEN (CASE WHEN p % 2 = 0 THEN 'workflow_step_started' ELSE 'workflow_step_finished' END)
         WHEN p = 0 THEN 'session_created'
         WHEN p = {EVENTS_PER_SESSION - 1} THEN 'session_closed'
         WHEN p = {EVENTS_PER_SESSION - 2} AND s % 3 = 0 THEN 'feedback'
         WHEN p % 4 = 0 THEN 'turn_end'
         WHEN p % 4 = 1 THEN 'tool_call'
         WHEN p % 4 = 2 THEN 'tool_result'
         ELSE 'cost' END,
    CASE WHEN run THEN '{{"run_id":"run-' || s || '","step_id":"step' || (p // 2) || '"}}'
         WHEN p = 0 THEN '{{"template":"t' || (s % 5) || '"}}'
         WHEN p = {EVENTS_PER_SESSION - 2} AND s % 3 = 0 THEN
             '{{"value":"' || CASE WHEN s % 4 = 0 THEN 'dislike' ELSE 'like' END || '","template":"t' || (s % 5) || '"}}'
         WHEN p % 4 = 0 THEN '{{"prompt_tokens":180,"completion_tokens":40}}'
         WHEN p % 4 = 1 THEN '{{"request":{{"name":"search","arguments":{{"q":"bikes"}}}}}}'
         WHEN p % 4 = 2 THEN '{{"name":"search","success":true,"output":"three results"}}'
         ELSE '{{"monetary_micros":150}}' END
FROM (SELECT i, {s_of} AS s, {p_of} AS p, {s_of} % {RUN_EVERY} = {RUN_EVERY - 1} AS run
      FROM range({events}) r(i))
""")
        first = f"((s // {CONCURRENT}) * {block} + s % {CONCURRENT})"  # the slot of a session's first event
        last = f"({first} + {(EVENTS_PER_SESSION - 1) * CONCURRENT})"
        db.run(f"""
INSERT INTO session_history (session_id, pid, user_id, template, created_at, last_event_at, end_type, turns,
    tool_calls, errors, warnings, tool_errors, prompt_tokens, completion_tokens, spent_total, max_total,
    monetary_micros)
SELECT {session_id('s')}, 'pid-' || s, 'u' || (s % 1000), 't' || (s % 5), {at_slot(first)}, {at_slot(last)},
    'session_closed', 10, 10, 0, 0, 0, 1800, 400, 2200, NULL, 1350
FROM range({sessions}) r(s) WHERE s % {RUN_EVERY} <> {RUN_EVERY - 1}
""")
        db.run("CHECKPOINT")
    finally:
        db.close()
    db = DuckDb(library, os.path.join(logs, "messages.db"))
    try:
        # Message j: session s's k-th, stored just after the slot of its turn.
        m_block = CONCURRENT * MESSAGES_PER_SESSION
        db.run(f"""
INSERT INTO messages (scope, role, kind, content, meta, created_at)
SELECT 'session:' || {session_id('s')}, CASE WHEN k % 2 = 0 THEN 'user' ELSE 'assistant' END, 'message',
    CASE WHEN k % 2 = 0 THEN 'Which trail bike would you suggest for a first season, number ' || j || '?'
         ELSE 'The Trail 29 suits most riders; it comes in four sizes and is in stock.' END,
    NULL, {at_slot("(s // " + str(CONCURRENT) + ") * " + str(block) + " + s % " + str(CONCURRENT) + " + (k * 4 + 1) * " + str(CONCURRENT))}
FROM (SELECT j, (j // {m_block}) * {CONCURRENT} + j % {CONCURRENT} AS s, (j // {CONCURRENT}) % {MESSAGES_PER_SESSION} AS k
      FROM range({sessions * MESSAGES_PER_SESSION}) r(j))
WHERE s % {RUN_EVERY} <> {RUN_EVERY - 1}
""")
        db.run("CHECKPOINT")
    finally:
        db.close()
    db = DuckDb(library, os.path.join(logs, "workflows.db"))
    try:
        rfc = lambda slot: f"strftime({at_slot(slot)}, '%Y-%m-%dT%H:%M:%S.%f+00:00')"  # noqa: E731
        db.run(f"""
INSERT INTO workflow_runs (id, name, trigger, started_at, finished_at, status, error, steps)
SELECT 'run-' || s, 'nightly', 'cron', {rfc(first)}, {rfc(last)}, 'success', NULL, '[]'
FROM range({sessions}) r(s) WHERE s % {RUN_EVERY} = {RUN_EVERY - 1}
""")
        db.run("CHECKPOINT")
    finally:
        db.close()
    return sessions, time.monotonic() - t0


def get(port: int, target: str) -> float:
    """One GET: its time in ms; anything but 200 raises."""
    t0 = time.perf_counter()
    with urllib.request.urlopen(f"http://{HOST}:{port}{target}", timeout=120) as r:
        r.read()
        if r.status != 200:
            raise RuntimeError(f"{target} answered {r.status}")
    return (time.perf_counter() - t0) * 1000


# The four queries the server runs for /v1/feedback/stats, as it runs them.
FEEDBACK_SUMS = ("CAST(COALESCE(SUM(likes), 0) AS BIGINT), CAST(COALESCE(SUM(dislikes), 0) AS BIGINT), "
                 "CAST(COALESCE(SUM(other), 0) AS BIGINT) ")
FEEDBACK_QUERIES = [f"SELECT {FEEDBACK_SUMS}FROM feedback_tally WHERE TRUE"] + [
    f"SELECT COALESCE(NULLIF({key}, ''), 'unknown') AS k, {FEEDBACK_SUMS}FROM feedback_tally WHERE TRUE "
    "GROUP BY 1 ORDER BY 2 DESC, 3 DESC" for key in ("template", "user_id", "session_id")]


def feedback_direct(library: str, logs: str, repetitions: int) -> float:
    """The median ms of the stats' four queries through the library direct."""
    db = DuckDb(library, os.path.join(logs, "events.db"))
    try:
        times = []
        for _ in range(repetitions + 1):
            t0 = time.perf_counter()
            for sql in FEEDBACK_QUERIES:
                db.run(sql)
            times.append((time.perf_counter() - t0) * 1000)
    finally:
        db.close()
    return statistics.median(times[1:])


def old_targets(sessions: int, repetitions: int) -> tuple[list[str], list[str]]:
    """Session ids and run ids from the first tenth of the history."""
    step = max(1, sessions // 10 // repetitions)
    ids = [s for s in range(0, sessions // 10, step) if s % RUN_EVERY != RUN_EVERY - 1][:repetitions]
    runs = [s for s in range(RUN_EVERY - 1, max(sessions // 10, RUN_EVERY), RUN_EVERY)][:repetitions]
    return [hashlib.md5(str(s).encode()).hexdigest() for s in ids], [f"run-{s}" for s in runs]


def measure(brenlow: str, library: str, work: str, events: int, days: int, repetitions: int) -> dict:
    root = os.path.join(work, f"history-{events}")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    fake_port, fakes = start_fake_server(1)
    write_config(root, fake_port)
    port = free_port()
    out: dict = {}
    server = None
    try:
        server = start(brenlow, root, port, "brenlow-create.out")
        if not wait_healthy(port, 120):
            raise RuntimeError(f"brenlow did not start; see {root}/brenlow-create.out")
        stop(server)
        logs = os.path.join(root, "logs")
        sessions, secs = fill(library, logs, events, days)
        size = sum(os.path.getsize(os.path.join(logs, f)) for f in os.listdir(logs))
        print(f"{events:,} events, {sessions:,} sessions over {days} days filled in {secs:.1f} s "
              f"({size / 1e6:.0f} MB of stores)", flush=True)
        for name in ("start-up, first (migrates)", "start-up"):
            t0 = time.monotonic()
            server = start(brenlow, root, port, "brenlow.out")
            if not wait_healthy(port, 600):
                raise RuntimeError(f"brenlow did not become healthy; see {root}/brenlow.out")
            out[name] = (time.monotonic() - t0) * 1000
            if name != "start-up":
                stop(server)
        body = json.dumps({"model": TEMPLATES[0], "messages": [{"role": "user", "content": "hi"}],
                           "session": "bench-chat"}).encode()
        turns = [asyncio.run(one_turn(port, body, False, ANSWER_TEXT))[1] * 1000 for _ in range(repetitions + 1)]
        out["chat turn (p50)"] = statistics.median(turns[1:])
        ids, runs = old_targets(sessions, repetitions)
        rows = {
            "session list (1,000)": ["/v1/sessions?limit=1000"] * repetitions,
            "one old session": [f"/v1/sessions/{i}" for i in ids],
            "feedback stats": ["/v1/feedback/stats"] * repetitions,
            "agent page": [f"/v1/agents/{TEMPLATES[1]}"] * repetitions,
            "workflow run events": [f"/v1/workflows/runs/{r}/events" for r in runs],
        }
        for name, targets in rows.items():
            get(port, targets[0])  # the first read of a kind warms its statements
            out[name] = statistics.median(get(port, t) for t in targets)
        with urllib.request.urlopen(f"http://{HOST}:{port}/v1/feedback/stats", timeout=120) as r:
            out["feedback stats answer (KB)"] = len(r.read()) / 1000
        stop(server)
        server = None
        out["feedback stats, DuckDB direct"] = feedback_direct(library, logs, repetitions)
    finally:
        if server is not None:
            stop(server)
        for p in fakes:
            p.terminate()
    return out


def main() -> int:
    parser = server_arguments(__doc__)
    parser.add_argument("--events", default="10000000,100000", help="comma-separated store sizes; the last is the base")
    parser.add_argument("--days", type=int, default=280)
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--work", default=os.path.join(REPO, "tmp-bench"))
    parser.add_argument("--keep", action="store_true", help="keep the stores")
    args = parser.parse_args()
    brenlow = brenlow_program(args.brenlow)
    if not brenlow:
        return 2
    sizes = [int(x) for x in args.events.split(",") if x.strip()]
    results = {}
    try:
        for n in sizes:
            results[n] = measure(brenlow, args.duckdb_library, args.work, n, args.days, args.repetitions)
    finally:
        if not args.keep:
            for n in sizes:
                shutil.rmtree(os.path.join(args.work, f"history-{n}"), ignore_errors=True)
    base = sizes[-1]
    print(f"\n{'ms (median of ' + str(args.repetitions) + ')':<28}" + "".join(f"{n:>14,}" for n in sizes) +
          (f"{'ratio':>10}" if len(sizes) > 1 else ""))
    for name in results[base]:
        cells = "".join(f"{results[n][name]:>14.1f}" for n in sizes)
        ratio = f"{results[sizes[0]][name] / results[base][name]:>10.2f}" if len(sizes) > 1 else ""
        print(f"{name:<28}{cells}{ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
