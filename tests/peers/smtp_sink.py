#!/usr/bin/python3
"""SMTP server used as the mail side of the tests (Debian's python3-aiosmtpd).

    smtp_sink.py [--tls implicit|starttls --cert CERT --key KEY]
                 [--auth USER:PASSWORD] [--reject ADDRESS]... [--silent]
                 [--delay S] [--late S] [--drop on-data|after-354|before-250]
                 [--long-reply] [--double] [--quit-late S] [--port P]
                 [--max-seconds N]

Listens on 127.0.0.1, on a free port (or --port, to come back where a
stopped server was), and prints "READY <port>" when it
does. Modes:

- plain (default): SMTP without TLS;
- --tls implicit: TLS from the first byte (smtps);
- --tls starttls: plain greeting, STARTTLS offered and required before MAIL;
- --auth USER:PASSWORD: AUTH required; a wrong password gets 535;
- --reject ADDRESS: RCPT TO that address gets 550;
- --silent: accepts connections and never says a word;
- --delay S: a slow server, that answers the end of each message S seconds late.
- --late S: a server that stores each message at once (and reports it) but
  confirms it S seconds late.
- --drop on-data: a server that closes the connection when DATA comes,
  without a reply to it;
- --drop after-354: a server that answers DATA with 354 and closes the
  connection without reading the message;
- --drop before-250: one that reads the whole message (and reports it) and
  closes the connection without its reply to it;
- --long-reply: one that answers EHLO with a reply line of 1 MB;
- --double: one that sends every reply after its greeting twice;
- --quit-late S: one that takes messages well and answers QUIT S seconds
  late; it prints "QUIT" as the command comes.

Each message received is printed as one line "MESSAGE " followed by JSON:
the envelope (mail_from, rcpt_tos), whether the session used TLS and which
login it authenticated with, the raw bytes (base64) and our own reading of
them (headers decoded, charset, transfer encoding, body text).

Stops on SIGTERM or SIGINT, when its stdin (a pipe) reaches end of file, and
after --max-seconds in any case.
"""

import argparse
import asyncio
import base64
import email
import email.header
import json
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult
sys.dont_write_bytecode = True  # no caches beside the sources
from peerlife import stop_on_signals_and_time, stop_on_stdin_end


def decoded(value):
    if value is None:
        return None
    return str(email.header.make_header(email.header.decode_header(value)))


def reading_of(raw):
    msg = email.message_from_bytes(raw)
    payload = msg.get_payload(decode=True) or b""
    charset = msg.get_content_charset()
    try:
        body = payload.decode(charset or "ascii")
    except (LookupError, UnicodeDecodeError):
        body = None
    return {
        "from": decoded(msg["From"]),
        "to": decoded(msg["To"]),
        "subject": decoded(msg["Subject"]),
        "subject_raw": msg["Subject"],
        "date": msg["Date"],
        "message_id": msg["Message-ID"],
        "mime_version": msg["MIME-Version"],
        "content_type": msg.get_content_type(),
        "charset": charset,
        "transfer_encoding": msg["Content-Transfer-Encoding"],
        "body": body,
    }


class Handler:
    def __init__(self, reject, delay, late):
        self.reject = set(a.lower() for a in reject)
        self.delay = delay
        self.late = late

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 No such mailbox here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        await asyncio.sleep(self.delay)
        raw = envelope.original_content or envelope.content
        login = None
        if getattr(session, "auth_data", None) is not None:
            login = session.auth_data.login.decode("utf-8", "replace")
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            # After STARTTLS the session knows; with TLS from the first byte
            # the transport does.
            "tls": session.ssl is not None
            or server.transport.get_extra_info("ssl_object") is not None,
            "login": login,
            "raw_b64": base64.b64encode(raw).decode("ascii"),
            "parsed": reading_of(raw),
        }
        print("MESSAGE " + json.dumps(record, ensure_ascii=False), flush=True)
        await asyncio.sleep(self.late)
        return "250 Message accepted"


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    return check


def hostile_client(mode, quit_late=0):
    """A plain SMTP dialogue that goes wrong as mode says (see the modes)."""

    async def serve(reader, writer):
        def say(line):
            writer.write(line.encode("ascii") + b"\r\n")
            if mode == "double":
                writer.write(line.encode("ascii") + b"\r\n")

        try:
            writer.write(b"220 sink.test ESMTP\r\n")
            while True:
                line = await reader.readline()
                if not line:
                    return
                verb = line.decode("ascii", "replace").strip().split(" ")[0].upper()
                if verb in ("EHLO", "HELO"):
                    if mode == "long-reply":
                        writer.write(b"250-" + b"x" * (1024 * 1024) + b"\r\n250 OK\r\n")
                    else:
                        say("250 sink.test")
                elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
                    say("250 OK")
                elif verb == "DATA":
                    if mode == "on-data":
                        return
                    say("354 End data with <CR><LF>.<CR><LF>")
                    await writer.drain()
                    if mode == "after-354":
                        return
                    raw = b""
                    while not raw.endswith(b"\r\n.\r\n"):
                        chunk = await reader.readline()
                        if not chunk:
                            return
                        raw += chunk
                    body = raw[: -len(b".\r\n")].replace(b"\r\n..", b"\r\n.")
                    print("MESSAGE " + json.dumps({"raw_b64": base64.b64encode(body).decode("ascii"),
                                                   "parsed": reading_of(body)}, ensure_ascii=False), flush=True)
                    if mode == "before-250":
                        return
                    say("250 Message accepted")
                elif verb == "QUIT":
                    print("QUIT", flush=True)
                    await asyncio.sleep(quit_late)
                    say("221 Bye")
                    await writer.drain()
                    return
                else:
                    say("502 Command not implemented")
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    return serve


async def silent_client(reader, writer):
    try:
        while await reader.read(4096):
            pass
    finally:
        writer.close()


async def run(args):
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    stop_on_signals_and_time(loop, stop, args.max_seconds)
    stop_on_stdin_end(loop, stop)

    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    if args.silent:
        server = await asyncio.start_server(silent_client, "127.0.0.1", args.port)
    elif args.drop or args.long_reply or args.double or args.quit_late:
        mode = args.drop or ("long-reply" if args.long_reply else "double" if args.double else "quit-late")
        server = await asyncio.start_server(hostile_client(mode, args.quit_late), "127.0.0.1", args.port)
    else:
        handler = Handler(args.reject, args.delay, args.late)
        kwargs = {"hostname": "sink.test", "auth_require_tls": False}
        if args.auth:
            user, password = args.auth.split(":", 1)
            kwargs.update(auth_required=True, authenticator=authenticator(user, password))
        if args.tls == "starttls":
            kwargs.update(tls_context=context, require_starttls=True)

        def factory():
            return SMTP(handler, **kwargs)

        server = await loop.create_server(
            factory, "127.0.0.1", args.port, ssl=context if args.tls == "implicit" else None
        )
    port = server.sockets[0].getsockname()[1]
    print(f"READY {port}", flush=True)
    await stop.wait()
    server.close()


def main():
    # AUTH without TLS is what some tests want.
    warnings.filterwarnings("ignore")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls", choices=["implicit", "starttls"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--late", type=float, default=0)
    parser.add_argument("--drop", choices=["on-data", "after-354", "before-250"])
    parser.add_argument("--long-reply", action="store_true")
    parser.add_argument("--double", action="store_true")
    parser.add_argument("--quit-late", type=float, default=0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--max-seconds", type=float, default=120)
    args = parser.parse_args()
    if args.tls and not (args.cert and args.key):
        parser.error("--tls needs --cert and --key")
    asyncio.run(run(args))


if __name__ == "__main__":
    main()
