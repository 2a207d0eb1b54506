#!/usr/bin/env python3
"""Local HTTP servers for the service tests on this machine only, ports chosen by the system:
two on 127.0.0.1 and a third on ::1 (its port 0 when this machine has no IPv6 loopback).

Prints "PORTS <first> <second> <third>" and then takes one JSON command per line on standard input:
  {"route": "/decide", "status": 200, "body": "...", "mode": "normal", "server": 0,
   "location": "...", "size": 0}
      modes: normal, stall (accepts, reads the request, never answers), trickle (200 bytes
      a second), huge ("size" bytes, default 50 MB, with a Content-Length), endless (no
      Content-Length, streams until the client gives up), close (promises more than it sends,
      then closes), redirect (status 307 unless given, to "location"), late (silent for
      "delay" seconds after reading the request, then the whole reply at once, as a service
      does that writes its answer before sending any of it), held (silent after reading the
      request until the test releases the route, then the whole reply at once)
  {"log": true}    answers one line: every request so far as a JSON list
  {"clear": true}  forgets the requests
  {"reset": true}  forgets the requests and the routes
  {"release": "/decide", "server": 0}  lets the requests held on that route (and later ones) answer
Every other command is answered "OK". Ends when standard input closes, or after 300 s at most.
With a PEM file (certificate and key) as its argument, the second server speaks https with it.
"""
import http.server
import json
import os
import socket
import sys
import threading
import time

routes = {}          # (server, path) -> route
released = {}        # (server, path) -> Event set when the test releases a held route
requests = []
lock = threading.Lock()
quitting = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True   # headers and body leave at once (no 40 ms delayed-ACK stall)
    server_index = 0

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with lock:
            requests.append({"server": self.server_index, "method": self.command, "path": self.path,
                             "headers": {k.lower(): v for k, v in self.headers.items()},
                             "body": body.decode("utf-8", "replace")})
            route = routes.get((self.server_index, self.path))
        if route is None:
            self.reply(404, b'{"error": "no such route"}')
            return
        mode = route.get("mode", "normal")
        payload = route.get("body", "").encode()
        try:
            if mode == "stall":
                quitting.wait(60)
                self.close_connection = True
            elif mode == "held":
                with lock:
                    gate = released.setdefault((self.server_index, self.path), threading.Event())
                while not gate.wait(0.05) and not quitting.is_set():
                    pass
                if gate.is_set() and not quitting.is_set():
                    self.reply(route.get("status", 200), payload)
                else:
                    self.close_connection = True
            elif mode == "late":
                if not quitting.wait(float(route.get("delay", 1))):
                    self.reply(route.get("status", 200), payload)
            elif mode == "redirect":
                self.send_response(route.get("status", 307))
                self.send_header("Location", route["location"])
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif mode == "trickle":
                data = payload or b"x" * 100000
                self.send_response(route.get("status", 200))
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for i in range(len(data)):
                    if quitting.is_set():
                        break
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.005)
            elif mode in ("huge", "endless"):
                size = int(route.get("size", 50 * 1024 * 1024))
                self.send_response(route.get("status", 200))
                if mode == "huge":
                    self.send_header("Content-Length", str(size))
                else:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                self.end_headers()
                chunk = b"{" + b" " * 65534 + b"\n"
                sent = 0
                while sent < size and not quitting.is_set():
                    self.wfile.write(chunk)
                    sent += len(chunk)
            elif mode == "close":
                self.send_response(route.get("status", 200))
                self.send_header("Content-Length", str(len(payload) + 1000))
                self.end_headers()
                self.wfile.write(payload[: len(payload) // 2])
                self.wfile.flush()
                self.close_connection = True
            else:
                self.reply(route.get("status", 200), payload)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def reply(self, status, payload):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = handle_any
    do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    # Many clients connect at once in some tests; the default backlog of 5 drops their SYNs
    # and each retries after a second or more.
    request_queue_size = 512


class Ipv6Server(Server):
    address_family = socket.AF_INET6


def serve(index, pem=None, host="127.0.0.1"):
    handler = type("Handler%d" % index, (Handler,), {"server_index": index})
    kind = Ipv6Server if ":" in host else Server
    server = kind((host, 0), handler)
    server.daemon_threads = True
    if pem:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    threading.Timer(300, lambda: os._exit(3)).start()
    servers = [serve(0), serve(1, sys.argv[1] if len(sys.argv) > 1 else None)]
    try:
        v6_port = serve(2, host="::1").server_address[1]
    except OSError:
        v6_port = 0
    print("PORTS %d %d %d" % (servers[0].server_address[1], servers[1].server_address[1], v6_port), flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        cmd = json.loads(line)
        if cmd.get("log"):
            with lock:
                print(json.dumps(requests), flush=True)
            continue
        if cmd.get("clear") or cmd.get("reset"):
            with lock:
                requests.clear()
                if cmd.get("reset"):
                    routes.clear()
                    released.clear()
        elif "release" in cmd:
            with lock:
                released.setdefault((cmd.get("server", 0), cmd["release"]), threading.Event()).set()
        elif "route" in cmd:
            with lock:
                routes[(cmd.get("server", 0), cmd["route"])] = cmd
        print("OK", flush=True)
    quitting.set()
    os._exit(0)


if __name__ == "__main__":
    main()
