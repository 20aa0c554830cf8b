#!/usr/bin/env python3
"""Fault soak for brenlow's chat turns: random turns, hang-ups, second
messages, closes and server stops, then what the client was told against what
the stores kept.

Starts the fake model server of chat_load.py and a Release brenlow against it
(chat_load.py's configuration: agents `bench`, answering at once, and
`bench-paced`, 20 pieces 5 ms apart), then runs --concurrency clients until
--turns turns (or --duration seconds) have run. Each client picks, with the
--seed's random numbers, a new session or one of its earlier ones, and one of:
- a turn read to its end (instant or paced answer);
- a hang-up: the client closes the connection after some `token` events;
- a second message on the session while the first answer still streams;
- a close of the session (`DELETE /v1/sessions/<id>`) while it streams.
Meanwhile an admin client reads the dashboard, the session list, sessions'
details, /health and the agents, and now and then sends SIGHUP (a
configuration reload). Every --restart-every turns or so (random) the server
gets SIGTERM (its shutdown grace 0 or 1 s, at random) or SIGKILL (--signals)
and is started again on the same working directory; after each start /health
must list no store that did not open or was moved aside.

Each turn keeps what the client was told: its events, `done` with the whole
answer, an `error` event with its text, or nothing (hung up, cut off, server
gone). After each restart (before any new turn) and at the end (after one more
SIGTERM and start) it reads the sessions back (GET /v1/sessions/<id>) and
checks:
1. every turn whose stream ended with `done` has its user message and, after
   it, its assistant message with the whole answer stored, also after a kill;
2. every turn nothing stopped (no hang-up, no second message, no close, no
   server stop) ended with `done` and the fake model's whole answer, and
   every `done` carries the whole answer and is the stream's last event;
3. a stopped turn's stream ends with an `error` event naming why ("superseded
   by the next message", "the session was closed", the shutdown's text), or
   the connection was ours to close, or the server was gone; one that ends
   with `done` instead had ended before the stop reached the server (the
   client reads behind it): it is counted apart and held to check 1;
4. no crash and no hang: the server only exits when the script stops it (with
   exit code 0 on SIGTERM), its stderr has no sanitizer report nor
   "terminate", it answers /health after each start, and every request ends
   within --bound seconds.
It prints the turns by kind and outcome and every violation with its session,
the turn's events as received and what the store has; the exit status is 1 on
any violation.

Python 3 standard library only; reuses chat_load.py's client pieces, start and
configuration, and its fake model.

    python3 scripts/bench/fault_soak.py --seed 1 --turns 4000 --concurrency 48
"""

from __future__ import annotations

import argparse
import asyncio
import codecs
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time
from collections import Counter
from dataclasses import dataclass, field

sys.dont_write_bytecode = True
from chat_load import (HOST, TurnError, _body_pieces, _frame_fields, fake_model_and_folder, free_port, http_status,
                       raise_nofile, runnable, start_brenlow, tail, write_config)
from fake_model import ANSWER_TEXT, PACED_TEXT

AGENTS = {"instant": ("bench", ANSWER_TEXT), "paced": ("bench-paced", PACED_TEXT)}
SUPERSEDED = "superseded by the next message"
CLOSED = "the session was closed"
SHUTDOWN = "the server is shutting down; the turn was interrupted"

# How often a client picks each kind of turn, and a new session over an old one.
KINDS = [("plain", 50), ("hangup", 16), ("double", 17), ("delete", 17)]
NEW_SESSION = 0.35
MAX_TURNS_PER_SESSION = 12  # well inside the 500 stored messages a session's detail shows
SANITIZER = re.compile(r"AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:|"
                       r"terminate|Segmentation fault|Aborted|core dumped|stack smashing")


@dataclass
class Turn:
    id: int
    session: str
    kind: str  # plain, hangup, double (the first message), second, delete
    mode: str  # instant or paced
    text: str  # the user message, unique to the turn
    epoch: int
    start: float = 0.0
    end: float = 0.0
    status: int | None = None  # HTTP status, None when no head came
    events: list = field(default_factory=list)  # (event, data) as received
    answer: str = ""
    outcome: str = ""  # done, error, cut, refused, http, hung, hungup, malformed
    error: str = ""
    stopped: set = field(default_factory=set)  # hangup, superseded, deleted, sigterm, sigkill, crash
    peer_note: str = ""  # the close's answer when it was not ok
    acted_at: int | None = None  # the `token` events read when the client hung up, sent the next message or closed
    late_events: int = 0  # events after `done` or `error`

    def expected(self) -> str:
        return AGENTS[self.mode][1]


@dataclass
class Stop:
    epoch: int
    signal: str  # sigterm, sigkill, or crash (it ended by itself)
    at: float


class Soak:
    def __init__(self, args, work: str, fake_port: int):
        self.args = args
        self.work = work
        self.fake_port = fake_port
        self.rng = random.Random(args.seed)
        self.turns: list[Turn] = []
        self.violations: list[tuple[int, str, Turn | None, str]] = []  # (check, what, turn, store)
        self.epoch = 0
        self.stops: dict[int, Stop] = {}
        self.up = asyncio.Event()
        self.port = 0
        self.server: subprocess.Popen | None = None
        self.out_path = self.err_path = ""
        self.checked_upto = 0  # turns before this index were read back after a restart
        self.admin = Counter()
        self.reloads = 0
        self.finished = False
        self.next_id = 0
        self.epoch_turns = 0
        self.stop_after = self._stop_after()
        self.grace = 0
        self.slowest = 0.0
        self.in_flight = 0
        self.traffic_secs = 0.0
        self.final_epoch = 1 << 30  # the stops from this epoch on are the final ones
        self.last_stop = "nothing"
        self.races: dict[str, list[Turn]] = {}  # stopped turns that ended with `done`, by kind
        self.log_errors = Counter()
        self.moved_aside: list[tuple[int, str]] = []  # (epoch at whose start, store) moved aside

    # -- server ------------------------------------------------------------

    def _stop_after(self) -> int:
        n = self.args.restart_every
        return self.rng.randint(max(1, n // 2), max(1, n + n // 2)) if n > 0 else 0

    def write_config(self) -> str:
        config = write_config(self.work, self.fake_port, max(self.args.concurrency, 64))
        path = os.path.join(config, "server.yaml")
        with open(path) as f:
            text = f.read()
        self.grace = self.rng.choice([0, 1])
        with open(path, "w") as f:
            f.write(text.replace("kernel:\n", f"kernel:\n  shutdown_grace_secs: {self.grace}\n", 1))
        return config

    async def start(self) -> bool:
        config_dir = os.path.join(self.work, "config")
        if os.path.isdir(config_dir):
            shutil.rmtree(config_dir)
        config = self.write_config()
        self.port = free_port()
        self.server, self.out_path, self.err_path = start_brenlow(self.args.brenlow, self.work, config, self.port)
        deadline = time.monotonic() + 60
        while await asyncio.to_thread(http_status, self.port, "/health") != 200:
            if self.server.poll() is not None or time.monotonic() > deadline:
                self.violation(4, f"epoch {self.epoch}: brenlow did not answer /health after its start:\n"
                               + tail(self.out_path, 10) + tail(self.err_path, 10))
                return False
            await asyncio.sleep(0.05)
        # A store that did not open, or was moved aside at the start, lost what it held.
        status, body = await self.request("GET", "/health")
        try:
            health = json.loads(body)
        except ValueError:
            health = {}
        for store in health.get("stores") or []:
            if store.get("condition") == "moved_aside":
                self.moved_aside.append((self.epoch, store.get("store")))
        if status != 200 or not health.get("ok") or health.get("stores"):
            with open(self.out_path, errors="replace") as f:
                lines = [line.strip() for line in f if " ERROR " in line]
            self.violation(1, f"epoch {self.epoch}: /health after the start (after {self.last_stop}) answered "
                           f"{status}: problem {health.get('problem')!r}, stores {health.get('stores')}; the log:\n    "
                           + "\n    ".join(lines[:6]))
        return True

    def stopped_logs(self, how: str) -> None:
        """Scans the stopped server's stderr, then keeps its output under its epoch's name."""
        try:
            with open(self.err_path, errors="replace") as f:
                bad = [line.rstrip() for line in f if SANITIZER.search(line)]
        except OSError:
            bad = []
        if bad:
            self.violation(4, f"epoch {self.epoch} ({how}): the server's stderr says:\n    " + "\n    ".join(bad[:10]))
        try:
            with open(self.out_path, errors="replace") as f:
                for line in f:
                    if " ERROR " in line:
                        self.log_errors[re.sub(r"\d+", "N", line.split(" ERROR ", 1)[1].strip())[:150]] += 1
        except OSError:
            pass
        for path in (self.out_path, self.err_path):
            if os.path.exists(path):
                os.replace(path, f"{path}.{self.epoch}")

    async def stop(self, how: str) -> bool:
        """Stops the server with SIGTERM or SIGKILL and waits for it to end; false when it cannot go on."""
        self.up.clear()
        assert self.server is not None
        if self.server.poll() is not None:
            self.violation(4, f"epoch {self.epoch}: brenlow exited by itself with {self.server.returncode}:\n"
                           + tail(self.err_path, 20))
            self.stops.setdefault(self.epoch, Stop(self.epoch, "crash", time.monotonic()))
            self.last_stop = "crash"
            self.stopped_logs("crash")
            return True
        self.stops[self.epoch] = Stop(self.epoch, how, time.monotonic())
        self.last_stop = how
        self.server.send_signal(signal.SIGTERM if how == "sigterm" else signal.SIGKILL)
        try:
            code = await asyncio.to_thread(self.server.wait, self.args.bound)
        except subprocess.TimeoutExpired:
            self.violation(4, f"epoch {self.epoch}: brenlow did not end within {self.args.bound:g} s of {how}")
            self.server.kill()
            code = await asyncio.to_thread(self.server.wait)
        if how == "sigterm" and code != 0:
            self.violation(4, f"epoch {self.epoch}: brenlow ended with {code} after SIGTERM:\n"
                           + tail(self.err_path, 20))
        self.stopped_logs(how)
        return True

    async def restart(self, how: str) -> bool:
        """Stops the server, waits for the clients' turns to end, starts it again and reads the turns back."""
        if not await self.stop(how):
            return False
        await self.drain_in_flight()
        self.epoch += 1
        self.epoch_turns = 0
        self.stop_after = self._stop_after()
        if not await self.start():
            return False
        await self.check_store(self.turns[self.checked_upto:])
        self.checked_upto = len(self.turns)
        self.up.set()
        return True

    async def drain_in_flight(self) -> None:
        deadline = time.monotonic() + self.args.bound + 5
        while self.in_flight and time.monotonic() < deadline:
            await asyncio.sleep(0.02)

    # -- requests -----------------------------------------------------------

    async def request(self, method: str, target: str, port: int | None = None) -> tuple[int | None, bytes]:
        """One request on its own connection: the status and the body, or None and what went wrong."""
        port = port or self.port
        try:
            reader, writer = await asyncio.open_connection(HOST, port)
        except OSError as e:
            return None, f"{type(e).__name__}: {e}".encode()
        try:
            writer.write(f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
                         "Connection: close\r\n\r\n".encode())
            await writer.drain()
            head = await reader.readuntil(b"\r\n\r\n")
            status, headers = parse_head(head)
            body = b""
            async for piece in _body_pieces(reader, headers):
                body += piece
            return status, body
        except (TurnError, OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError) as e:
            return None, f"{type(e).__name__}: {e}".encode()[:200]
        finally:
            writer.close()

    async def stream(self, t: Turn, act=None, at_token: int = 0) -> None:
        """Streams one chat turn into `t`. `act(t)` runs once `at_token` token events came
        (0: right after the response's head); when it answers "hangup" the client closes."""
        agent = AGENTS[t.mode][0]
        body = json.dumps({"model": agent, "session": t.session, "messages": [{"role": "user", "content": t.text}]})
        t.start = time.monotonic()
        self.in_flight += 1
        writer = None
        tokens = 0
        acted = False
        try:
            reader, writer = await asyncio.open_connection(HOST, self.port)
            data = body.encode()
            writer.write(b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         b"Accept: text/event-stream\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(data)
                         + data)
            await writer.drain()
            head = await reader.readuntil(b"\r\n\r\n")
            t.status, headers = parse_head(head)
            if t.status != 200:
                rest = b""
                async for piece in _body_pieces(reader, headers):
                    rest += piece
                t.outcome, t.error = "http", rest.decode("utf-8", "replace")[:200]
                return
            decoder = codecs.getincrementaldecoder("utf-8")()
            buf = ""
            if act is not None and at_token == 0:
                acted = True
                t.acted_at = 0
                if await act(t) == "hangup":
                    t.outcome = "hungup"
                    return
            async for piece in _body_pieces(reader, headers):
                buf += decoder.decode(piece)
                while "\n\n" in buf:
                    frame, buf = buf.split("\n\n", 1)
                    event, payload = _frame_fields(frame)
                    if not event:
                        continue  # a keep-alive comment
                    t.events.append((event, payload))
                    if t.outcome in ("done", "error"):
                        t.late_events += 1
                        continue
                    if event == "token":
                        t.answer += json.loads(payload).get("content", "")
                        tokens += 1
                        if act is not None and not acted and tokens >= at_token:
                            acted = True
                            t.acted_at = tokens
                            if await act(t) == "hangup":
                                t.outcome = "hungup"
                                return
                    elif event == "done":
                        t.outcome = "done"
                    elif event == "error":
                        t.outcome, t.error = "error", str(json.loads(payload).get("error", payload))
            if not t.outcome:
                t.outcome = "cut"
        except (ConnectionRefusedError, ConnectionResetError) as e:
            if not t.outcome:
                t.outcome = "refused" if t.status is None else "cut"
                t.error = type(e).__name__
        except (TurnError, OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError) as e:
            if not t.outcome:
                t.outcome = "cut"
                t.error = type(e).__name__
        except (ValueError, KeyError, AttributeError) as e:
            t.outcome, t.error = "malformed", f"{type(e).__name__}: {e}"[:200]
        except asyncio.CancelledError:
            t.outcome = "hung"
            raise
        finally:
            self.in_flight -= 1
            t.end = time.monotonic()
            if writer is not None:
                writer.close()

    async def bounded(self, t: Turn, coro) -> None:
        try:
            await asyncio.wait_for(coro, self.args.bound)
        except asyncio.TimeoutError:
            t.outcome = "hung"
            t.end = time.monotonic()
        self.slowest = max(self.slowest, t.end - t.start)

    # -- clients ------------------------------------------------------------

    def new_turn(self, session: str, kind: str, mode: str) -> Turn:
        self.next_id += 1
        t = Turn(self.next_id, session, kind, mode, f"s{self.args.seed} turn {self.next_id} {kind}", self.epoch)
        self.turns.append(t)
        self.epoch_turns += 1
        return t

    def out_of_turns(self, started: float) -> bool:
        if self.args.duration and time.monotonic() - started >= self.args.duration:
            return True
        return self.args.turns > 0 and self.next_id >= self.args.turns

    async def client(self, n: int, started: float) -> None:
        rng = random.Random(self.args.seed * 1000 + n)
        sessions: list[list] = []  # [session id, mode, turns]: a session keeps its first turn's agent
        kinds, weights = zip(*self.args.kinds)
        while not self.finished:
            await self.up.wait()
            if self.finished or self.out_of_turns(started):
                break
            kind = rng.choices(kinds, weights)[0]
            # Stopping an answer mid-way needs the paced one; a hang-up on an instant one comes after its head.
            mode = rng.choice(["instant", "paced"]) if kind in ("plain", "hangup") else "paced"
            usable = [s for s in sessions if s[1] == mode and s[2] < MAX_TURNS_PER_SESSION]
            if not usable or rng.random() < NEW_SESSION:
                sessions.append([f"soak{self.args.seed}-c{n}-{len(sessions)}", mode, 0])
                s = sessions[-1]
            elif rng.random() < 0.5:
                s = usable[-1]
            else:
                s = rng.choice(usable)
            s[2] += 2 if kind == "double" else 1
            if kind == "plain":
                t = self.new_turn(s[0], "plain", mode)
                await self.bounded(t, self.stream(t))
            elif kind == "hangup":
                t = self.new_turn(s[0], "hangup", mode)
                at = 0 if mode == "instant" else rng.randint(0, 15)

                async def hang_up(turn: Turn) -> str:
                    turn.stopped.add("hangup")
                    return "hangup"

                await self.bounded(t, self.stream(t, hang_up, at))
            elif kind == "double":
                first = self.new_turn(s[0], "double", "paced")
                tasks = []

                async def send_second(turn: Turn) -> None:
                    turn.stopped.add("superseded")
                    second = self.new_turn(turn.session, "second", "paced")
                    tasks.append(asyncio.create_task(self.bounded(second, self.stream(second))))

                await self.bounded(first, self.stream(first, send_second, rng.randint(0, 8)))
                for task in tasks:
                    await task
            else:
                t = self.new_turn(s[0], "delete", "paced")
                port = self.port
                tasks = []

                async def delete(turn: Turn) -> None:
                    try:
                        status, body = await asyncio.wait_for(
                            self.request("DELETE", f"/v1/sessions/{turn.session}", port), self.args.bound)
                    except asyncio.TimeoutError:
                        status, body = "hung", b""
                        self.violation(4, f"DELETE /v1/sessions/{turn.session} did not end within "
                                          f"{self.args.bound:g} s")
                    if status != 200:
                        turn.peer_note = f"DELETE answered {status} {body[:80]!r}"
                    self.admin[f"DELETE /v1/sessions/<id> {status}"] += 1

                async def close(turn: Turn) -> None:
                    turn.stopped.add("deleted")
                    tasks.append(asyncio.create_task(delete(turn)))

                await self.bounded(t, self.stream(t, close, rng.randint(0, 12)))
                for task in tasks:
                    await task

    async def admin_client(self, started: float) -> None:
        rng = random.Random(self.args.seed * 1000 + 999)
        targets = ["/v1/dashboard", "/v1/sessions?limit=20", "/health", "/v1/agents", "/v1/models", "session"]
        while not self.finished:
            await self.up.wait()
            if self.finished:
                break
            epoch = self.epoch
            if rng.random() < self.args.reload_share and self.server is not None and self.server.poll() is None:
                self.server.send_signal(signal.SIGHUP)
                self.reloads += 1
            target = rng.choice(targets)
            if target == "session":
                if not self.turns:
                    continue
                target = f"/v1/sessions/{rng.choice(self.turns[-200:]).session}"
            t0 = time.monotonic()
            try:
                status, body = await asyncio.wait_for(self.request("GET", target), self.args.bound)
            except asyncio.TimeoutError:
                status, body = "hung", b""
                self.violation(4, f"GET {target} did not end within {self.args.bound:g} s")
            self.slowest = max(self.slowest, time.monotonic() - t0)
            name = "/v1/sessions/<id>" if target.startswith("/v1/sessions/") else target
            self.admin[f"GET {name} {status}"] += 1
            # A stop meanwhile explains a failed call; a session not stored yet explains a 404.
            if status not in (200, "hung") and epoch == self.epoch and epoch not in self.stops and not (
                    status == 404 and name == "/v1/sessions/<id>"):
                self.violation(4, f"GET {target} answered {status} while the server ran: "
                               f"{body[:200].decode('utf-8', 'replace')}")
            await asyncio.sleep(rng.uniform(0.005, 0.05))

    async def chaos(self, started: float) -> None:
        while not self.finished:
            await asyncio.sleep(0.01)
            if self.server is not None and self.server.poll() is not None and self.up.is_set():
                # It ended by itself, after the last answer it finished: the turns that ended later
                # are the crash's (a violation of its own), not their own.
                alive = max((t.end for t in self.turns[self.checked_upto:] if t.outcome == "done"), default=0.0)
                self.stops.setdefault(self.epoch, Stop(self.epoch, "crash", alive))
                if not await self.restart("crash"):
                    self.finished = True
                    self.up.set()
                continue
            if self.stop_after and self.epoch_turns >= self.stop_after and not self.out_of_turns(started):
                how = self.rng.choice(self.args.signals)
                if not await self.restart(how):
                    self.finished = True
                    self.up.set()

    # -- checks ---------------------------------------------------------------

    def violation(self, check: int, what: str, turn: Turn | None = None, store: str = "") -> None:
        self.violations.append((check, what, turn, store))

    def lost_with(self, t: Turn, store: str) -> str:
        """Why a stored row of the turn is missing when its store was moved aside after the turn."""
        later = [epoch for epoch, name in self.moved_aside if name == store and epoch > t.epoch]
        return f" (the {store} was moved aside at the start of epoch {later[0]})" if later else ""

    def judge(self) -> None:
        """Checks 2 and 3: what each turn's client was told."""
        for t in self.turns:
            stop = self.stops.get(t.epoch)
            if stop is not None and t.end >= stop.at:
                t.stopped.add(stop.signal)
            if t.outcome == "hung":
                self.violation(4, f"the turn did not end within {self.args.bound:g} s", t)
                continue
            if t.outcome == "done":
                if t.answer != t.expected():
                    self.violation(2, "`done` without the whole answer", t)
                if t.late_events:
                    self.violation(2, f"{t.late_events} events after `done`", t)
            if t.outcome == "error" and t.late_events:
                self.violation(3, f"{t.late_events} events after `error`", t)
            if not t.stopped:
                if t.outcome != "done":
                    self.violation(2, "a turn nothing stopped did not end with `done`", t)
                continue
            if t.stopped & {"sigkill", "crash", "hangup"}:
                continue  # the server died (a crash is its own violation), or the connection was ours to close
            allowed = {"done"}
            texts = set()
            if "superseded" in t.stopped:
                texts.add(SUPERSEDED)
            if "deleted" in t.stopped:
                texts.add(CLOSED)
            if "sigterm" in t.stopped:
                texts.add(SHUTDOWN)
                allowed.add("refused")
                if t.status is None:
                    allowed.add("cut")
            if t.outcome == "error" and t.error in texts:
                continue
            if t.outcome == "http" and "server shutting down" in t.error and "sigterm" in t.stopped:
                continue
            if t.outcome == "done":
                # The answer may have ended before the stopping request reached the server: the client
                # reads behind it, and the order of events on two connections says nothing of the
                # server's. Such a `done` is right when its answer was kept, which check 1 sees.
                if t.stopped & {"superseded", "deleted"} and "sigterm" not in t.stopped:
                    self.races.setdefault(t.kind, []).append(t)
                continue
            if t.outcome not in allowed:
                self.violation(3, f"stopped turn ({', '.join(sorted(t.stopped))}) ended with {t.outcome} "
                               f"{t.error!r}", t)

    async def check_store(self, turns: list[Turn]) -> None:
        """Check 1: every `done` turn's two messages read back, in order, after a restart."""
        by_session: dict[str, list[Turn]] = {}
        for t in turns:
            by_session.setdefault(t.session, []).append(t)
        sem = asyncio.Semaphore(16)

        async def one(session: str) -> None:
            done = [t for t in by_session[session] if t.outcome == "done"]
            if not done:
                return
            async with sem:
                try:
                    status, body = await asyncio.wait_for(self.request("GET", f"/v1/sessions/{session}"),
                                                          self.args.bound)
                except asyncio.TimeoutError:
                    status, body = "hung", b""
            try:
                messages = [(m.get("role"), m.get("content") or "") for m in json.loads(body)["context"]["messages"]]
            except (ValueError, KeyError, TypeError, AttributeError):
                messages = None
            if status != 200 or messages is None:
                for t in done:
                    self.violation(1, f"GET /v1/sessions/<id> answered {status}" + self.lost_with(t, "event store"), t,
                                   body[:200].decode("utf-8", "replace"))
                return
            done_texts = {t.text for t in done}
            for t in done:
                at = [i for i, (role, content) in enumerate(messages) if role == "user" and content == t.text]
                if not at:
                    self.violation(1, "the user message of a `done` turn is not stored"
                                   + self.lost_with(t, "message store"), t, shown(messages))
                    continue
                answer = None
                for role, content in messages[at[0] + 1:]:
                    if role == "assistant":
                        answer = content
                        break
                    if role == "user" and content in done_texts:
                        break
                if answer != t.expected():
                    self.violation(1, ("the assistant message of a `done` turn is not stored whole" if answer else
                                       "no assistant message after the user message of a `done` turn")
                                   + self.lost_with(t, "message store"), t, shown(messages))

        await asyncio.gather(*(one(s) for s in by_session))

    # -- run ------------------------------------------------------------------

    async def run(self) -> None:
        started = time.monotonic()
        if not await self.start():
            return
        self.up.set()
        chaos = asyncio.create_task(self.chaos(started))
        admin = asyncio.create_task(self.admin_client(started))
        await asyncio.gather(*(self.client(n, started) for n in range(self.args.concurrency)))
        self.finished = True
        chaos.cancel()
        try:
            await chaos
        except asyncio.CancelledError:
            pass
        self.up.set()
        await admin
        self.traffic_secs = time.monotonic() - started
        self.final_epoch = self.epoch
        # The last round: a clean stop, a start, and every turn read back.
        if self.server is not None and self.server.poll() is None:
            if await self.stop("sigterm"):
                await self.drain_in_flight()
                self.epoch += 1
                if await self.start():
                    await self.check_store(self.turns)
                    await self.stop("sigterm")


def parse_head(head: bytes) -> tuple[int, dict]:
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    return status, headers


def shown(messages: list) -> str:
    return " | ".join(f"{role}: {content[:60]!r}" for role, content in messages[-12:])


def events_text(t: Turn) -> str:
    """The events as received, a run of `token` events as one entry."""
    out, run = [], 0
    for event, _ in t.events + [("", "")]:
        if event == "token":
            run += 1
            continue
        if run:
            out.append(f"token x{run}")
            run = 0
        if event:
            out.append(event)
    return ", ".join(out) or "none"


def report(soak: Soak) -> None:
    kinds = Counter(t.kind for t in soak.turns)
    outcomes = Counter(f"{t.kind}/{t.outcome}" + (f" ({t.error})" if t.outcome in ("error", "http") else "")
                       + f" [{', '.join(sorted(t.stopped)) or 'not stopped'}]" for t in soak.turns)
    stops = Counter(s.signal for s in soak.stops.values() if s.epoch < soak.final_epoch)
    print(f"\n{len(soak.turns)} turns in {soak.traffic_secs:.1f} s, seed {soak.args.seed}, "
          f"{soak.args.concurrency} clients; server stops: {stops['sigterm']} SIGTERM, {stops['sigkill']} SIGKILL, "
          f"{stops['crash']} by itself (then the final SIGTERM, start and SIGTERM); {soak.reloads} SIGHUPs")
    print("turns by kind: " + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())))
    print("outcomes:")
    for k, n in sorted(outcomes.items()):
        print(f"    {n:>6} {k}")
    if soak.races:
        print("stopped turns that ended with `done` (their answer ended before the stop; check 1 holds them to "
              "being kept): "
              + ", ".join(f"{k} {len(v)} (the stop sent after {sorted(t.acted_at for t in v)} of 20 tokens)"
                          for k, v in sorted(soak.races.items())))
        for kind, turns in sorted(soak.races.items()):
            print(f"    e.g. {kind}: " + ", ".join(f"session {t.session} turn {t.id}" for t in turns[:soak.args.show]))
    print("ERROR lines in the server's log: "
          + ("; ".join(f"{n} x {k}" for k, n in soak.log_errors.most_common(4)) or "none"))
    print("admin calls: " + ", ".join(f"{k} x{n}" for k, n in sorted(soak.admin.items())))
    print(f"bound on every request: {soak.args.bound:g} s; slowest request: {soak.slowest:.2f} s")
    by_check = Counter(c for c, *_ in soak.violations)
    print("violations: " + (", ".join(f"check {c}: {n}" for c, n in sorted(by_check.items())) or "none"))
    shown_per_what = Counter()
    for check, what, t, store in soak.violations:
        shown_per_what[what] += 1
        if shown_per_what[what] > soak.args.show:
            continue
        print(f"  [{check}] {what}")
        if t is not None:
            print(f"      session {t.session} turn {t.id} ({t.kind}, {t.mode}, epoch {t.epoch}, "
                  f"stopped by {', '.join(sorted(t.stopped)) or 'nothing'}), {t.end - t.start:.3f} s: "
                  f"HTTP {t.status}, events {events_text(t)}, outcome {t.outcome} {t.error!r}, "
                  f"answer {t.answer[:60]!r}" + (f"; {t.peer_note}" if t.peer_note else ""))
        if store:
            print(f"      store: {store}")
    for what, n in shown_per_what.items():
        if n > soak.args.show:
            print(f"  ... {n - soak.args.show} more of: {what}")


def main() -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description="Random chat turns, hang-ups, closes and server stops against brenlow.")
    ap.add_argument("--brenlow", default=os.path.join(repo, "build/release/bin/brenlow"), help="server program")
    ap.add_argument("--seed", type=int, default=1, help="seed of the random choices")
    ap.add_argument("--turns", type=int, default=3000, help="turns in all (0: no limit, see --duration)")
    ap.add_argument("--duration", type=float, default=0, help="seconds of traffic at most (0: no limit)")
    ap.add_argument("--concurrency", type=int, default=48, help="clients at a time")
    ap.add_argument("--restart-every", type=int, default=600,
                    help="turns between server stops, on average (0: none before the final one)")
    ap.add_argument("--kinds", default=",".join(f"{k}={w}" for k, w in KINDS),
                    help="the kinds of turn and their weights (plain, hangup, double, delete)")
    ap.add_argument("--signals", default="sigterm,sigkill", help="how the server is stopped, picked at random")
    ap.add_argument("--reload-share", type=float, default=0.05, help="share of admin calls that come with a SIGHUP")
    ap.add_argument("--bound", type=float, default=30.0, help="seconds any request may take before it counts as hung")
    ap.add_argument("--fake-workers", type=int, default=2, help="processes serving the fake model")
    ap.add_argument("--show", type=int, default=5, help="violations printed of each kind")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory (configuration, logs, stores)")
    args = ap.parse_args()
    if args.concurrency <= 0 or (args.turns <= 0 and args.duration <= 0):
        print("--concurrency must be positive, and --turns or --duration given", file=sys.stderr)
        return 2
    try:
        args.kinds = [(k, int(w)) for k, _, w in (x.strip().partition("=") for x in args.kinds.split(",") if x.strip())]
    except ValueError:
        args.kinds = []
    if not args.kinds or any(k not in dict(KINDS) or w < 0 for k, w in args.kinds) or not sum(w for _, w in args.kinds):
        print("--kinds takes plain=N,hangup=N,double=N,delete=N", file=sys.stderr)
        return 2
    args.signals = [x.strip() for x in args.signals.split(",") if x.strip()]
    if not args.signals or any(x not in ("sigterm", "sigkill") for x in args.signals):
        print("--signals takes sigterm, sigkill or both", file=sys.stderr)
        return 2
    if not runnable(args.brenlow):
        return 2

    raise_nofile()
    with fake_model_and_folder(args.fake_workers, "fault-soak-", args.keep) as (fake_port, work):
        soak = Soak(args, work, fake_port)
        print(f"brenlow {args.brenlow}; fake model on {HOST}:{fake_port}; work dir {work}; seed {args.seed}, "
              f"{args.turns} turns, {args.concurrency} clients, a stop every ~{args.restart_every or '-'} turns; "
              f"bound {args.bound:g} s", flush=True)
        try:
            asyncio.run(soak.run())
        finally:
            if soak.server is not None and soak.server.poll() is None:
                soak.server.kill()
                soak.server.wait()
    soak.judge()
    report(soak)
    return 1 if soak.violations else 0


if __name__ == "__main__":
    sys.exit(main())
