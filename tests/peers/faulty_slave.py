#!/usr/bin/python3
"""Modbus slave that answers functions 3 and 6 wrongly on purpose, by unit id.

pymodbus always answers well-formed frames; this one sends the broken and
the slow replies a real instrument or gateway may send, so the tests can
show that none of them passes for a value. Standard library only.

    faulty_slave.py --tcp PORT [--log FILE] [--max-seconds N]
    faulty_slave.py --rtu /dev/pts/N [--late UNIT:N,...] [--late-ms MS] [--lost UNIT:N,...]
                    [--turnaround-ms MS] [--log FILE] [--max-seconds N]

PORT 0 picks a free port. When it listens it prints "READY <port>" (TCP) or
"READY <device>" (RTU). It stops on SIGTERM, at the end of stdin and after
--max-seconds.

Register n holds the value n (modulo 65536); writes are answered, not
stored. What a read (function 3) to each unit id gets back (the request's
unit id picks the fault):

    1   a correct reply
    2   the reply carries another unit id (the asked one + 1)
    3   TCP: another transaction id; RTU: a correct reply
    4   the reply names function 4 instead of 3
    5   TCP: MBAP length 0
    6   TCP: MBAP length 0xFFFF
    7   the byte count says one register more than the data that follows
    8   a well-formed reply holding one register fewer than asked
    9   TCP: protocol id 1
    10  a correct reply sent one byte every --dribble-ms (450 ms)
    11  RTU: a correct reply with a broken CRC
    12  TCP: MBAP length one byte short of the data that follows
    13  TCP: a correct reply followed by 64 KB more in the same send
    14  TCP: a gateway that answers --late-ms (700 ms) late, on whichever
        connection is the newest then: a late answer goes to the next
        connection when the one that asked is gone (kept for a second)
    15  TCP: a correct reply, and the same reply again 100 ms later
    16..31  tracing units: a correct reply whose registers tell which
        request they answer: register a of the reply to the unit's n-th
        read (counted from 1) holds (n * 16 + a % 16) mod 65536
    32  RTU: a stray byte (0xFF) on the line right before a correct reply
    33  RTU: a stray byte that reads as the unit id (33) before a correct reply
    34  RTU: a correct reply and a copy of it right behind, in one write
    other  no answer at all

--late UNIT:N[,N...] (RTU; also UNIT:all and UNIT:everyK, every K-th read,
and given once per unit) answers those reads of tracing unit UNIT --late-ms
(700 ms) late. The line is served in turn, as one slave on it would:
requests that come meanwhile are answered after the late one, each after
the slave's turnaround. --lost (the same forms) never answers those reads,
as a slave that did not hear them.

--turnaround-ms MS (RTU) is how long the slave takes before each reply (0:
at once), as a real instrument takes a few ms to look its registers up.

--plant read|exception (TCP) sends, on every connection as soon as it is
accepted and before anything is asked, a whole reply a naive master would
take for the answer to its first request (transaction id 1, unit 1,
function 3): four registers holding 999, or exception 5. Requests are then
answered as above.

A write of one register (function 6) gets its echo with the same faults,
where 4 names function 7, 7 echoes the value + 1 and 8 sends an echo two
bytes short. Other functions get exception 1.

--log FILE appends "<unit> <function> <address> <count>" per request as it
arrives ("<unit> 6 <address> 1 <value>" for a write), the format of
modbus_slave.py's log.
"""

import argparse
import os
import select
import socket
import struct
import sys
import termios
import threading
import time
import tty

sys.dont_write_bytecode = True  # no caches beside the sources
from peerlife import crc16, rtu_requests, threaded_stop  # noqa: E402

DRIBBLE_UNIT = 10
RUN_ON_UNIT = 13
GATEWAY_UNIT = 14
REPEAT_UNIT = 15
TRACING_UNITS = range(16, 32)
STRAY_BYTE_UNIT = 32
STRAY_UNIT_BYTE_UNIT = 33
DOUBLED_UNIT = 34


def chosen_reads(name, options):
    """Per tracing unit, the reads "UNIT:N[,N...]", "UNIT:all" or
    "UNIT:everyK" choose: a set of read numbers, or K."""
    chosen = {}
    for option in options:
        unit, _, which = option.partition(":")
        unit = int(unit)
        if unit not in TRACING_UNITS:
            raise SystemExit(f"{name} {option}: unit {unit} is no tracing unit")
        if which == "all" or which.startswith("every"):
            chosen[unit] = 1 if which == "all" else int(which[len("every"):])
        else:
            chosen[unit] = {int(n) for n in which.split(",") if n}
    return chosen


def is_chosen(chosen, unit, n):
    which = chosen.get(unit)
    if isinstance(which, int):
        return n % which == 0
    return which is not None and n in which


class Tracing:
    """The read counts of the tracing units and which reads are late or
    never answered."""

    def __init__(self, late_options, lost_options):
        self.lock = threading.Lock()
        self.reads = {}
        self.late = chosen_reads("--late", late_options)
        self.lost = chosen_reads("--lost", lost_options)

    def count(self, unit):
        """The number of this read of the unit, from 1."""
        with self.lock:
            self.reads[unit] = self.reads.get(unit, 0) + 1
            return self.reads[unit]

    def is_late(self, unit, n):
        return is_chosen(self.late, unit, n)

    def is_lost(self, unit, n):
        return is_chosen(self.lost, unit, n)


class Gateway:
    """Holds the late answers of GATEWAY_UNIT and sends each, when it is due,
    on the newest connection open then."""

    def __init__(self, late_seconds):
        self.late = late_seconds
        self.lock = threading.Lock()
        self.held = []
        self.newest = None
        threading.Thread(target=self.run, daemon=True).start()

    def attach(self, conn):
        with self.lock:
            self.newest = conn

    def detach(self, conn):
        with self.lock:
            if self.newest is conn:
                self.newest = None

    def hold(self, reply):
        with self.lock:
            self.held.append((time.monotonic() + self.late, reply))

    def run(self):
        while True:
            time.sleep(0.005)
            with self.lock:
                now = time.monotonic()
                # An answer nobody took within a second is dropped.
                self.held = [(when, reply) for when, reply in self.held if when > now - 1.0]
                due = [reply for when, reply in self.held if when <= now]
                if self.newest is None or not due:
                    continue
                self.held = [(when, reply) for when, reply in self.held if when > now]
                for reply in due:
                    try:
                        self.newest.sendall(reply)
                    except OSError:
                        pass


def planted_reply(kind):
    """What --plant sends unasked: transaction id 1, unit 1."""
    pdu = bytes([0x83, 5]) if kind == "exception" else bytes([3, 8]) + struct.pack(">HHHH", 999, 999, 999, 999)
    return struct.pack(">HHHB", 1, 0, len(pdu) + 1, 1) + pdu




class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="ascii") if path else None

    def record(self, unit, function, address, count):
        if self.file is None:
            return
        fields = f"{unit} 6 {address} 1 {count}" if function == 6 else f"{unit} {function} {address} {count}"
        with self.lock:
            self.file.write(fields + "\n")
            self.file.flush()


def registers(address, count):
    return b"".join(struct.pack(">H", (address + i) & 0xFFFF) for i in range(count))


def echo_for(unit, address, value):
    """(unit id, PDU) of the reply to a write of one register."""
    if unit == 2:
        return (unit + 1) & 0xFF, struct.pack(">BHH", 6, address, value)
    if unit == 4:
        return unit, struct.pack(">BHH", 7, address, value)
    if unit == 7:
        return unit, struct.pack(">BHH", 6, address, (value + 1) & 0xFFFF)
    if unit == 8:
        return unit, struct.pack(">BH", 6, address)
    if unit in (1, 3, 5, 6, 9, DRIBBLE_UNIT, 11, 12, RUN_ON_UNIT, GATEWAY_UNIT, REPEAT_UNIT, STRAY_BYTE_UNIT,
                STRAY_UNIT_BYTE_UNIT, DOUBLED_UNIT) or unit in TRACING_UNITS:
        return unit, struct.pack(">BHH", 6, address, value)
    return None


def traced(n, address, count):
    return b"".join(struct.pack(">H", (n * 16 + (address + i) % 16) & 0xFFFF) for i in range(count))


def pdu_for(unit, function, address, count, read_number=0):
    """(unit id, PDU) of the reply, or None for silence. read_number: which
    read of a tracing unit this is."""
    if function == 6:
        return echo_for(unit, address, count)
    if function != 3:
        return unit, bytes([function | 0x80, 1])
    if unit in TRACING_UNITS:
        data = traced(read_number, address, count)
        return unit, bytes([3, len(data)]) + data
    data = registers(address, count)
    if unit == 2:
        return (unit + 1) & 0xFF, bytes([3, len(data)]) + data
    if unit == 4:
        return unit, bytes([4, len(data)]) + data
    if unit == 7:
        return unit, bytes([3, len(data) + 2]) + data
    if unit == 8:
        data = data[:-2]
        return unit, bytes([3, len(data)]) + data
    if unit in (1, 3, 5, 6, 9, DRIBBLE_UNIT, 11, 12, RUN_ON_UNIT, GATEWAY_UNIT, REPEAT_UNIT, STRAY_BYTE_UNIT,
                STRAY_UNIT_BYTE_UNIT, DOUBLED_UNIT):
        # Correct PDUs; the TCP-only faults lie in the header, the RTU ones
        # around the frame.
        return unit, bytes([3, len(data)]) + data
    return None


def tcp_reply(request_header, unit, function, address, count, read_number=0):
    answer = pdu_for(unit, function, address, count, read_number)
    if answer is None:
        return None
    reply_unit, pdu = answer
    tid, _protocol, _length = struct.unpack(">HHH", request_header[:6])
    protocol = 1 if unit == 9 else 0
    length = len(pdu) + 1
    if unit == 3:
        tid = (tid + 1) & 0xFFFF
    elif unit == 5:
        length = 0
    elif unit == 6:
        length = 0xFFFF
    elif unit == 12:
        length -= 1
    reply = struct.pack(">HHHB", tid, protocol, length, reply_unit) + pdu
    if unit == RUN_ON_UNIT:
        reply += bytes((i * 7 + 3) & 0xFF for i in range(64 * 1024))
    return reply


def rtu_reply(unit, function, address, count, read_number=0):
    answer = pdu_for(unit, function, address, count, read_number)
    if answer is None:
        return None
    reply_unit, pdu = answer
    frame = bytes([reply_unit]) + pdu
    crc = crc16(frame)
    if unit == 11:
        crc ^= 0x5555
    frame += struct.pack("<H", crc)
    if unit == STRAY_BYTE_UNIT:
        return b"\xff" + frame
    if unit == STRAY_UNIT_BYTE_UNIT:
        return bytes([STRAY_UNIT_BYTE_UNIT]) + frame
    if unit == DOUBLED_UNIT:
        return frame + frame
    return frame


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send_reply(conn_send, reply, dribble, stopped):
    """Sends the reply at once, or byte by byte; False when the other side
    went away (or a new request came, for the serial line)."""
    if not dribble:
        conn_send(reply)
        return True
    for i in range(len(reply)):
        if stopped(dribble):
            return False
        conn_send(reply[i:i + 1])
    return True


def serve_tcp_connection(conn, args, log, gateway, tracing):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    gateway.attach(conn)
    try:
        if args.plant:
            conn.sendall(planted_reply(args.plant))
        while True:
            header = recv_exactly(conn, 7)
            if header is None:
                return
            length = struct.unpack(">H", header[4:6])[0]
            body = recv_exactly(conn, length - 1) if length > 1 else b""
            if body is None or len(body) < 5:
                return
            unit = header[6]
            function = body[0]
            address, count = struct.unpack(">HH", body[1:5])
            log.record(unit, function, address, count)
            n = tracing.count(unit) if unit in TRACING_UNITS and function == 3 else 0
            reply = tcp_reply(header, unit, function, address, count, n)
            if reply is None:
                continue
            if unit == GATEWAY_UNIT:
                gateway.hold(reply)
                continue
            dribble = args.dribble_ms / 1000.0 if unit == DRIBBLE_UNIT else 0

            def closed(pause):
                # The client gave up when its end reads as closed.
                readable, _, _ = select.select([conn], [], [], pause)
                if readable:
                    try:
                        return conn.recv(1, socket.MSG_PEEK) == b""
                    except OSError:
                        return True
                return False

            if not send_reply(conn.sendall, reply, dribble, closed):
                return
            if unit == REPEAT_UNIT:
                time.sleep(0.1)
                conn.sendall(reply)
    except OSError:
        return
    finally:
        gateway.detach(conn)
        conn.close()


def run_tcp(args, log, stop, tracing):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.tcp))
    server.listen(16)
    server.settimeout(0.2)
    gateway = Gateway(args.late_ms / 1000.0)
    print(f"READY {server.getsockname()[1]}", flush=True)
    while not stop.is_set():
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        conn.settimeout(None)
        threading.Thread(target=serve_tcp_connection, args=(conn, args, log, gateway, tracing), daemon=True).start()
    server.close()


def run_rtu(args, log, stop, tracing):
    fd = os.open(args.rtu, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    print(f"READY {args.rtu}", flush=True)
    # Requests are 8 bytes: unit, function, address, count, CRC.
    for frame in rtu_requests(fd, stop):
        unit, function = frame[0], frame[1]
        address, count = struct.unpack(">HH", frame[2:6])
        log.record(unit, function, address, count)
        n = tracing.count(unit) if unit in TRACING_UNITS and function == 3 else 0
        reply = rtu_reply(unit, function, address, count, n)
        if reply is None or (n and tracing.is_lost(unit, n)):
            continue
        if n and tracing.is_late(unit, n) and stop.wait(args.late_ms / 1000.0):
            break
        if args.turnaround_ms > 0 and stop.wait(args.turnaround_ms / 1000.0):
            break
        dribble = args.dribble_ms / 1000.0 if unit == DRIBBLE_UNIT else 0

        def new_request(pause):
            # A new request on the line ends the slow reply, as the
            # master has given up on it.
            readable, _, _ = select.select([fd], [], [], pause)
            return bool(readable)

        send_reply(lambda b: os.write(fd, b), reply, dribble, new_request)
    os.close(fd)


def main():
    parser = argparse.ArgumentParser(description="Modbus slave with faulty replies")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--tcp", type=int, metavar="PORT")
    where.add_argument("--rtu", metavar="DEVICE")
    parser.add_argument("--log", metavar="FILE")
    parser.add_argument("--dribble-ms", type=float, default=450.0)
    parser.add_argument("--late-ms", type=float, default=700.0)
    parser.add_argument("--turnaround-ms", type=float, default=0.0)
    parser.add_argument("--plant", choices=("read", "exception"))
    parser.add_argument("--late", action="append", default=[], metavar="UNIT:N[,N...]|UNIT:all|UNIT:everyK")
    parser.add_argument("--lost", action="append", default=[], metavar="UNIT:N[,N...]|UNIT:all|UNIT:everyK")
    parser.add_argument("--max-seconds", type=float, default=300.0)
    args = parser.parse_args()

    stop = threaded_stop(args.max_seconds)

    log = Log(args.log)
    tracing = Tracing(args.late, args.lost)
    try:
        if args.tcp is not None:
            run_tcp(args, log, stop, tracing)
        else:
            run_rtu(args, log, stop, tracing)
    except OSError as exc:
        print(f"cannot serve: {exc}", file=sys.stderr, flush=True)
        os._exit(1)
    os._exit(0)  # the timer thread must not hold us


if __name__ == "__main__":
    main()
