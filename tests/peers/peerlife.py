"""How the asyncio peers end: a signal, the end of their stdin, or a time limit."""

import os
import signal
import stat
import sys


def stop_on_stdin_end(loop, stop):
    """Sets stop when stdin (a pipe, socket or terminal) reaches end of file,
    so a test that dies never leaves its peer behind. /dev/null or a file on
    stdin (a start by hand) has nothing to watch."""
    fd = sys.stdin.fileno()
    mode = os.fstat(fd).st_mode
    if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or os.isatty(fd)):
        return

    def stdin_readable():
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        if not data:
            loop.remove_reader(fd)
            stop.set()

    loop.add_reader(fd, stdin_readable)


def stop_on_signals_and_time(loop, stop, max_seconds):
    """Sets stop on SIGTERM or SIGINT and after max_seconds."""
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    loop.call_later(max_seconds, stop.set)
