#!/usr/bin/python3
"""The mail tests' own SMTP server (aiosmtpd) on the loopback address: it
offers STARTTLS with the test's certificate, takes mail only over TLS and
only after a login with the one user and password it is given, and writes
each message it takes to SPOOL/N.eml (envelope lines first). USER "-"
takes mail without a login (still only over TLS). It listens on
PORT, or on a free port when PORT is 0, and writes the port it took to
SPOOL/port once it listens.

  smtp_server.py PORT CERT KEY USER PASSWORD SPOOL
"""
import asyncio
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    port, cert, key, user, password, spool = sys.argv[1:7]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        # Not "handled": the server answers a refusal with 535 itself.
        return AuthResult(success=ok, handled=False)

    class Spool:
        async def handle_DATA(self, server, session, envelope):
            n = len([f for f in os.listdir(spool) if f.endswith(".eml")]) + 1
            part = os.path.join(spool, "%d.part" % n)
            with open(part, "wb") as f:
                f.write(("X-Envelope-From: %s\n" % envelope.mail_from).encode())
                f.write(("X-Envelope-To: %s\n" % ",".join(envelope.rcpt_tos)).encode())
                f.write(envelope.original_content)
            os.rename(part, os.path.join(spool, "%d.eml" % n))
            return "250 Message accepted for delivery"

    def factory():
        login = user != "-"
        return SMTP(Spool(), hostname="127.0.0.1", tls_context=context, require_starttls=True,
                    authenticator=authenticate if login else None, auth_required=login,
                    auth_require_tls=True)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(
        loop.create_server(factory, "127.0.0.1", int(port), reuse_address=True))
    taken = server.sockets[0].getsockname()[1]
    with open(os.path.join(spool, "port.part"), "w") as f:
        f.write(str(taken))
    os.rename(os.path.join(spool, "port.part"), os.path.join(spool, "port"))
    loop.run_forever()


if __name__ == "__main__":
    main()
