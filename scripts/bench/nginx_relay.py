#!/usr/bin/env python3
"""An nginx relay in front of the fake model server, for chat_load.py.

nginx passes the fake model's stream on as it arrives (`proxy_buffering off`)
over kept HTTP/1.1 upstream connections: the least a server in the middle of
a streamed chat can cost, measured beside brenlow on the same load.

The relay runs from a throw-away configuration in a directory of the caller's
(its pid file, error log, lock file and temporary paths there), in the
foreground (`daemon off`), as the user running the script, on 127.0.0.1.

Python 3 standard library only; `chat_load.py` imports it.
"""

from __future__ import annotations

import grp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time

HOST = "127.0.0.1"

# Where nginx is looked for when it is not on PATH (Debian installs it in
# /usr/sbin, which a user's PATH often lacks).
NGINX_PLACES = ("/usr/sbin/nginx", "/usr/local/sbin/nginx")


class RelayError(Exception):
    pass


def find_nginx() -> str | None:
    found = shutil.which("nginx")
    if found:
        return found
    for place in NGINX_PLACES:
        if os.access(place, os.X_OK):
            return place
    return None


def _temp_kinds(nginx: str) -> list[str]:
    """The temporary paths this nginx has: it creates each one it was built
    with at start, in a root-owned place unless the configuration names it."""
    try:
        built = subprocess.run([nginx, "-V"], capture_output=True, text=True, timeout=10).stderr
    except (OSError, subprocess.SubprocessError):
        built = ""
    kinds = ["client_body", "proxy"]
    kinds += [k for k in ("fastcgi", "uwsgi", "scgi") if f"--without-http_{k}_module" not in built]
    return kinds


def _quoted(path: str) -> str:
    return '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_config(nginx: str, root: str, port: int, upstream_port: int, workers: int, max_chats: int) -> str:
    """The relay's configuration in `root`; returns its path.

    Every chat holds a client and an upstream connection in one worker, and
    each worker keeps up to `max_chats` idle upstream connections, so even a
    worker that serves every chat of a level opens no new ones."""
    keepalive = max(16, max_chats)
    connections = 3 * max_chats + 256
    lines = [
        "daemon off;",
        "master_process on;",
        f"worker_processes {workers};",
        f"pid {_quoted(os.path.join(root, 'nginx.pid'))};",
        f"lock_file {_quoted(os.path.join(root, 'nginx.lock'))};",
        f"error_log {_quoted(os.path.join(root, 'error.log'))} warn;",
    ]
    if os.geteuid() == 0:
        # Started by root nginx would run its workers as "nobody".
        user = pwd.getpwuid(os.geteuid()).pw_name
        group = grp.getgrgid(os.getegid()).gr_name
        lines.append(f"user {user} {group};")
    lines += [
        "events {",
        f"    worker_connections {connections};",
        "}",
        "http {",
        "    access_log off;",
    ]
    for kind in _temp_kinds(nginx):
        path = os.path.join(root, f"{kind}_temp")
        os.makedirs(path, exist_ok=True)
        lines.append(f"    {kind}_temp_path {_quoted(path)};")
    lines += [
        "    upstream fake_model {",
        f"        server {HOST}:{upstream_port};",
        f"        keepalive {keepalive};",
        "        keepalive_requests 1000000;",
        "        keepalive_timeout 1h;",
        "    }",
        "    server {",
        f"        listen {HOST}:{port} backlog=4096;",
        "        location / {",
        "            proxy_pass http://fake_model;",
        "            proxy_http_version 1.1;",
        '            proxy_set_header Connection "";',
        "            proxy_buffering off;",
        "        }",
        "    }",
        "}",
    ]
    path = os.path.join(root, "nginx.conf")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def child_pids(pid: int) -> list[int]:
    """The processes whose parent is `pid` (nginx's workers), from /proc."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2 :].split()
        if int(fields[1]) == pid:  # field 4 of the whole line
            out.append(int(entry))
    return sorted(out)


def _tail(path: str, lines: int = 20) -> str:
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


def _answers(port: int) -> bool:
    """Whether something answers HTTP on the port (the fake model's 404 for
    GET / through the relay will do)."""
    try:
        with socket.create_connection((HOST, port), timeout=2) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return s.recv(16).startswith(b"HTTP/1.")
    except OSError:
        return False


class Relay:
    """A running nginx relay: the master process and its workers."""

    def __init__(self, proc: subprocess.Popen, port: int, root: str, workers: int):
        self.proc = proc
        self.port = port
        self.root = root
        self.workers = workers

    def pids(self) -> tuple[int, ...]:
        return (self.proc.pid, *child_pids(self.proc.pid))

    def running(self) -> bool:
        return self.proc.poll() is None

    def log_tail(self) -> str:
        return _tail(os.path.join(self.root, "error.log")) + _tail(os.path.join(self.root, "nginx.stderr"))

    def stop(self) -> None:
        """Fast shutdown (SIGTERM); the master and its workers are killed
        when they have not gone within 10 s."""
        if not self.running():
            return
        workers = child_pids(self.proc.pid)
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for pid in workers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def start_relay(nginx: str, root: str, port: int, upstream_port: int, workers: int, max_chats: int) -> Relay:
    """Starts nginx relaying 127.0.0.1:`port` to the fake model; returns once
    all its workers run and a request through it is answered."""
    os.makedirs(root, exist_ok=True)
    config = write_config(nginx, root, port, upstream_port, workers, max_chats)
    with open(os.path.join(root, "nginx.stderr"), "w") as err:
        proc = subprocess.Popen(
            [nginx, "-p", root, "-c", config, "-e", os.path.join(root, "error.log")],
            cwd=root,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=err,
        )
    relay = Relay(proc, port, root, workers)
    deadline = time.monotonic() + 30
    try:
        while len(child_pids(proc.pid)) < workers or not _answers(port):
            if not relay.running():
                raise RelayError(f"nginx exited with {proc.returncode}:\n{relay.log_tail()}")
            if time.monotonic() > deadline:
                raise RelayError(f"nginx did not start serving within 30 s:\n{relay.log_tail()}")
            time.sleep(0.1)
    except BaseException:
        relay.stop()
        raise
    return relay
