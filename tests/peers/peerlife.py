"""How the asyncio peers serve and end: a signal, the end of their stdin, or a time limit."""

import os
import signal
import stat
import sys


def stop_on_stdin_end(loop, stop, on_line=None):
    """Sets stop when stdin (a pipe, socket or terminal) reaches end of file,
    so a test that dies never leaves its peer behind. /dev/null or a file on
    stdin (a start by hand) has nothing to watch. on_line, when given, gets
    each whole line read before that, stripped, as text."""
    fd = sys.stdin.fileno()
    mode = os.fstat(fd).st_mode
    if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode) or os.isatty(fd)):
        return
    pending = bytearray()

    def stdin_readable():
        try:
            data = os.read(fd, 4096)
        except OSError:
            data = b""
        if not data:
            loop.remove_reader(fd)
            stop.set()
            return
        if on_line is None:
            return
        pending.extend(data)
        while b"\n" in pending:
            line, _, rest = bytes(pending).partition(b"\n")
            pending[:] = rest
            on_line(line.decode("utf-8", "replace").strip())

    loop.add_reader(fd, stdin_readable)


async def serve_until(stop, handler):
    """Serves handler (asyncio.start_server's) on a free port of 127.0.0.1,
    says "READY <port>" and returns once stop is set."""
    import asyncio

    server = await asyncio.start_server(handler, "127.0.0.1", 0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    await stop.wait()
    server.close()


def stop_on_signals_and_time(loop, stop, max_seconds):
    """Sets stop on SIGTERM or SIGINT and after max_seconds."""
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    loop.call_later(max_seconds, stop.set)


def crc16(data):
    """CRC-16/MODBUS of the bytes."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def threaded_stop(max_seconds):
    """For the peers built on plain threads: an Event set on SIGTERM or
    SIGINT, after max_seconds, and when stdin (a pipe or socket) reaches end
    of file, so a test that dies never leaves its peer behind."""
    import threading

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    timer = threading.Timer(max_seconds, stop.set)
    timer.daemon = True
    timer.start()

    def watch_stdin():
        try:
            while os.read(sys.stdin.fileno(), 4096):
                pass
        except OSError:
            pass
        stop.set()

    mode = os.fstat(sys.stdin.fileno()).st_mode
    if stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode):
        threading.Thread(target=watch_stdin, daemon=True).start()
    return stop


def rtu_requests(fd, stop):
    """The 8-byte RTU requests (functions 3, 6 and the like: unit, function,
    two words, CRC) arriving on the serial device fd, until stop is set;
    bytes out of step are skipped up to the next frame with a good CRC."""
    import select
    import struct
    import time

    buffer = b""
    while not stop.is_set():
        readable, _, _ = select.select([fd], [], [], 0.2)
        if not readable:
            continue
        try:
            buffer += os.read(fd, 512)
        except OSError:
            time.sleep(0.05)  # the other end is closed for a moment
            continue
        while len(buffer) >= 8:
            frame = buffer[:8]
            if struct.unpack("<H", frame[6:8])[0] != crc16(frame[:6]):
                buffer = buffer[1:]
                continue
            buffer = buffer[8:]
            yield frame
