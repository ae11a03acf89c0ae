#!/usr/bin/python3
"""A GSM modem played from a script, on a serial device (a socat
pseudo-terminal in the tests).

    gsm_modem.py --device /dev/pts/N --script SCRIPT.json [--max-seconds N]
                 [--linger S]

Prints "READY <device>" once the device is open. The script is a JSON list
of steps:

    [
      {"expect": "AT+CMGF=0\\r", "reply": "\\r\\nOK\\r\\n"},
      {"expect": "AT+CMGS=18\\r", "reply": [{"data": "\\r\\n> ", "delay": 0.05}]},
      {"expect": "0011...\\u001a", "reply": [{"data": "\\r\\nO"}, {"data": "K\\r\\n", "delay": 0.2}]},
      {"expect": "AT+CMGS=18\\r"}
    ]

Every byte the program writes must match the expected bytes (texts are
taken as Latin-1; a NUL in "expect" matches any one byte), step after step. A step's reply is a text, or a list of
chunks each written after its delay in seconds; no reply is silence. At the
first difference it prints "MISMATCH offset <n> expected <byte> got <byte>"
and exits 1. When the script is done it listens --linger seconds more (any
byte then is "EXTRA <bytes>", exit 1), prints "DONE" and exits 0. Running
past --max-seconds prints "TIMEOUT offset <n>" and exits 2.
"""

import argparse
import json
import os
import select
import sys
import termios
import time
import tty


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--max-seconds", type=float, default=60)
    parser.add_argument("--linger", type=float, default=0.3)
    args = parser.parse_args()

    with open(args.script, encoding="utf-8") as f:
        steps = json.load(f)
    end = time.monotonic() + args.max_seconds

    fd = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    print(f"READY {args.device}", flush=True)

    offset = 0
    pending = b""

    def next_byte():
        nonlocal pending
        while not pending:
            left = end - time.monotonic()
            if left <= 0:
                print(f"TIMEOUT offset {offset}", flush=True)
                sys.exit(2)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                try:
                    pending = os.read(fd, 4096)
                except OSError:
                    pending = b""
                if not pending:
                    time.sleep(0.01)  # the other end is not open yet
        b, pending = pending[:1], pending[1:]
        return b

    for step in steps:
        for want in step["expect"].encode("latin-1"):
            got = next_byte()
            if want != 0 and got[0] != want:
                print(f"MISMATCH offset {offset} expected {bytes([want])!r} got {got!r}", flush=True)
                sys.exit(1)
            offset += 1
        reply = step.get("reply")
        if isinstance(reply, str):
            reply = [{"data": reply}]
        for chunk in reply or []:
            time.sleep(chunk.get("delay", 0))
            os.write(fd, chunk["data"].encode("latin-1"))

    linger_end = time.monotonic() + args.linger
    extra = pending
    while time.monotonic() < linger_end:
        ready, _, _ = select.select([fd], [], [], max(0.0, linger_end - time.monotonic()))
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                time.sleep(0.01)
            extra += data
    if extra:
        print(f"EXTRA {extra!r}", flush=True)
        sys.exit(1)
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
