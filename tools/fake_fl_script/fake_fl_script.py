#!/usr/bin/python3
"""A stand-in for FL Studio's MIDI Controller Script, for tests of the FL link.

It dials the studio's link address (--fl-addr, loopback only), writes every
byte the studio sends into the --record file as it arrives, and obeys one
command a line on its standard input, answering each on its standard output:

  stall   stop reading the connection (the studio's writes then back up)
  resume  read again
  close   close the connection
  quit    close and end

It prints "connected" once connected and "ended" when the studio closed the
connection. The standard library only: it runs under /usr/bin/python3.
"""

import argparse
import ipaddress
import socket
import sys
import threading
import time


def parse_address(text):
    host, _, port = text.rpartition(":")
    host = host.strip("[]")
    if not ipaddress.ip_address(host).is_loopback:
        raise SystemExit(f"fake_fl_script: {text} is not a loopback address")
    return host, int(port)


def dial(host, port, receive_buffer, patience):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    deadline = time.monotonic() + patience
    while True:
        sock = socket.socket(family, socket.SOCK_STREAM)
        if receive_buffer:
            # Before connecting, so the window offered to the studio stays small.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        try:
            sock.connect((host, port))
            return sock
        except OSError:
            sock.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def say(text):
    print(text, flush=True)


class Script:
    def __init__(self, sock, record):
        self.sock = sock
        self.record = record
        self.reading = threading.Event()
        self.reading.set()
        self.closed = threading.Event()

    def read_lines(self):
        with open(self.record, "ab", buffering=0) as out:
            while True:
                self.reading.wait()
                if self.closed.is_set():
                    return
                try:
                    data = self.sock.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    if not self.closed.is_set():
                        say("ended")
                    return
                out.write(data)

    def close(self):
        self.closed.set()
        self.reading.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fl-addr", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--receive-buffer", type=int, default=0)
    parser.add_argument("--patience", type=float, default=10.0,
                        help="seconds to keep dialling before giving up")
    args = parser.parse_args()
    host, port = parse_address(args.fl_addr)
    script = Script(dial(host, port, args.receive_buffer, args.patience), args.record)
    reader = threading.Thread(target=script.read_lines, daemon=True)
    reader.start()
    say("connected")
    for line in sys.stdin:
        command = line.strip()
        if command == "stall":
            script.reading.clear()
            say("stalled")
        elif command == "resume":
            script.reading.set()
            say("resumed")
        elif command == "close":
            script.close()
            say("closed")
        elif command == "quit":
            break
        elif command:
            say(f"unknown command {command}")
    script.close()


if __name__ == "__main__":
    main()
