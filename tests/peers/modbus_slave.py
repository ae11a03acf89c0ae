#!/usr/bin/python3
"""Modbus slave used as the instrument side of the tests.

Runs on Debian's python3-pymodbus (3.0.x), over TCP on 127.0.0.1 or in RTU
framing over a serial device (a socat pseudo-terminal in the tests).

    modbus_slave.py --tcp PORT --map MAP.json [--log FILE] [--max-seconds N]
    modbus_slave.py --rtu /dev/pts/N --baud 9600 --parity N --map MAP.json ...

PORT 0 picks a free port. When it listens it prints one line "READY <port>"
(TCP) or "READY <device>" (RTU) and flushes stdout. It stops on SIGTERM or
SIGINT, when its stdin (a pipe or terminal) reaches end of file, so a test
that dies never leaves it behind (--ignore-stdin turns that off), and after
--max-seconds in any case.

Map file:

    {
      "slaves": {
        "1": {"hr": {"0": 1000, "1": 123, "2": -5}},
        "2": {"hr": {"0": 1000}, "ir": {"0": 7}, "fill": 0},
        "3": {"hr": {"0": 1000}, "delay_ms": 400},
        "5": {"exception": 2}
      },
      "silent": [7]
    }

- "hr" / "ir": holding (functions 3, 6, 16) and input registers (function 4),
  register number -> value; negative values are stored as their 16-bit two's
  complement. A read or write touching a register not listed answers
  exception 2 (illegal data address), unless "fill" gives the value of every
  unlisted register.
- "exception": every request to that slave answers this exception code.
- "delay_ms": the slave answers that much later (a slow instrument).
- Slave ids not listed, or listed in "silent", never answer, over TCP too:
  the request is read and dropped and the client runs into its time-out.
- Other function codes answer exception 1 (illegal function).

SIGHUP reads the map file again (registers written by clients are lost) and
prints "RELOAD OK", or "RELOAD FAILED <reason>" keeping the old map.

--log FILE appends one line per request as it arrives, before it is
answered: "<unit> <function> <address> <count>" followed, for writes, by the
written values, all decimal, separated by single spaces.

--connections FILE (TCP) appends "open <client port>" when a client
connects and "close <client port>" when its connection ends, so a test can
count the connections a program made and see whether any is still open.
"""

import argparse
import asyncio
import json
import logging
import signal
import sys

sys.dont_write_bytecode = True  # no caches beside the sources
from peerlife import stop_on_signals_and_time, stop_on_stdin_end
from pymodbus.pdu import ExceptionResponse
from pymodbus.pdu import ModbusExceptions
from pymodbus.server.async_io import (
    ModbusConnectedRequestHandler,
    ModbusSerialServer,
    ModbusSingleRequestHandler,
    ModbusTcpServer,
)
from pymodbus.transaction import ModbusRtuFramer, ModbusSocketFramer

HOLDING_FUNCTIONS = {3, 6, 16}
INPUT_FUNCTIONS = {4}
WRITE_FUNCTIONS = {6, 16}


class MapError(Exception):
    """The map file is not usable."""


def _word(value, where):
    if not isinstance(value, int) or isinstance(value, bool):
        raise MapError(f"{where}: register value must be an integer, got {value!r}")
    if value < -32768 or value > 65535:
        raise MapError(f"{where}: register value {value} does not fit 16 bits")
    return value & 0xFFFF


def _registers(table, where):
    if not isinstance(table, dict):
        raise MapError(f"{where}: expected an object of register -> value")
    out = {}
    for key, value in table.items():
        try:
            reg = int(key)
        except ValueError:
            raise MapError(f"{where}: register number {key!r} is not a number") from None
        if reg < 0 or reg > 65535:
            raise MapError(f"{where}: register number {reg} is out of range")
        out[reg] = _word(value, f"{where}[{key}]")
    return out


class SlaveStore:
    """Registers of one answering slave, in the interface pymodbus requests
    execute against (validate / getValues / setValues with raw addresses)."""

    def __init__(self, entry, where):
        self.hr = _registers(entry.get("hr", {}), f"{where}.hr")
        self.ir = _registers(entry.get("ir", {}), f"{where}.ir")
        fill = entry.get("fill")
        self.fill = None if fill is None else _word(fill, f"{where}.fill")

    def _table(self, fc):
        return self.ir if fc in INPUT_FUNCTIONS else self.hr

    def validate(self, fc, address, count=1):
        if address < 0 or count < 1 or address + count > 65536:
            return False
        if self.fill is not None:
            return True
        table = self._table(fc)
        return all(reg in table for reg in range(address, address + count))

    def getValues(self, fc, address, count=1):  # pylint: disable=invalid-name
        table = self._table(fc)
        return [table.get(reg, self.fill) for reg in range(address, address + count)]

    def setValues(self, fc, address, values):  # pylint: disable=invalid-name
        table = self._table(fc)
        for offset, value in enumerate(values):
            table[address + offset] = value & 0xFFFF


class Slave:
    def __init__(self, unit, entry):
        where = f"slaves.{unit}"
        if not isinstance(entry, dict):
            raise MapError(f"{where}: expected an object")
        self.exception = entry.get("exception")
        if self.exception is not None and (
            not isinstance(self.exception, int) or not 1 <= self.exception <= 255
        ):
            raise MapError(f"{where}.exception: expected a code 1..255")
        delay = entry.get("delay_ms", 0)
        if not isinstance(delay, (int, float)) or delay < 0:
            raise MapError(f"{where}.delay_ms: expected a non-negative number")
        self.delay = delay / 1000.0
        self.store = SlaveStore(entry, where)


def load_map(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    if not isinstance(data, dict):
        raise MapError("top level: expected an object")
    slaves = {}
    for key, entry in data.get("slaves", {}).items():
        try:
            unit = int(key)
        except ValueError:
            raise MapError(f"slaves: slave id {key!r} is not a number") from None
        if not 0 <= unit <= 255:
            raise MapError(f"slaves: slave id {unit} is out of range")
        slaves[unit] = Slave(unit, entry)
    for unit in data.get("silent", []):
        if not isinstance(unit, int):
            raise MapError(f"silent: {unit!r} is not a slave id")
        slaves.pop(unit, None)
    return slaves


class Behaviour:
    """What every connection shares: the slaves, the request log and the
    connection log."""

    def __init__(self, slaves, log_path, connections_path=None):
        self.slaves = slaves
        self.log = open(log_path, "a", encoding="ascii") if log_path else None
        self.connections = open(connections_path, "a", encoding="ascii") if connections_path else None

    def connection(self, what, peer):
        if self.connections is None:
            return
        port = peer[1] if isinstance(peer, tuple) and len(peer) > 1 else 0
        self.connections.write(f"{what} {port}\n")
        self.connections.flush()

    def record(self, request):
        if self.log is None:
            return
        fc = request.function_code
        address = getattr(request, "address", 0)
        if fc == 6:
            fields = [request.unit_id, fc, address, 1, request.value]
        elif fc == 16:
            fields = [request.unit_id, fc, address, len(request.values), *request.values]
        else:
            fields = [request.unit_id, fc, address, getattr(request, "count", 0)]
        self.log.write(" ".join(str(int(v)) for v in fields) + "\n")
        self.log.flush()

    def answer(self, request):
        """The response to send, or None for no answer at all."""
        slave = self.slaves.get(request.unit_id)
        if slave is None:
            return None, 0
        fc = request.function_code
        if slave.exception is not None:
            response = ExceptionResponse(fc, slave.exception)
        elif fc not in HOLDING_FUNCTIONS and fc not in INPUT_FUNCTIONS:
            response = ExceptionResponse(fc, ModbusExceptions.IllegalFunction)
        else:
            response = request.execute(slave.store)
        response.transaction_id = request.transaction_id
        response.unit_id = request.unit_id
        return response, slave.delay


class _MapHandlerMixin:
    """Replaces pymodbus' dispatch so that unknown units stay silent and the
    exception slaves answer with their own code."""

    behaviour = None

    def execute(self, request, *addr):
        self.behaviour.record(request)
        response, delay = self.behaviour.answer(request)
        if response is None:
            return
        if delay > 0:
            asyncio.get_running_loop().call_later(delay, self._send_late, response, addr)
        else:
            self.send(response, *addr)

    def _send_late(self, response, addr):
        if self.running:
            self.send(response, *addr)


class TcpHandler(_MapHandlerMixin, ModbusConnectedRequestHandler):
    def connection_made(self, transport):
        super().connection_made(transport)
        self.behaviour.connection("open", transport.get_extra_info("peername"))

    def connection_lost(self, call_exc):
        self.behaviour.connection("close", getattr(self, "client_address", None))
        super().connection_lost(call_exc)


class RtuHandler(_MapHandlerMixin, ModbusSingleRequestHandler):
    pass


class AnyUnitContext:
    """Makes the framers hand every frame to the handler whatever its unit
    id; the handler decides who answers."""

    single = True

    def __init__(self, behaviour):
        self._behaviour = behaviour

    def slaves(self):
        return list(self._behaviour.slaves)

    def __bool__(self):
        return True


async def run(args, behaviour):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    stop_on_signals_and_time(loop, stop, args.max_seconds)

    def reload_map():
        try:
            behaviour.slaves = load_map(args.map)
        except (OSError, ValueError, MapError) as exc:
            print(f"RELOAD FAILED {exc}", flush=True)
            return
        print("RELOAD OK", flush=True)

    loop.add_signal_handler(signal.SIGHUP, reload_map)

    if not args.ignore_stdin:
        stop_on_stdin_end(loop, stop)

    context = AnyUnitContext(behaviour)
    TcpHandler.behaviour = behaviour
    RtuHandler.behaviour = behaviour

    if args.tcp is not None:
        server = ModbusTcpServer(
            context,
            framer=ModbusSocketFramer,
            address=("127.0.0.1", args.tcp),
            handler=TcpHandler,
            allow_reuse_address=True,
        )
        serve = asyncio.create_task(server.serve_forever())
        waiter = asyncio.create_task(stop.wait())
        await asyncio.wait({server.serving, serve, waiter}, return_when=asyncio.FIRST_COMPLETED)
        if serve.done() and serve.exception() is not None:
            raise serve.exception()
        if not server.serving.done():
            return 0 if stop.is_set() else 1
        port = server.server.sockets[0].getsockname()[1]
        print(f"READY {port}", flush=True)
        await stop.wait()
        await server.server_close()
        serve.cancel()
        try:
            await serve
        except asyncio.CancelledError:
            pass
    else:
        server = ModbusSerialServer(
            context,
            framer=ModbusRtuFramer,
            port=args.rtu,
            baudrate=args.baud,
            parity=args.parity,
            bytesize=args.data_bits,
            stopbits=args.stop_bits,
            handler=RtuHandler,
        )
        await server.start()
        if server.transport is None:
            print(f"cannot open serial device {args.rtu}", file=sys.stderr, flush=True)
            return 1
        print(f"READY {args.rtu}", flush=True)
        await stop.wait()
        await server.shutdown()
    return 0


def main():
    parser = argparse.ArgumentParser(description="Modbus slave for the tests")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--tcp", type=int, metavar="PORT", help="listen on 127.0.0.1:PORT (0: any free port)")
    where.add_argument("--rtu", metavar="DEVICE", help="serve RTU frames on a serial device")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--parity", choices=["N", "E", "O", "M", "S"], default="N")
    parser.add_argument("--data-bits", type=int, choices=[5, 6, 7, 8], default=8)
    parser.add_argument("--stop-bits", type=int, choices=[1, 2], default=1)
    parser.add_argument("--map", required=True, metavar="FILE.json")
    parser.add_argument("--log", metavar="FILE", help="append one line per request")
    parser.add_argument("--connections", metavar="FILE", help="append one line per TCP connect and close")
    parser.add_argument("--max-seconds", type=float, default=300.0)
    parser.add_argument("--ignore-stdin", action="store_true", help="do not stop when stdin closes")
    parser.add_argument("--verbose", action="store_true", help="let pymodbus log to stderr")
    args = parser.parse_args()

    # pymodbus configures the root logger when imported; it logs every
    # exception reply as an error, which is noise here.
    logging.getLogger().setLevel(logging.DEBUG if args.verbose else logging.CRITICAL)

    try:
        slaves = load_map(args.map)
    except (OSError, ValueError, MapError) as exc:
        print(f"bad map file {args.map}: {exc}", file=sys.stderr, flush=True)
        return 2
    behaviour = Behaviour(slaves, args.log, args.connections)
    try:
        return asyncio.run(run(args, behaviour))
    except OSError as exc:
        print(f"cannot serve: {exc}", file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
