#!/usr/bin/python3
"""A TCP relay that holds every packet a while each way: a slow link (a VPN
between two sites) in front of a server on 127.0.0.1. Python standard
library only, on 127.0.0.1 only.

    delay_proxy.py --target-port N [--delay-ms MS] [--log FILE] [--max-seconds N]

Listens on a free port of 127.0.0.1 and relays each connection to
127.0.0.1:N. Whatever arrives from one side is sent on to the other MS
milliseconds after it arrived (25 by default), in order, so a request and
its answer take 2 x MS more than without the relay, however small they are.

--log FILE appends "ANSWER <bytes>" for the first chunk the server sends
back after the client sent something, before it goes on to the client: a
request and its answer, a round trip, make one line however many chunks a
long answer takes, so a test counts the round trips a piece of work costs.

Prints "READY <port>" once listening. Ends on SIGTERM/SIGINT, at the end of
stdin and after --max-seconds (3600 by default).
"""

import argparse
import asyncio
import sys

import peerlife


async def relay(reader, writer, delay, loop, turn, log=None):
    """Copies reader to writer, each chunk delay seconds after it came. The
    client's side sets turn["asked"] as its chunk goes; the server's side,
    with log, writes a line before the first chunk that answers it."""
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                break
            if log is None:
                turn["asked"] = True
            elif turn["asked"]:
                turn["asked"] = False
                log.write("ANSWER %d\n" % len(data))
            writer.write(data)
            try:
                await writer.drain()
            except ConnectionError:
                break
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    sender = asyncio.ensure_future(send())
    try:
        while True:
            try:
                data = await reader.read(65536)
            except ConnectionError:
                data = b""
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
        await sender
    finally:
        sender.cancel()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=25.0)
    parser.add_argument("--max-seconds", type=float, default=3600.0)
    parser.add_argument("--log", metavar="FILE")
    args = parser.parse_args()
    log = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else None
    delay = args.delay_ms / 1000.0
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    peerlife.stop_on_stdin_end(loop, stop)
    peerlife.stop_on_signals_and_time(loop, stop, args.max_seconds)

    async def serve(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target_port)
        except OSError:
            client_writer.close()
            return
        turn = {"asked": False}
        try:
            await asyncio.gather(relay(client_reader, server_writer, delay, loop, turn),
                                 relay(server_reader, client_writer, delay, loop, turn, log))
        finally:
            client_writer.close()
            server_writer.close()

    await peerlife.serve_until(stop, serve)


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
