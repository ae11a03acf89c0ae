#!/usr/bin/python3
"""FTP server used as the data-file source of the import tests.

Runs on Debian's python3-pyftpdlib, on 127.0.0.1 only.

    ftp_server.py --root DIR --user NAME --password PW [--port 0]
                  [--names JSON] [--refuse-delete] [--log FILE]
                  [--max-seconds N] [--ignore-stdin]

PORT 0 picks a free port. When it listens it prints one line "READY <port>"
and flushes stdout. It stops on SIGTERM or SIGINT, when its stdin reaches end
of file (so a test that dies never leaves it behind; --ignore-stdin turns
that off), and after --max-seconds in any case.

One user, whose home is DIR (the tests put GSM_LOGGER/<factory>.txt there),
with every right; anonymous logins are refused. Passive and active data
connections both work (active connects back to 127.0.0.1 only).

--names JSON: every NLST answers with exactly these names (a JSON list, for
example '["17.txt", "/GSM_LOGGER/17.txt"]' or '[]'), listings a real server
never gives of itself. Without it NLST lists as pyftpdlib does: the base
name of a file, the names in a folder.

--refuse-delete: DELE answers 550 and deletes nothing.

--log FILE appends one line per event as it happens: "CONNECT" for each
control connection, then each command as "<COMMAND> <argument>" (the
argument of PASS is never written).
"""

import argparse
import json
import os
import select
import signal
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

stopping = False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--names")
    parser.add_argument("--refuse-delete", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--max-seconds", type=float, default=300.0)
    parser.add_argument("--ignore-stdin", action="store_true")
    args = parser.parse_args()

    names = json.loads(args.names) if args.names is not None else None
    log = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else None

    def note(text):
        if log:
            log.write(text + "\n")

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def on_connect(self):
            note("CONNECT")

        def pre_process_command(self, line, cmd, arg):
            note(cmd if cmd == "PASS" or not arg else "%s %s" % (cmd, arg))
            return super().pre_process_command(line, cmd, arg)

        def ftp_NLST(self, path):
            if names is None:
                return super().ftp_NLST(path)
            data = "".join(n + "\r\n" for n in names).encode("utf8")
            self.push_dtp_data(data, cmd="NLST")
            return path

        def ftp_DELE(self, path):
            if args.refuse_delete:
                self.respond("550 Deleting is not allowed here.")
                return None
            return super().ftp_DELE(path)

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = False
    Handler.banner = "test server ready"

    server = FTPServer(("127.0.0.1", args.port), Handler)
    port = server.socket.getsockname()[1]

    def stop(*_):
        global stopping
        stopping = True

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    watch = not args.ignore_stdin
    try:
        os.fstat(sys.stdin.fileno())
    except OSError:
        watch = False

    print("READY %d" % port, flush=True)
    deadline = time.monotonic() + args.max_seconds
    while not stopping and time.monotonic() < deadline:
        server.serve_forever(timeout=0.05, blocking=False, handle_exit=False)
        if watch:
            readable, _, _ = select.select([sys.stdin], [], [], 0)
            if readable and not os.read(sys.stdin.fileno(), 4096):
                break
    server.close_all()


if __name__ == "__main__":
    main()
