#!/usr/bin/python3
"""An instrument with a memory archive and a logger, on a serial line.

Standard library only (like faulty_slave.py). Modbus RTU over a serial
device (a socat pseudo-terminal in the tests), one slave address.

    device_memory.py --rtu /dev/pts/N --script SCRIPT.json [--log FILE]
                     [--max-seconds N]

When it listens it prints "READY <device>" and flushes stdout. It stops on
SIGTERM or SIGINT, when its stdin (a pipe) reaches end of file, and after
--max-seconds in any case.

Script file:

    {
      "unit": 1,
      "registers": {"0": 3000, "200": 4, "201": 500, "202": 10},
      "record_size": 14,
      "records": ["18030c0a0000 0001 0002 0003 0004", ...],
      "frame_faults": {"1": "bad_crc"},
      "write_silent": [10],
      "erase_register": 202,
      "silent_after": 40,
      "logger": {
        "status": [0, 0, 1, 0, 50, 0, 100],
        "records": [[1, 3, 2024, 10, 0, 0, -215, 3, 0, 0, 0, 0, 0, 0, 0]],
        "files": 7,
        "record_read_faults": [0]
      }
    }

- "registers": holding registers for functions 3 and 6 (negative values as
  16-bit two's complement); a read of an unlisted one answers exception 2.
  Writes are stored.
- Memory frames: a function 3 request at address 300 or above asks for
  records: record r (1-based) at address 299 + r, the count counting
  records. The reply holds count * record_size bytes: record r is
  records[r - 1] (hex, blanks ignored), an empty record (0xFF bytes) past
  the end of the list.
- "frame_faults": by the number of the memory-frame request (from 0), a
  fault of its reply: "other_slave" (slave byte + 1), "other_function"
  (function 4), "short_count" (one data byte fewer, the count saying so),
  "bad_crc", "silence", "exception" (exception 2 in place of the frame),
  "cut_off" (the frame without its last 3 bytes), "dribble" (a correct
  frame sent one byte every 450 ms, until the next request comes in).
- "write_silent": register addresses whose writes get no answer.
- "erase_register": writing 1 there empties the archive and stores 0.
- "silent_after": after that many requests the device answers nothing.
- "logger": register 12 gives the status sequence. A status 0 or above 100
  is used up by its read; a status 1 to 99 stays until the host writes 0 to
  register 12, which also moves to the next record; 100 stays for good.
  Registers 13 to 27 (one read of 15) give the current record; the reads
  numbered (from 0) in "record_read_faults" get no answer. Register 30 gives
  "files".

--log FILE appends one line per request as it arrives, before it is
answered: "<unit> <function> <address> <count or written value>", decimal.
"""

import argparse
import json
import os
import select
import struct
import sys
import tty

sys.dont_write_bytecode = True  # no caches beside the sources
from peerlife import crc16, rtu_requests, threaded_stop  # noqa: E402

FIRST_RECORD_ADDRESS = 300
DRIBBLE_SECONDS = 0.45




class Device:
    def __init__(self, script):
        self.unit = int(script.get("unit", 1))
        self.registers = {int(k): int(v) & 0xFFFF for k, v in script.get("registers", {}).items()}
        self.record_size = int(script.get("record_size", 14))
        self.records = [bytes.fromhex(r.replace(" ", "")) for r in script.get("records", [])]
        self.frame_faults = {int(k): v for k, v in script.get("frame_faults", {}).items()}
        self.write_silent = set(int(a) for a in script.get("write_silent", []))
        self.erase_register = script.get("erase_register")
        self.silent_after = script.get("silent_after")
        logger = script.get("logger", {})
        self.status = [int(s) for s in logger.get("status", [0])] or [0]
        self.logger_records = logger.get("records", [])
        self.files = int(logger.get("files", 0))
        self.record_read_faults = set(int(n) for n in logger.get("record_read_faults", []))
        self.position = 0
        self.record = 0
        self.pending = False
        self.frames = 0
        self.dribble = False  # the reply being built goes out byte by byte
        self.record_reads = 0
        self.requests = 0

    def status_read(self):
        s = self.status[min(self.position, len(self.status) - 1)]
        if s == 0 or s > 100:
            self.position = min(self.position + 1, len(self.status) - 1)
        elif s < 100:
            self.pending = True
        return s

    def frame(self, first, count):
        number = self.frames
        self.frames += 1
        data = b""
        for r in range(first, first + count):
            if 1 <= r <= len(self.records):
                data += self.records[r - 1][:self.record_size].ljust(self.record_size, b"\xff")
            else:
                data += b"\xff" * self.record_size
        unit, function = self.unit, 3
        fault = self.frame_faults.get(number)
        self.dribble = fault == "dribble"
        if fault == "silence":
            return None
        if fault == "exception":
            frame = bytes([unit, 0x83, 2])
            return frame + struct.pack("<H", crc16(frame))
        if fault == "other_slave":
            unit = (unit + 1) & 0xFF
        if fault == "other_function":
            function = 4
        if fault == "short_count":
            data = data[:-1]
        frame = bytes([unit, function, len(data) & 0xFF]) + data
        crc = crc16(frame)
        if fault == "bad_crc":
            crc ^= 0x5555
        if fault == "cut_off":
            return (frame + struct.pack("<H", crc))[:-3]
        return frame + struct.pack("<H", crc)

    def reply(self, function, address, value):
        """The reply bytes without the CRC, or None for silence."""
        self.requests += 1
        if self.silent_after is not None and self.requests > int(self.silent_after):
            return None
        if function == 3 and address >= FIRST_RECORD_ADDRESS:
            return self.frame(address - (FIRST_RECORD_ADDRESS - 1), value)
        if function == 3:
            count = value
            if address == 12 and count == 1:
                words = [self.status_read()]
            elif address == 13 and count == 15:
                number = self.record_reads
                self.record_reads += 1
                if number in self.record_read_faults:
                    return None
                rec = self.logger_records[self.record] if self.record < len(self.logger_records) else [0] * 15
                words = [int(v) & 0xFFFF for v in (list(rec) + [0] * 15)[:15]]
            elif address == 30 and count == 1:
                words = [self.files & 0xFFFF]
            else:
                words = []
                for a in range(address, address + count):
                    if a not in self.registers:
                        return bytes([self.unit, 0x83, 2])
                    words.append(self.registers[a])
            data = b"".join(struct.pack(">H", w) for w in words)
            return bytes([self.unit, 3, len(data)]) + data
        if function == 6:
            if address in self.write_silent:
                return None
            self.registers[address] = value
            if address == 12 and value == 0 and self.pending:
                self.pending = False
                self.record += 1
                self.position = min(self.position + 1, len(self.status) - 1)
            if self.erase_register is not None and address == int(self.erase_register) and value == 1:
                self.records = []
                self.registers[address] = 0
            return bytes([self.unit, 6]) + struct.pack(">HH", address, value)
        return bytes([self.unit, function | 0x80, 1])


def serve(args, device, log, stop):
    fd = os.open(args.rtu, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    print(f"READY {args.rtu}", flush=True)
    for frame in rtu_requests(fd, stop):
        unit, function = frame[0], frame[1]
        address, value = struct.unpack(">HH", frame[2:6])
        if log:
            log.write(f"{unit} {function} {address} {value}\n")
            log.flush()
        if unit != device.unit:
            continue
        answer = device.reply(function, address, value)
        if answer is None:
            continue
        if function == 3 and address >= FIRST_RECORD_ADDRESS:
            # The frame carries its own CRC.
            if not device.dribble:
                os.write(fd, answer)
                continue
            for i in range(len(answer)):
                readable, _, _ = select.select([fd], [], [], DRIBBLE_SECONDS)
                if readable:
                    break  # the host has given up on it
                os.write(fd, answer[i:i + 1])
        else:
            os.write(fd, answer + struct.pack("<H", crc16(answer)))
    os.close(fd)


def main():
    parser = argparse.ArgumentParser(description="instrument with a memory archive and a logger")
    parser.add_argument("--rtu", metavar="DEVICE", required=True)
    parser.add_argument("--script", metavar="FILE", required=True)
    parser.add_argument("--log", metavar="FILE")
    parser.add_argument("--max-seconds", type=float, default=300.0)
    args = parser.parse_args()

    with open(args.script, encoding="utf-8") as f:
        device = Device(json.load(f))

    stop = threaded_stop(args.max_seconds)

    log = open(args.log, "a", encoding="ascii") if args.log else None
    try:
        serve(args, device, log, stop)
    except OSError as exc:
        print(f"cannot serve: {exc}", file=sys.stderr, flush=True)
        os._exit(1)
    os._exit(0)  # the timer thread must not hold us


if __name__ == "__main__":
    main()
