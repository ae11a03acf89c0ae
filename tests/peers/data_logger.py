#!/usr/bin/python3
"""A data logger that appends records to a device's data file the way a slow
one does: each line in two writes, the second some time after the first, so
that a reader may find a line cut in the middle of a value.

    data_logger.py --file PATH --lines N [--period-ms MS] [--gap-ms MS]
                   [--channels K] [--start "dd.MM.yyyy hh:mm:ss"]
                   [--keep-open] [--max-seconds N]

Line i (from 0) is dated start + i seconds and holds K values, value k (from
0) being (k + 1) * 10000 + i: a value cut short is never a right one. A line
goes out every period (100 ms), its first write ending in the middle of its
last value and its second, gap (80 ms) later, holding the rest and "\\r\\n".
By default each write opens the file (appending), writes and closes it, as
a logger on a share does; --keep-open keeps it open from first to last.

Prints "READY 1" once started, "DONE <lines>" after the last line, then
waits for the end of stdin (or --max-seconds, 120 by default) and ends.
"""

import argparse
import datetime
import os
import sys
import time


def line(start, i, channels):
    moment = start + datetime.timedelta(seconds=i)
    values = " ".join(str((k + 1) * 10000 + i) for k in range(channels))
    return ("%s %s\r\n" % (moment.strftime("%d.%m.%Y %H:%M:%S"), values)).encode("ascii")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", required=True)
    parser.add_argument("--lines", type=int, required=True)
    parser.add_argument("--period-ms", type=float, default=100.0)
    parser.add_argument("--gap-ms", type=float, default=80.0)
    parser.add_argument("--channels", type=int, default=4)
    parser.add_argument("--start", default="10.01.2026 10:00:00")
    parser.add_argument("--keep-open", action="store_true")
    parser.add_argument("--max-seconds", type=float, default=120.0)
    args = parser.parse_args()
    start = datetime.datetime.strptime(args.start, "%d.%m.%Y %H:%M:%S")
    flags = os.O_WRONLY | os.O_APPEND | os.O_CREAT
    kept = os.open(args.file, flags, 0o644) if args.keep_open else None

    def put(data):
        fd = kept if kept is not None else os.open(args.file, flags, 0o644)
        try:
            os.write(fd, data)
        finally:
            if kept is None:
                os.close(fd)

    print("READY 1", flush=True)
    began = time.monotonic()
    for i in range(args.lines):
        text = line(start, i, args.channels)
        cut = len(text) - 5  # inside the last value: "4000" of "40007\r\n"
        put(text[:cut])
        time.sleep(args.gap_ms / 1000.0)
        put(text[cut:])
        time.sleep(max(0.0, args.period_ms - args.gap_ms) / 1000.0)
    if kept is not None:
        os.close(kept)
    print("DONE %d" % args.lines, flush=True)
    # Ends with the test (its stdin) or after the time limit.
    deadline = began + args.max_seconds
    while time.monotonic() < deadline:
        if not sys.stdin.buffer.read(1):
            break


if __name__ == "__main__":
    main()
