#!/usr/bin/env python3
"""A real SMTP server for the mail of a report: takes one login and keeps each message and its attachments.

    smtp_server.py PORT USER PASSWORD FOLDER
"""
import email
import email.policy
import os
import signal
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, user, password, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
os.makedirs(os.path.join(folder, "attachments"), exist_ok=True)


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user and \
        auth_data.password.decode() == password
    with open(os.path.join(folder, "login"), "a") as out:
        out.write("accepted\n" if ok else "refused\n")
    return AuthResult(success=ok)


class Keeper:
    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content or envelope.content
        with open(os.path.join(folder, "message"), "wb") as out:
            out.write(raw)
        with open(os.path.join(folder, "recipients"), "w") as out:
            out.write("".join(f"{address}\n" for address in envelope.rcpt_tos))
        message = email.message_from_bytes(raw, policy=email.policy.default)
        with open(os.path.join(folder, "subject"), "w") as out:
            out.write(str(message["Subject"]))
        with open(os.path.join(folder, "body"), "w") as out:
            out.write(message.get_body(preferencelist=("plain",)).get_content())
        for part in message.iter_attachments():
            with open(os.path.join(folder, "attachments", part.get_filename()), "wb") as out:
                out.write(part.get_payload(decode=True))
        return "250 OK"


signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
controller = Controller(Keeper(), hostname="127.0.0.1", port=port, authenticator=authenticate,
                        auth_require_tls=False)
controller.start()
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
