#!/usr/bin/python3
"""A TCP relay in front of the tests' Firebird server that loses one commit
on its way: the server's answer to it (the server has committed, the client
never hears so), the commit itself (the server never sees it), or the
commit's moment (it reaches the server long after the client gave it up).
Python standard library only, on 127.0.0.1 only.

    commit_relay.py --target-port N [--reset-ms MS] [--half-open] [--late-ms L] [--max-seconds N]

Listens on a free port of 127.0.0.1 and relays each connection to
127.0.0.1:N unchanged until a line on stdin arms it for the next commit
that passes, on whichever connection:

    answer   the commit goes on to the server; what the server sends back
             on that connection from then on is dropped
    commit   the commit is dropped
    late     the commit is held; the server's side stays open (as with
             --half-open) and the held commit goes on to the server L
             milliseconds (15000 by default) after it came, or at once on
             a line "deliver", whichever is first; as a middlebox that ends
             TCP on each side of it and delivers what it holds late

MS milliseconds (300 by default) after that commit came, or at once on a
line "reset" if that comes first, the client's side of its connection is
reset (RST) and the server's side closed; with
--half-open (and for "late") the server's side stays open until the relay
ends, as where a link breaks without the server hearing of it. The relay
prints "ARMED <how>" when armed, "CAUGHT <how>" when the commit came,
"DROPPED answer <n>" when the first n bytes of the server's answer to an
"answer" commit were dropped and, once the connection is reset, "LOST <how>
<n>" (n: bytes of the server's answer dropped). For "late" it then prints "DELIVERED late" once the held
commit is written to the server, or "UNDELIVERED late <why>" when the
server had closed that connection already; after a delivery, "ANSWERED late
<n>" once the server sent n bytes back (dropped) or "CLOSED late" once it
closed the connection instead. A line "close" closes the server's side of
the caught commit's connection, as when the server at last notices a link
that broke (for "late" and --half-open), and prints "CLOSED server".

A commit is a write of the client's that ends in op_commit (30) and its
transaction's handle, alone or behind the op_free_statement (67) packets
the client defers and op_cancel (91) switches; the relay reads it only where
the server does not encrypt the wire (WireCrypt = Disabled in the server's
configuration).

Ends on SIGTERM/SIGINT, at the end of stdin and after --max-seconds (3600
by default).
"""

import argparse
import asyncio
import socket
import struct
import sys

import peerlife

OP_COMMIT = 30
# What the client may send in the same write before a commit: deferred
# statement frees, and cancel switches (their sizes in bytes).
BEFORE_COMMIT = {67: 12, 91: 8}  # op_free_statement, op_cancel


def is_commit(chunk):
    """Whether chunk ends in a commit, with nothing but short packets the
    client defers or switches before it."""
    at = 0
    while at + 4 <= len(chunk):
        (op,) = struct.unpack_from(">i", chunk, at)
        if op == OP_COMMIT:
            return at + 8 == len(chunk)
        if op not in BEFORE_COMMIT:
            return False
        at += BEFORE_COMMIT[op]
    return False


class Relay:
    def __init__(self, target_port, reset_ms, half_open, late_ms):
        self.target_port = target_port
        self.reset = reset_ms / 1000.0
        self.half_open = half_open
        self.late = late_ms / 1000.0
        self.armed = None  # "answer", "commit" or "late"
        self.deliver = None  # the held commit's delivery, once one is held
        self.reset_now = None  # the caught commit's reset, until it is done
        self.close_server = None  # closes the caught commit's server side

    def command(self, line):
        """A line of stdin: "answer", "commit" or "late" arms the relay;
        "reset" resets the caught commit's connection now, "deliver" sends a
        held commit on now, "close" closes its server side."""
        if line in ("answer", "commit", "late"):
            self.armed = line
            print("ARMED %s" % line, flush=True)
        elif line == "reset":
            if self.reset_now:
                self.reset_now()
            else:
                print("NOTHING CAUGHT", flush=True)
        elif line == "close":
            if self.close_server:
                self.close_server()
            else:
                print("NOTHING CAUGHT", flush=True)
        elif line == "deliver":
            if self.deliver:
                self.deliver()
            else:
                print("NOTHING HELD", flush=True)
        elif line:
            print("UNKNOWN %s" % line, flush=True)

    async def serve(self, client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            client_writer.close()
            return
        state = {"fault": None, "dropped": 0, "held": None, "delivered": False, "server_closed": False,
                 "reset": False}

        def reset(how):
            """Resets the client's side, once."""
            if state["reset"]:
                return
            state["reset"] = True
            self.reset_now = None
            sock = client_writer.get_extra_info("socket")
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass
            client_writer.transport.abort()
            if not self.half_open and how != "late":
                server_writer.close()
            print("LOST %s %d" % (how, state["dropped"]), flush=True)

        async def reset_later(how):
            await asyncio.sleep(self.reset)
            reset(how)

        def deliver_held():
            """The held commit goes on to the server, once."""
            data = state["held"]
            if data is None:
                return
            state["held"] = None
            self.deliver = None
            if state["server_closed"] or server_writer.is_closing():
                print("UNDELIVERED late the server closed the connection", flush=True)
                return
            try:
                server_writer.write(data)
            except (ConnectionError, OSError) as e:
                print("UNDELIVERED late %s" % e, flush=True)
                return
            state["delivered"] = True
            print("DELIVERED late", flush=True)

        async def deliver_later():
            await asyncio.sleep(self.late)
            deliver_held()

        def to_server(data):
            if state["fault"]:
                return None  # the connection is about to be reset
            if self.armed and is_commit(data):
                how = self.armed
                self.armed = None
                state["fault"] = how
                print("CAUGHT %s" % how, flush=True)
                self.reset_now = lambda: reset(how)

                def close_server():
                    self.close_server = None
                    server_writer.close()
                    print("CLOSED server", flush=True)
                self.close_server = close_server
                asyncio.ensure_future(reset_later(how))
                if how == "commit":
                    return None
                if how == "late":
                    state["held"] = data
                    self.deliver = deliver_held
                    asyncio.ensure_future(deliver_later())
                    return None
            return data

        def to_client(data):
            if state["fault"]:
                if state["fault"] == "answer" and state["dropped"] == 0:
                    print("DROPPED answer %d" % len(data), flush=True)
                state["dropped"] += len(data)
                if state["delivered"]:
                    print("ANSWERED late %d" % len(data), flush=True)
                return None
            return data

        async def pump(reader, writer, take):
            """Copies what take lets pass. A side that ends closes the other,
            so the client hears at once of a server that went away; after a
            lost commit the reset does."""
            while True:
                try:
                    data = await reader.read(65536)
                except ConnectionError:
                    data = b""
                if not data:
                    if reader is server_reader and state["fault"] == "late":
                        state["server_closed"] = True
                        if state["delivered"]:
                            print("CLOSED late", flush=True)
                    break
                data = take(data)
                if data is None:
                    continue
                writer.write(data)
                try:
                    await writer.drain()
                except ConnectionError:
                    break
            if not state["fault"]:
                writer.close()

        await asyncio.gather(pump(client_reader, server_writer, to_server),
                             pump(server_reader, client_writer, to_client))


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--reset-ms", type=float, default=300.0)
    parser.add_argument("--half-open", action="store_true")
    parser.add_argument("--late-ms", type=float, default=15000.0)
    parser.add_argument("--max-seconds", type=float, default=3600.0)
    args = parser.parse_args()
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    relay = Relay(args.target_port, args.reset_ms, args.half_open, args.late_ms)
    peerlife.stop_on_stdin_end(loop, stop, relay.command)
    peerlife.stop_on_signals_and_time(loop, stop, args.max_seconds)
    await peerlife.serve_until(stop, relay.serve)


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
