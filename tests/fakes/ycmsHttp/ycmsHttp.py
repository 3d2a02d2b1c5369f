#!/usr/bin/env python3
"""Loopback HTTP server for the yCMS download.

  ycmsHttp.py start <dir> <fakeYcms.exe>   builds both archives in <dir>, starts the server in
                                            the background and returns once <dir>/port exists
  ycmsHttp.py stop <dir>                    ends it

The archives use the project's own format that the unrar.dll stand-in reads: "THXARC1\\0", then
per entry a 16-bit UTF-16 name length, the name, a kind byte (0 file, 1 folder) and for a file a
32-bit size and the bytes. Each holds yCMS.exe and arch.txt ("x64" or "x86"); their SHA-256
digests go to <dir>/digest.x64 and <dir>/digest.x86.

Per request the server reads <dir>/mode: ok (or no file), 404, 500, short (half the announced
body, then the connection closes), oversize (announces 65 MiB), stalled (a few bytes, then
silence), altered (one byte of the body changed). Every request path is appended to
<dir>/requests.log.
"""
import hashlib
import http.server
import os
import signal
import socketserver
import struct
import subprocess
import sys
import time

PATHS = {"/ravelo.x64.php": "x64", "/ravelo.x86.php": "x86"}


def archive(entries):
    out = bytearray(b"THXARC1\0")
    for name, data in entries:
        encoded = name.encode("utf-16-le")
        out += struct.pack("<H", len(name)) + encoded
        if data is None:
            out += b"\x01"
        else:
            out += b"\x00" + struct.pack("<I", len(data)) + data
    return bytes(out)


def build(folder, exe):
    with open(exe, "rb") as f:
        program = f.read()
    for arch in ("x64", "x86"):
        data = archive([("bin", None), ("yCMS.exe", program), ("arch.txt", arch.encode())])
        with open(os.path.join(folder, arch + ".thxarc"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "digest." + arch), "w") as f:
            f.write(hashlib.sha256(data).hexdigest())


class Handler(http.server.BaseHTTPRequestHandler):
    folder = "."

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        try:
            with open(os.path.join(self.folder, "mode")) as f:
                mode = f.read().strip() or "ok"
        except OSError:
            mode = "ok"
        arch = PATHS.get(self.path)
        if arch is None or mode in ("404", "500"):
            code = 500 if mode == "500" else 404
            body = b"<html><body>error page</body></html>"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(os.path.join(self.folder, arch + ".thxarc"), "rb") as f:
            body = bytearray(f.read())
        if mode == "altered":
            body[len(body) // 2] ^= 0x55
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "oversize":
            self.send_header("Content-Length", str(65 * 1024 * 1024))
            self.end_headers()
            self.wfile.write(bytes(body))
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "short":
            self.wfile.write(bytes(body[: len(body) // 2]))
            self.wfile.flush()
            self.close_connection = True
            return
        if mode == "stalled":
            self.wfile.write(bytes(body[:100]))
            self.wfile.flush()
            time.sleep(4)
            self.close_connection = True
            return
        self.wfile.write(bytes(body))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(folder):
    Handler.folder = folder
    server = Server(("127.0.0.1", 0), Handler)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(os.getpid()))
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    server.serve_forever()


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("pid", "port"):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "serve":
        serve(folder)
    elif command == "start":
        os.makedirs(folder, exist_ok=True)
        stop(folder)
        build(folder, sys.argv[3])
        for name in ("mode", "requests.log"):
            try:
                os.remove(os.path.join(folder, name))
            except OSError:
                pass
        subprocess.Popen([sys.executable, __file__, "serve", folder], start_new_session=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(os.path.join(folder, "port")):
                return 0
            time.sleep(0.1)
        return 1
    elif command == "stop":
        stop(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
