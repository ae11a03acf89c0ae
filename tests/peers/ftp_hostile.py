#!/usr/bin/python3
"""An FTP server that misbehaves on purpose: its data file or its names
listing never ends, or comes a byte at a time, or it never opens an active
data connection. Python standard library only, on 127.0.0.1 only; data
connections passive, except that the last mode takes PORT and EPRT.

    ftp_hostile.py --mode MODE [--interval-ms MS] [--max-bytes N]
                   [--log FILE] [--max-seconds N]

MODE is one of
  endless-file     RETR sends records without end, as fast as they are taken
  trickle-file     RETR sends one byte of records every MS milliseconds
  endless-listing  NLST sends names without end, as fast as they are taken
  trickle-listing  NLST sends one byte of a name every MS milliseconds
  no-connect-back  PORT and EPRT are taken, and then the server never connects
                   back: NLST and RETR answer "150", and MS milliseconds later
                   "425" as a server whose connection back failed (logged
                   "NO CONNECT BACK"); passive transfers work
In the file modes NLST lists the base name asked for (the last level of its
argument); in the listing modes RETR sends a short file. Any user and
password log in. --max-bytes (default 1 GiB) ends a stream all the same, so
that a client without bounds does not run for ever.

Prints "READY <port>" once listening. Ends on SIGTERM/SIGINT, at the end of
stdin and after --max-seconds (300 by default).

--log FILE appends one line per event as it happens: "CONNECT" for each
control connection, each command as "<COMMAND> <argument>" ("PASS" without
its argument), then for a stream "ABORTED <bytes>" when the client broke it
off ("ABORTED 0" 10 s after the command when it never opened the data
connection) or "SENT <bytes>" when it reached --max-bytes, and "CLOSED" when
a control connection ended, once all its commands were answered.
"""

import argparse
import asyncio
import sys

import peerlife

RECORD = b"14.12.2026 10:00:00 1 2 3 4\r\n"
SHORT_FILE = RECORD * 3


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1, encoding="utf-8") if path else None

    def note(self, text):
        if self.file:
            self.file.write(text + "\n")


def names():
    n = 0
    while True:
        block = []
        for _ in range(4096):
            n += 1
            block.append(b"%08d.txt\r\n" % n)
        yield b"".join(block)


def records():
    block = RECORD * (65536 // len(RECORD))
    while True:
        yield block


class Session:
    def __init__(self, args, log, reader, writer):
        self.args = args
        self.log = log
        self.reader = reader
        self.writer = writer
        self.listener = None
        self.data = None  # future of (reader, writer) of the data connection
        self.active = False  # PORT or EPRT came after the last passive command

    def reply(self, line):
        self.writer.write((line + "\r\n").encode("utf-8"))

    async def passive(self):
        loop = asyncio.get_running_loop()
        self.data = loop.create_future()
        data = self.data

        def accepted(r, w):
            if not data.done():
                data.set_result((r, w))
            else:
                w.close()

        if self.listener:
            self.listener.close()
        self.listener = await asyncio.start_server(accepted, "127.0.0.1", 0)
        return self.listener.sockets[0].getsockname()[1]

    async def stream(self, chunks, interval):
        """Sends the chunks over the data connection: whole chunks as fast
        as they are taken, or one byte per interval seconds."""
        if self.active:
            # Says it opens the connection, and never does.
            self.reply("150 Opening data connection.")
            self.log.note("NO CONNECT BACK")
            await self.writer.drain()
            await asyncio.sleep(self.args.interval_ms / 1000.0)
            self.reply("425 Cannot open data connection.")
            return
        if self.data is None:
            self.reply("425 Use PASV or EPSV first.")
            return
        self.reply("150 Here it comes.")
        try:
            _, w = await asyncio.wait_for(self.data, 10)
        except asyncio.TimeoutError:
            # The client broke the transfer off before it opened the stream.
            self.log.note("ABORTED 0")
            self.reply("425 No data connection.")
            return
        finally:
            self.listener.close()
            self.listener = None
            self.data = None
        sent = 0
        try:
            for chunk in chunks:
                if interval:
                    for i in range(len(chunk)):
                        w.write(chunk[i:i + 1])
                        await w.drain()
                        sent += 1
                        await asyncio.sleep(interval)
                else:
                    w.write(chunk)
                    await w.drain()
                    sent += len(chunk)
                if w.is_closing() or w.transport.get_extra_info("socket") is None:
                    raise ConnectionError
                if sent >= self.args.max_bytes:
                    break
        except (ConnectionError, OSError):
            self.log.note("ABORTED %d" % sent)
            self.reply("426 Connection closed; transfer aborted.")
            w.close()
            return
        w.close()
        self.log.note("SENT %d" % sent)
        self.reply("226 Transfer complete.")

    async def run(self):
        self.log.note("CONNECT")
        self.reply("220 hostile test server ready")
        mode = self.args.mode
        interval = self.args.interval_ms / 1000.0
        while True:
            try:
                raw = await self.reader.readline()
            except (ConnectionError, OSError):
                break
            if not raw:
                break
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            cmd, _, arg = line.partition(" ")
            cmd = cmd.upper()
            self.log.note(cmd if cmd == "PASS" or not arg else "%s %s" % (cmd, arg))
            if cmd == "USER":
                self.reply("331 Any password will do.")
            elif cmd == "PASS":
                self.reply("230 Logged in.")
            elif cmd == "PWD":
                self.reply('257 "/" is the current folder.')
            elif cmd in ("CWD", "CDUP"):
                self.reply("250 Folder changed.")
            elif cmd in ("TYPE", "MODE", "STRU", "NOOP", "OPTS"):
                self.reply("200 OK.")
            elif cmd == "SYST":
                self.reply("215 UNIX Type: L8")
            elif cmd in ("PORT", "EPRT") and mode == "no-connect-back":
                self.active = True
                self.reply("200 Port command successful.")
            elif cmd == "EPSV":
                self.active = False
                port = await self.passive()
                self.reply("229 Entering extended passive mode (|||%d|)." % port)
            elif cmd == "PASV":
                self.active = False
                port = await self.passive()
                self.reply("227 Entering passive mode (127,0,0,1,%d,%d)." % (port >> 8, port & 0xFF))
            elif cmd == "NLST":
                if mode == "endless-listing":
                    await self.stream(names(), 0)
                elif mode == "trickle-listing":
                    await self.stream(names(), interval)
                else:
                    base = [p for p in arg.split("/") if p][-1:] or ["none.txt"]
                    await self.stream(iter([base[0].encode("utf-8") + b"\r\n"]), 0)
            elif cmd == "RETR":
                if mode == "endless-file":
                    await self.stream(records(), 0)
                elif mode == "trickle-file":
                    await self.stream(records(), interval)
                else:
                    await self.stream(iter([SHORT_FILE]), 0)
            elif cmd == "DELE":
                self.reply("250 Deleted.")
            elif cmd == "ABOR":
                self.reply("226 Nothing to abort.")
            elif cmd == "QUIT":
                self.reply("221 Bye.")
                break
            else:
                self.reply("502 Not here.")
            try:
                await self.writer.drain()
            except (ConnectionError, OSError):
                break
        if self.listener:
            self.listener.close()
        self.writer.close()
        self.log.note("CLOSED")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True,
                        choices=["endless-file", "trickle-file", "endless-listing", "trickle-listing",
                                 "no-connect-back"])
    parser.add_argument("--interval-ms", type=float, default=900.0)
    parser.add_argument("--max-bytes", type=int, default=1 << 30)
    parser.add_argument("--log")
    parser.add_argument("--max-seconds", type=float, default=300.0)
    args = parser.parse_args()

    log = Log(args.log)
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    peerlife.stop_on_stdin_end(loop, stop)
    peerlife.stop_on_signals_and_time(loop, stop, args.max_seconds)

    sessions = set()

    async def serve(reader, writer):
        task = asyncio.current_task()
        sessions.add(task)
        try:
            await Session(args, log, reader, writer).run()
        except Exception:  # a client that vanished mid-reply
            writer.close()
        finally:
            sessions.discard(task)

    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    await stop.wait()
    server.close()
    for task in list(sessions):
        task.cancel()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
