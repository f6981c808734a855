#!/usr/bin/env python3
"""A plain client of the EMD service's TCP port, as an outside application is one.

    emd_client.py reset                 resets the server's statistics
    emd_client.py message NUMBER        sends a text message, prints "released REASON"
    emd_client.py logs FOLDER           asks for the system logs and keeps every file in FOLDER; a second
                                        client asks again while the files come. Prints "status N" for the
                                        end of the run, "busy N" for the second client's answer and
                                        "trace TEXT" for every progress text.
"""
import os
import socket
import sys
import time

STATISTICS, MESSAGING, TRACE, SYSTEM_OPTIONS = 0x28, 0x21, 0x33, 0x24
PLAIN_MESSAGE = bytes([0x01, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00])


class Client:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", 10000))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = b""

    def send(self, event, sub_event, payload=b""):
        self.sock.sendall(bytes([event, sub_event]) + len(payload).to_bytes(2, "little") + payload)

    def receive(self):
        while True:
            if len(self.data) >= 4:
                size = 4 + int.from_bytes(self.data[2:4], "little")
                if len(self.data) >= size:
                    message, self.data = self.data[:size], self.data[size:]
                    return message[0], message[1], message[4:]
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the EMD service closed the connection")
            self.data += chunk

    def await_message(self, event, sub_event):
        while True:
            got = self.receive()
            if got[:2] == (event, sub_event):
                return got[2]


def text_of(payload):
    return payload.split(b"\0", 1)[0].decode("latin-1")


def logs(folder):
    os.makedirs(folder, exist_ok=True)
    client = Client()
    client.send(SYSTEM_OPTIONS, 0xA0)
    names, second = {}, None
    while True:
        event, sub_event, payload = client.receive()
        if event == TRACE:
            print("trace", text_of(payload), flush=True)
            continue
        if event != SYSTEM_OPTIONS:
            continue
        if sub_event == 0xA1:
            print("status", payload[0], flush=True)
            break
        if sub_event not in (0xA3, 0xA4):
            continue
        number = int.from_bytes(payload[0:4], "little")
        if sub_event == 0xA3:
            names[number] = os.path.basename(text_of(payload[4:]))
            open(os.path.join(folder, names[number]), "wb").close()
            print("file", number, names[number], flush=True)
        elif payload[8] == 1:
            with open(os.path.join(folder, names[number]), "ab") as file:
                file.write(payload[9:])
        client.send(SYSTEM_OPTIONS, 0xA5, number.to_bytes(4, "little") + bytes(4) + bytes([3]))
        if second is None:
            second = Client()
            second.send(SYSTEM_OPTIONS, 0xA0)
            print("busy", second.await_message(SYSTEM_OPTIONS, 0xA1)[0], flush=True)


def main():
    if sys.argv[1] == "reset":
        client = Client()
        client.send(STATISTICS, 0x2A)
        client.await_message(STATISTICS, 0x2B)
    elif sys.argv[1] == "message":
        client = Client()
        client.send(MESSAGING, 0x20, PLAIN_MESSAGE + sys.argv[2].encode() + b"\0Hi\0\0")
        payload = client.await_message(MESSAGING, 0x26)
        print("released", payload[len(sys.argv[2]) + 1], flush=True)
    elif sys.argv[1] == "logs":
        logs(sys.argv[2])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
