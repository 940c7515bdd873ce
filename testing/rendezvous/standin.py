#!/usr/bin/env python3
"""Stand-in rendezvous server for the demo: accepts TCP connections and closes them at once.

The launcher only checks that the rendezvous port is reachable; the demo engine registers with
nothing. Usage: standin.py [host] [port]   (default 127.0.0.1 21116). Ends on SIGINT/SIGTERM.
"""
import signal
import socket
import sys


def main():
    host = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.1"
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 21116
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as srv:
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            srv.bind((host, port))
        except OSError as e:
            print(f"rendezvous stand-in: cannot listen on {host}:{port}: {e}", file=sys.stderr)
            return 1
        srv.listen(16)
        print(f"rendezvous stand-in listening on {host}:{port}", flush=True)
        try:
            while True:
                conn, _ = srv.accept()
                conn.close()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
