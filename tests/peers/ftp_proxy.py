#!/usr/bin/python3
"""FTP proxy of the import tests: checks the login dialogue of one proxy
scheme, then logs in to the real server and relays. Python standard library
only, on 127.0.0.1 only.

    ftp_proxy.py --scheme NAME --server-port N --server-user U
                 --server-password P [--proxy-user U] [--proxy-password P]
                 [--log FILE] [--max-seconds N]

NAME is one of UserSite, Site, Open, UserPass, Transparent,
UserHostFireWallID, NovellBorder. The server is 127.0.0.1:N; the client
names it "127.0.0.1:N" in its commands. Without --proxy-user the schemes
that may skip the proxy's own login expect none.

Each connection gets "220"; every command of the login must be exactly the
next one the scheme expects (USER/PASS of the proxy answered by the proxy,
those of the server relayed to it). A wrong command gets "530 unexpected"
and the connection is closed. After the login, bytes are relayed both ways
unchanged: the server's PASV replies name its own data ports on 127.0.0.1,
which the client reaches as the proxy's address.

Prints "READY <port>" once listening. Ends on SIGTERM/SIGINT, at the end of
stdin and after --max-seconds.

--log FILE appends one line per event: "CONNECT", each login command as
received ("PASS" without its argument), then "LOGIN" once the server has
accepted the login, or "BAD <command>" (PASS masked) when the dialogue went
wrong.
"""

import argparse
import socket
import threading

import peerlife


def expected_dialogue(args):
    """(command, who answers) pairs: "proxy-331", "proxy-230", "proxy-200"
    or "server" (relayed to the server's login)."""
    hp = "127.0.0.1:%d" % args.server_port
    su, sp = args.server_user, args.server_password
    pu, pp = args.proxy_user, args.proxy_password
    proxy_login = [("USER " + pu, "proxy-331"), ("PASS " + pp, "proxy-230")] if pu else []
    server_login = [("USER " + su, "server"), ("PASS " + sp, "server")]
    scheme = args.scheme
    if scheme == "UserSite":
        return proxy_login + [("USER %s@%s" % (su, hp), "server-user"), ("PASS " + sp, "server")]
    if scheme == "Site":
        return proxy_login + [("SITE " + hp, "proxy-200")] + server_login
    if scheme == "Open":
        return proxy_login + [("OPEN " + hp, "proxy-200")] + server_login
    if scheme == "UserPass":
        return [("USER %s@%s@%s" % (su, pu, hp), "server-user"), ("PASS %s@%s" % (sp, pp), "server")]
    if scheme == "Transparent":
        return proxy_login + server_login
    if scheme == "UserHostFireWallID":
        return [("USER %s@%s %s" % (su, hp, pu), "server-user"), ("PASS %s %s" % (sp, pp), "server")]
    if scheme == "NovellBorder":
        return [("USER %s$%s$%s" % (pu, su, hp), "server-user"), ("PASS %s$%s" % (pp, sp), "server")]
    raise SystemExit("unknown scheme " + scheme)


def shown(line):
    return "PASS" if line.upper().startswith("PASS") else line


class Lines:
    """CR LF lines of a socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def read(self):
        while b"\r\n" not in self.buffer:
            data = self.sock.recv(4096)
            if not data:
                return None
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line.decode("utf-8", "replace")

    def reply(self):
        """One whole reply (several lines when "ddd-" opens it)."""
        first = self.read()
        if first is None:
            return None
        lines = [first]
        if len(first) > 3 and first[3] == "-":
            while True:
                line = self.read()
                if line is None:
                    return None
                lines.append(line)
                if line.startswith(first[:3] + " "):
                    break
        return "\r\n".join(lines) + "\r\n"


def pump(source, target):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
    except OSError:
        pass
    for s in (target, source):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, args, note):
    note("CONNECT")
    client.sendall(b"220 test proxy ready\r\n")
    incoming = Lines(client)
    server = None
    upstream = None

    def to_server(line):
        nonlocal server, upstream
        if server is None:
            server = socket.create_connection(("127.0.0.1", args.server_port), timeout=10)
            upstream = Lines(server)
            if upstream.reply() is None:
                return "421 server gone\r\n"
        server.sendall(line.encode("utf-8") + b"\r\n")
        return upstream.reply() or "421 server gone\r\n"

    try:
        for want, answer in expected_dialogue(args):
            line = incoming.read()
            if line is None:
                return
            note(shown(line))
            if line != want:
                note("BAD " + shown(line))
                client.sendall(b"530 unexpected command in this login\r\n")
                return
            if answer.startswith("proxy-"):
                code = answer[len("proxy-"):]
                client.sendall(("%s proxy ok\r\n" % code).encode())
                continue
            # The server's own login, whatever form the proxy was given it in.
            if answer == "server-user" or line.startswith("USER "):
                reply = to_server("USER " + args.server_user)
            else:
                reply = to_server("PASS " + args.server_password)
            client.sendall(reply.encode("utf-8"))
            if not reply[0] in "23":
                note("BAD " + shown(line))
                return
        note("LOGIN")
        back = threading.Thread(target=pump, args=(server, client), daemon=True)
        back.start()
        if incoming.buffer:
            server.sendall(incoming.buffer)
        pump(client, server)
        back.join(5)
    except OSError:
        pass
    finally:
        for s in (client, server):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scheme", required=True)
    parser.add_argument("--server-port", type=int, required=True)
    parser.add_argument("--server-user", required=True)
    parser.add_argument("--server-password", required=True)
    parser.add_argument("--proxy-user", default="")
    parser.add_argument("--proxy-password", default="")
    parser.add_argument("--log")
    parser.add_argument("--max-seconds", type=float, default=120.0)
    args = parser.parse_args()
    expected_dialogue(args)  # an unknown scheme ends here

    log = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else None
    lock = threading.Lock()

    def note(text):
        if log:
            with lock:
                log.write(text + "\n")

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(0.1)
    stop = peerlife.threaded_stop(args.max_seconds)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while not stop.is_set():
        try:
            client, _ = listener.accept()
        except socket.timeout:
            continue
        client.settimeout(args.max_seconds)
        threading.Thread(target=serve, args=(client, args, note), daemon=True).start()
    listener.close()


if __name__ == "__main__":
    main()
