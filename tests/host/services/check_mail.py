#!/usr/bin/env python3
"""Reads a message as a strict mail reader would and prints what a test compares, or why it is not well formed.

    check_mail.py MESSAGE
"""
import email
import email.policy
import sys

raw = open(sys.argv[1], "rb").read()
problems = []
if raw.replace(b"\r\n", b"").count(b"\n") or raw.replace(b"\r\n", b"").count(b"\r"):
    problems.append("a line does not end in CRLF")
head = raw.split(b"\r\n\r\n", 1)[0]
if any(byte > 0x7F for byte in head):
    problems.append("the head is not ASCII")
message = email.message_from_bytes(raw, policy=email.policy.strict)
for name in ("Date", "Message-ID", "MIME-Version"):
    if message[name] is None:
        problems.append(f"no {name}")
for part in message.walk():
    if part.is_multipart():
        continue
    payload = part.get_payload(decode=False)
    encoding = (part["Content-Transfer-Encoding"] or "7bit").lower()
    if encoding in ("7bit", "8bit") and any(ord(c) > 0x7F for c in payload):
        problems.append(f"8-bit {part.get_content_type()} part without a transfer encoding")
print("problems:", "; ".join(problems) or "none")
print("subject:", message["Subject"])
print("bcc:", message["Bcc"])
# Text travels with CRLF line ends; a reader gives it with its own.
print("body:", message.get_body(preferencelist=("plain",)).get_content().replace("\r\n", "\n").rstrip("\n"))
for part in message.iter_attachments():
    data = part.get_payload(decode=True)
    if part.get_content_maintype() == "text":
        data = data.replace(b"\r\n", b"\n")
    print(f"attachment: {part.get_filename()} {part.get_content_type()} {data.hex()}")
