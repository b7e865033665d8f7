#!/usr/bin/env python3
"""A fast local HTTP/1.1 server for the download benchmark: every GET gets a
body of the size in its path (/<bytes>) made of one repeated block, written
in large pieces so that the server is never the bottleneck. Prints its port
on the first line of stdout and serves until it is killed."""
import socket
import sys
import threading

BLOCK = bytes(range(256)) * 4096  # 1 MiB


def serve(conn):
    with conn:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 * 1024 * 1024)
        data = b""
        while True:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, data = data.split(b"\r\n\r\n", 1)
            target = head.split(b"\r\n", 1)[0].split(b" ")[1]
            try:
                size = int(target.strip(b"/").split(b"?")[0])
            except ValueError:
                size = 0
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Length: %d\r\n\r\n" % size)
            view = memoryview(BLOCK)
            left = size
            try:
                while left > 0:
                    n = min(left, len(BLOCK))
                    conn.sendall(view[:n])
                    left -= n
            except OSError:
                return


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
