#!/usr/bin/python3
"""A local SMTP server for the mail tests (Debian's python3-aiosmtpd).

Listens on 127.0.0.1 at a free port and prints "PORT <n>" once it accepts
connections. Every message it accepts is appended to the record file as one
JSON line: helo name, login, envelope sender, recipients and the data as
received. Stops when its standard input is closed.

With --cert/--key it speaks TLS: --starttls offers STARTTLS, requires it
before MAIL and allows AUTH only over TLS; --implicit-tls wraps the whole
connection. --exclude-auth leaves a login method out of the EHLO reply.
"""
import argparse
import asyncio
import json
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--record", required=True)
    p.add_argument("--user", default="thuser")
    p.add_argument("--password", default="secret")
    p.add_argument("--auth-required", action="store_true")
    p.add_argument("--refuse", action="append", default=[],
                   help="recipient address to refuse with 550")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--starttls", action="store_true")
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--exclude-auth", action="append", default=[])
    return p.parse_args()


class Recorder:
    def __init__(self, args):
        self.args = args

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.refuse:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data
        if isinstance(login, LoginPassword):
            login = login.login.decode("utf-8", "replace")
        elif isinstance(login, bytes):
            login = login.decode("utf-8", "replace")
        tls = session.ssl is not None or (
            server.transport is not None
            and server.transport.get_extra_info("sslcontext") is not None)
        record = {
            "tls": tls,
            "mechanism": getattr(session, "th_mechanism", None),
            "helo": session.host_name,
            "extended": session.extended_smtp,
            "authenticated": bool(session.authenticated),
            "login": login,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.original_content.decode("utf-8", "replace"),
        }
        with open(self.args.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return "250 Message accepted for delivery"


def make_authenticator(args):
    def authenticate(server, session, envelope, mechanism, auth_data):
        session.th_mechanism = mechanism
        if (isinstance(auth_data, LoginPassword)
                and auth_data.login == args.user.encode()
                and auth_data.password == args.password.encode()):
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)
    return authenticate


async def main():
    # AUTH without TLS is what these tests are for; don't warn about it.
    warnings.simplefilter("ignore")
    args = parse_args()
    handler = Recorder(args)
    loop = asyncio.get_running_loop()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    starttls = context is not None and args.starttls
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="thtest.local",
                     authenticator=make_authenticator(args),
                     auth_require_tls=starttls,
                     auth_required=args.auth_required,
                     tls_context=context if starttls else None,
                     require_starttls=starttls,
                     auth_exclude_mechanism=args.exclude_auth),
        host="127.0.0.1", port=0,
        ssl=context if args.implicit_tls else None)
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
