"""Running one command, with its standard output on /dev/null or on a pty.

Every run is timed from spawn to reap, and the child's own resource usage
(CPU time, peak resident memory) comes from wait4. A run to /dev/null gets a
session of its own, so it has no controlling terminal and LANXFER has no
screen at all. A run on a pty gets the pty as its controlling terminal; the
harness drains its output, answers cursor position reports the way a
terminal would, and counts them.
"""
import fcntl
import os
import re
import select
import struct
import tempfile
import termios
import time

CPR_QUERY = b"\x1b[6n"  # device status report: where is the cursor?
_LINE_END = re.compile(rb"\n")


class Run:
    """What one finished run cost."""

    def __init__(self, wall, rusage, status, output=b"", cpr_queries=0):
        self.wall = wall
        self.cpu = rusage.ru_utime + rusage.ru_stime
        self.maxrss_kib = rusage.ru_maxrss
        self.status = os.waitstatus_to_exitcode(status)
        self.output = output
        self.cpr_queries = cpr_queries


def run_null(argv, stdin_path=os.devnull):
    """Runs argv with standard input from stdin_path and output to /dev/null."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions, setsid=True)
    _, status, rusage = os.wait4(pid, 0)
    return Run(time.perf_counter() - start, rusage, status)


def run_file(argv, path):
    """Runs argv with its output into a regular file at path, made empty first."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions, setsid=True)
    _, status, rusage = os.wait4(pid, 0)
    return Run(time.perf_counter() - start, rusage, status)


def run_pipe(argv):
    """Runs argv with its output into a pipe that this process drains as it comes."""
    reading, writing = os.pipe()
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_DUP2, writing, 1),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_CLOSE, reading),
    ]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions, setsid=True)
    os.close(writing)
    try:
        while os.read(reading, 1 << 16):
            pass
    finally:
        os.close(reading)
    _, status, rusage = os.wait4(pid, 0)
    return Run(time.perf_counter() - start, rusage, status)


def peak_memory_kib(argv, statuses=(0,)):
    """Peak resident memory of argv in KiB, output to /dev/null, and its exit
    status; None for the memory unless the status is one of statuses. Measured
    through /usr/bin/time: a child spawned straight from this interpreter
    would report the interpreter's own size as its peak."""
    fd, report = tempfile.mkstemp(prefix="lanxfer-bench-")
    os.close(fd)
    try:
        run = run_null(["/usr/bin/time", "-f", "%M", "-o", report] + argv)
        with open(report) as f:
            last = f.read().split()
        return (int(last[-1]) if run.status in statuses and last else None), run.status
    finally:
        os.unlink(report)


def cpu_seconds(pid):
    """CPU time a live process has used so far, in nanosecond resolution."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            return int(f.read().split()[0]) / 1e9
    except (OSError, ValueError, IndexError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class PtySession:
    """One command on a pty of rows x columns, driven step by step."""

    def __init__(self, argv, rows=40, columns=132, keep_output=True):
        self.argv = argv
        self.rows = rows
        self.columns = columns
        self.keep_output = keep_output
        self.output = bytearray()
        self.tail = b""       # the last bytes seen, so a query split across reads is found
        self.row = 1          # where a terminal would have the cursor, near enough
        self.cpr_queries = 0
        self.ended = False
        self.pid = None

    def spawn(self):
        master, slave = os.openpty()
        self._set_size(slave, self.rows, self.columns)
        name = os.ttyname(slave)
        # After setsid, opening the slave by name makes it the controlling
        # terminal, as a login shell's would be.
        actions = [
            (os.POSIX_SPAWN_OPEN, 0, name, os.O_RDWR, 0),
            (os.POSIX_SPAWN_DUP2, 0, 1),
            (os.POSIX_SPAWN_DUP2, 0, 2),
        ]
        self.start = time.perf_counter()
        self.pid = os.posix_spawn(self.argv[0], self.argv, os.environ, file_actions=actions,
                                  setsid=True)
        os.close(slave)
        self.master = master
        return self

    @staticmethod
    def _set_size(fd, rows, columns):
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def resize(self, rows, columns):
        """Changes the window size; the kernel tells the program with SIGWINCH."""
        self.rows, self.columns = rows, columns
        self._set_size(self.master, rows, columns)

    def send(self, data):
        os.write(self.master, data)
        return time.perf_counter()

    def _take(self, data):
        if self.keep_output:
            self.output += data
        seen = self.tail + data
        queries = seen.count(CPR_QUERY) - self.tail.count(CPR_QUERY)
        lines = len(_LINE_END.findall(data))
        self.row = min(self.rows, self.row + lines)
        self.tail = seen[-(len(CPR_QUERY) - 1):]
        for _ in range(queries):
            self.cpr_queries += 1
            os.write(self.master, b"\x1b[%d;1R" % self.row)  # cursor position report

    def pump(self, timeout):
        """Reads what arrives within timeout seconds; False once the program has gone."""
        if self.ended:
            return False
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.master, 1 << 20)
        except OSError:
            data = b""
        if not data:
            self.ended = True
            return False
        self._take(data)
        return True

    def pump_for(self, seconds):
        deadline = time.perf_counter() + seconds
        while (left := deadline - time.perf_counter()) > 0 and self.pump(left):
            pass

    def wait_for(self, pattern, timeout, after=0):
        """The time at which pattern shows in the output past offset after, or None."""
        deadline = time.perf_counter() + timeout
        while self.output.find(pattern, after) < 0:
            left = deadline - time.perf_counter()
            if left <= 0 or not self.pump(left):
                return None
        return time.perf_counter()

    def finish(self, timeout=600):
        deadline = time.perf_counter() + timeout
        while self.pump(max(0.0, deadline - time.perf_counter())):
            if time.perf_counter() > deadline:
                os.kill(self.pid, 9)
                break
        _, status, rusage = os.wait4(self.pid, 0)
        wall = time.perf_counter() - self.start
        os.close(self.master)
        return Run(wall, rusage, status, bytes(self.output), self.cpr_queries)


def run_pty(argv):
    """Runs argv to completion on a pty, output drained and not kept."""
    return PtySession(argv, keep_output=False).spawn().finish()
