#!/usr/bin/python3
"""A TCP relay in front of the tests' Firebird server that holds the server's
answers on one connection: one answer past a client's bound (a server that
is slow once), or every answer a while (a slow link for one attachment).
Python standard library only, on 127.0.0.1 only.

    hold_relay.py --target-port N [--max-seconds N]

Listens on a free port of 127.0.0.1 and relays each connection to
127.0.0.1:N. A connection gets a number, 1, 2, ..., when its client first
sends something (a bare TCP probe that sends nothing gets none), and the
relay prints "CONNECTION <n>". Lines on stdin:

    hold <n> <ms>    the server's next answer on connection n, and what
                     follows it there, reaches the client ms later than it
                     would; the relay prints "ARMED <n>" at once, "HELD <n>"
                     when that answer came and "RELEASED <n>" when it goes on
    delay <n> <ms>   from now on every answer on connection n goes on ms after
                     it came (0 ends it); the relay prints "DELAYED <n>"

The server's side is read all the while: an answer held is kept, never lost.
A side that ends closes the other, so the server hears at once of a client
that dropped its link, and the client of a server that went away.

Ends on SIGTERM/SIGINT, at the end of stdin and after --max-seconds (3600
by default).
"""

import argparse
import asyncio
import sys

import peerlife


class Link:
    """What a command may change on one numbered connection."""

    def __init__(self):
        self.hold = 0.0   # seconds the next answer is held
        self.delay = 0.0  # seconds each answer is held


class Relay:
    def __init__(self, target_port):
        self.target_port = target_port
        self.count = 0
        self.links = {}  # number -> Link, also for numbers not seen yet

    def link(self, number):
        return self.links.setdefault(number, Link())

    def command(self, line):
        words = line.split()
        if len(words) == 3 and words[0] in ("hold", "delay"):
            try:
                number, ms = int(words[1]), float(words[2])
            except ValueError:
                number, ms = 0, -1.0
            if number > 0 and ms >= 0:
                if words[0] == "hold":
                    self.link(number).hold = ms / 1000.0
                    print("ARMED %d" % number, flush=True)
                else:
                    self.link(number).delay = ms / 1000.0
                    print("DELAYED %d" % number, flush=True)
                return
        if line:
            print("UNKNOWN %s" % line, flush=True)

    async def serve(self, client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.close()
            return
        loop = asyncio.get_running_loop()
        state = {"number": 0}
        answers = asyncio.Queue()

        async def from_client():
            while True:
                try:
                    data = await client_reader.read(65536)
                except ConnectionError:
                    data = b""
                if not data:
                    break
                if not state["number"]:
                    self.count += 1
                    state["number"] = self.count
                    print("CONNECTION %d" % self.count, flush=True)
                server_writer.write(data)
                try:
                    await server_writer.drain()
                except ConnectionError:
                    break
            server_writer.close()
            answers.put_nowait((0.0, b"", False))

        async def from_server():
            last_due = 0.0
            while True:
                try:
                    data = await server_reader.read(65536)
                except ConnectionError:
                    data = b""
                held = False
                due = loop.time()
                if data and state["number"]:
                    link = self.link(state["number"])
                    due += link.delay
                    if link.hold:
                        due += link.hold
                        link.hold = 0.0
                        held = True
                        print("HELD %d" % state["number"], flush=True)
                # Nothing overtakes what was held before it.
                last_due = max(last_due, due)
                answers.put_nowait((last_due, data, held))
                if not data:
                    break

        async def to_client():
            while True:
                due, data, held = await answers.get()
                wait = due - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if not data:
                    break
                client_writer.write(data)
                try:
                    await client_writer.drain()
                except ConnectionError:
                    break
                if held:
                    print("RELEASED %d" % state["number"], flush=True)
            client_writer.close()

        await asyncio.gather(from_client(), from_server(), to_client(), return_exceptions=True)
        server_writer.close()
        client_writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--max-seconds", type=float, default=3600.0)
    args = parser.parse_args()
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    relay = Relay(args.target_port)
    peerlife.stop_on_stdin_end(loop, stop, relay.command)
    peerlife.stop_on_signals_and_time(loop, stop, args.max_seconds)
    await peerlife.serve_until(stop, relay.serve)


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
