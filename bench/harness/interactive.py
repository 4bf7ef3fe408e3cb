"""Waiting and the terminal: CPU while a prompt waits, how fast a key is
answered, and cursor position reports."""
import fcntl
import os
import random
import subprocess
import time

from . import data, proc

LOCK_PROMPT = b"(S)kip, (A)bort? "
DRIVE_PROMPT = b"not ready."


class Held:
    """Files held with exclusive locks by the flock command, as another user would."""

    def __init__(self, paths, seconds):
        self.holders = [subprocess.Popen(["/usr/bin/flock", "-x", p, "sleep", str(seconds)])
                        for p in paths]
        for p in paths:
            self._await(p)

    @staticmethod
    def _await(path):
        deadline = time.monotonic() + 10
        with open(path, "rb") as f:
            while time.monotonic() < deadline:
                try:
                    fcntl.flock(f, fcntl.LOCK_SH | fcntl.LOCK_NB)
                    fcntl.flock(f, fcntl.LOCK_UN)
                    time.sleep(0.01)
                except BlockingIOError:
                    return
        raise RuntimeError(f"flock never took {path}")

    def release(self):
        for h in self.holders:
            h.kill()
            h.wait()


def _core_share(session, seconds):
    """The share of one core the program uses over the next seconds."""
    c0, t0 = proc.cpu_seconds(session.pid), time.perf_counter()
    session.pump_for(seconds)
    c1, t1 = proc.cpu_seconds(session.pid), time.perf_counter()
    return (c1 - c0) / (t1 - t0)


def lock_wait_cpu(lanxfer, root, seconds):
    source, destination = os.path.join(root, "locked.txt"), os.path.join(root, "out")
    data.fresh_directory(destination)
    data.make_file(source, 4096)
    held = Held([source], seconds + 60)
    try:
        session = proc.PtySession([lanxfer, source, destination]).spawn()
        if session.wait_for(LOCK_PROMPT, 10) is None:
            session.finish(5)
            return None
        share = _core_share(session, seconds)
        session.send(b"a")  # abort
        session.finish(10)
        return share
    finally:
        held.release()
        data.clear(source)
        data.clear(destination)


def drive_wait_cpu(lanxfer, root, seconds):
    destination = os.path.join(root, "out")
    data.fresh_directory(destination)
    session = proc.PtySession([lanxfer, "A:*.*", destination]).spawn()
    try:
        if session.wait_for(DRIVE_PROMPT, 10) is None:
            return None
        share = _core_share(session, seconds)
        session.send(b"\x1b")  # Esc gives up
        return share
    finally:
        session.finish(10)
        data.clear(destination)


def key_latency(lanxfer, root, samples):
    """Seconds from an 's' sent at the lock prompt to its echo, one sample per locked file."""
    source, destination = os.path.join(root, "locked"), os.path.join(root, "out")
    data.make_tree(source, samples, 512)
    data.fresh_directory(destination)
    held = Held([os.path.join(source, n) for n in sorted(os.listdir(source))], 120)
    latencies = []
    try:
        session = proc.PtySession([lanxfer, source, destination]).spawn()
        at = 0
        for _ in range(samples):
            if session.wait_for(LOCK_PROMPT, 10, at) is None:
                break
            at = session.output.find(LOCK_PROMPT, at) + len(LOCK_PROMPT)
            # Land somewhere inside the wait between two polls.
            session.pump_for(random.uniform(0.1, 0.6))
            sent = session.send(b"s")
            echoed = session.wait_for(b"S", 2, at)
            if echoed is None:
                break
            latencies.append(echoed - sent)
        session.finish(20)
    finally:
        held.release()
        data.clear(source)
        data.clear(destination)
    return latencies


def cursor_reports(lanxfer, root, files, resize):
    """Cursor position reports asked during a run over files in a pty; with
    resize, the window changes size once while the run waits at a lock."""
    source, destination = os.path.join(root, "many"), os.path.join(root, "out")
    data.make_tree(source, files, 4096)
    data.fresh_directory(destination)
    held = Held([os.path.join(source, f"f{files // 2:06d}")], 120) if resize else None
    try:
        session = proc.PtySession([lanxfer, source, destination]).spawn()
        if resize:
            if session.wait_for(LOCK_PROMPT, 20) is not None:
                session.resize(30, 100)
                session.pump_for(0.2)
                session.send(b"s")
        run = session.finish(60)
        return run.cpr_queries
    finally:
        if held:
            held.release()
        data.clear(source)
        data.clear(destination)
