#!/usr/bin/env python3
"""Test stand-in for the web-server script that relays a database connection over HTTP.

Serves plain HTTP, HTTPS and a CONNECT proxy on free loopback ports and relays only to
loopback. Every path ending in ".php" is a tunnel script; each one keeps its own counts and
injected faults, so that tests running in parallel do not disturb one another. Paths under
/auth/ demand the script credentials given on the command line.

Actions (query value of "a"):
  c  register the client id, connect to s:p and hold the request until the session ends
  t  "OK:" port id LF notification seconds LF once connected, "ER:" before
  r  wait for the first byte, answer "OK:" and up to 1 MiB (by length, or chunked when set)
  w  relay the POST body
  s  "OK:" when bytes wait, otherwise after a few seconds a reply that is neither OK nor ER
  l  keep alive
  x  close
A session with no request for longer than the notification time is dropped.

Control requests (GET, answered as text):
  /_control/counts?path=P                      "name value" lines: requests per action,
                                               w-bytes (POST sizes, comma-separated),
                                               chunked (chunked read replies), live sessions,
                                               dropped sessions
  /_control/set?path=P&chunked=1               read replies of P in the chunked coding
  /_control/fault?path=P&action=A&er=TEXT      the next reply to A answers "ER:" + TEXT
  /_control/fault?path=P&action=A&status=N     ... answers with HTTP status N
  /_control/fault?path=P&action=A&reply=TEXT   ... answers with TEXT as the whole body
  /_control/fault?path=P&action=A&after=N      ... does its work, then answers with HTTP
                                               status N, as a gateway that gave up would

When listening, writes "http=N", "https=N" (0 without --cert) and "proxy=N" lines to the
--ready-file.
"""

import argparse
import base64
import collections
import http.server
import ipaddress
import os
import secrets
import select
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

MAX_READ_REPLY = 1 << 20
CHUNK_SIZE = 65536
WAIT_SECONDS = 2.0
POLL_SECONDS = 0.25
CONNECT_TIMEOUT = 10.0
ACTIONS = "ctrwslx"

args = None
registry_lock = threading.Lock()
paths = {}          # script path -> PathState
sessions_by_id = {}    # client id -> Session
sessions_by_port = {}  # port id -> Session


class PathState:
    def __init__(self):
        self.counts = collections.Counter()
        self.post_sizes = []
        self.faults = collections.defaultdict(collections.deque)
        self.chunked = False


def path_state(path):
    with registry_lock:
        state = paths.get(path)
        if state is None:
            state = paths[path] = PathState()
        return state


class Session:
    def __init__(self, path, client_id):
        self.path = path
        self.client_id = client_id
        self.port_id = 0
        self.sock = None
        self.error = None
        self.ready = False
        self.ended = threading.Event()
        self.read_lock = threading.Lock()
        self.last_activity = time.monotonic()
        self.inflight = 0

    def close(self):
        with registry_lock:
            if self.ended.is_set():
                return
            self.ended.set()
            sessions_by_id.pop(self.client_id, None)
            sessions_by_port.pop(self.port_id, None)
        if self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()


def is_loopback(host):
    try:
        infos = socket.getaddrinfo(host, None)
    except OSError:
        return False
    return bool(infos) and all(
        ipaddress.ip_address(info[4][0].split("%")[0]).is_loopback for info in infos)


def peer_gone(conn):
    """True when the client closed (or wrote to) a connection we are holding."""
    try:
        readable, _, _ = select.select([conn], [], [], 0)
    except (OSError, ValueError):
        return True
    return bool(readable)


def log(text):
    if args.log:
        with open(args.log, "a", encoding="utf-8") as f:
            f.write("%.3f %s\n" % (time.time(), text))


class ScriptHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QvTunnel/1"

    def log_message(self, fmt, *values):
        log(fmt % values)

    def reply(self, body, status=200, chunked=False):
        after = self.__dict__.pop("status_after", None)
        if after is not None:
            body, status, chunked = b"injected status after the work", after, False
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), CHUNK_SIZE):
                piece = body[start:start + CHUNK_SIZE]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def dispatch(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        body = b""
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            body = self.rfile.read(length)
        if url.path.startswith("/_control/"):
            return self.control(url.path, query)
        if not url.path.endswith(".php"):
            return self.reply(b"no script here", 404)
        if url.path.startswith("/auth/") and not self.authorised():
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="tunnel"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        action = query.get("a", "")
        state = path_state(url.path)
        with registry_lock:
            state.counts[action] += 1
            if action == "w":
                state.post_sizes.append(len(body))
            fault = state.faults[action].popleft() if state.faults[action] else None
        if fault is not None:
            kind, value = fault
            if kind == "after":
                self.status_after = int(value)
            elif kind == "status":
                return self.reply(b"injected status", int(value))
            elif kind == "reply":
                return self.reply(value.encode("latin-1"))
            else:
                return self.reply(b"ER:" + value.encode("utf-8"))
        if action not in ACTIONS or not action:
            return self.reply(b"ER:unknown action")
        if action == "c":
            return self.start(url.path, query)
        if action == "t":
            return self.test(query)
        session = self.session_of(query)
        if session is None:
            return self.reply(b"ER:unknown connection")
        with registry_lock:
            session.inflight += 1
        try:
            getattr(self, "action_" + action)(session, state, body)
        finally:
            with registry_lock:
                session.inflight -= 1
                session.last_activity = time.monotonic()

    def authorised(self):
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (args.script_user, args.script_password)).encode("utf-8")).decode()
        return self.headers.get("Authorization", "") == expected

    def session_of(self, query):
        try:
            port = int(query.get("port", ""))
        except ValueError:
            return None
        with registry_lock:
            return sessions_by_port.get(port)

    def start(self, path, query):
        host, client_id = query.get("s", ""), query.get("id", "")
        try:
            port = int(query.get("p", ""))
        except ValueError:
            return self.reply(b"ER:bad port")
        if not client_id:
            return self.reply(b"ER:no client id")
        if not is_loopback(host):
            return self.reply(b"ER:relays only to loopback")
        session = Session(path, client_id)
        with registry_lock:
            if client_id in sessions_by_id:
                return self.reply(b"ER:client id in use")
            sessions_by_id[client_id] = session
        try:
            session.sock = socket.create_connection((host, port), timeout=CONNECT_TIMEOUT)
            session.sock.settimeout(None)
        except OSError as e:
            session.error = str(e)
            self.reply(b"ER:" + str(e).encode("utf-8"))
            time.sleep(1)  # long enough for the client's test requests to read the error
            session.close()
            return
        with registry_lock:
            while True:
                port_id = secrets.randbelow(1 << 30) + 1
                if port_id not in sessions_by_port:
                    break
            session.port_id = port_id
            sessions_by_port[port_id] = session
            session.last_activity = time.monotonic()
            session.ready = True
        # Held until the session ends; the client drops this request once it is connected.
        while not session.ended.wait(POLL_SECONDS):
            if peer_gone(self.connection):
                self.close_connection = True
                return
        self.reply(b"OK:")

    def test(self, query):
        with registry_lock:
            session = sessions_by_id.get(query.get("id", ""))
        if session is None:
            return self.reply(b"ER:not started")
        if session.error:
            return self.reply(b"ER:" + session.error.encode("utf-8"))
        if not session.ready:
            return self.reply(b"ER:not ready")
        session.last_activity = time.monotonic()
        self.reply(b"OK:%d\n%d\n" % (session.port_id, args.notify))

    def action_r(self, session, state, body):
        with session.read_lock:
            while True:
                if session.ended.is_set():
                    return self.reply(b"ER:connection closed")
                if peer_gone(self.connection):
                    self.close_connection = True
                    return
                try:
                    readable, _, _ = select.select([session.sock], [], [], POLL_SECONDS)
                except (OSError, ValueError):
                    return self.reply(b"ER:connection closed")
                if readable:
                    break
            try:
                data = session.sock.recv(MAX_READ_REPLY)
                while data and len(data) < MAX_READ_REPLY:
                    readable, _, _ = select.select([session.sock], [], [], 0)
                    if not readable:
                        break
                    more = session.sock.recv(MAX_READ_REPLY - len(data))
                    if not more:
                        break
                    data += more
            except OSError as e:
                session.close()
                return self.reply(b"ER:" + str(e).encode("utf-8"))
        if not data:
            session.close()
            return self.reply(b"ER:connection closed by the database server")
        if state.chunked:
            with registry_lock:
                state.counts["chunked"] += 1
        self.reply(b"OK:" + data, chunked=state.chunked)

    def action_w(self, session, state, body):
        try:
            session.sock.sendall(body)
        except OSError as e:
            session.close()
            return self.reply(b"ER:" + str(e).encode("utf-8"))
        self.reply(b"OK:")

    def action_s(self, session, state, body):
        try:
            readable, _, _ = select.select([session.sock], [], [], WAIT_SECONDS)
        except (OSError, ValueError):
            readable = True
        self.reply(b"OK:" if readable else b"NO:nothing yet")

    def action_l(self, session, state, body):
        self.reply(b"OK:")

    def action_x(self, session, state, body):
        session.close()
        self.reply(b"OK:")

    def control(self, path, query):
        state = path_state(query.get("path", ""))
        if path == "/_control/counts":
            with registry_lock:
                lines = ["%s %d" % (name, state.counts[name])
                         for name in list(ACTIONS) + ["chunked", "dropped"]]
                lines.append("w-bytes " + ",".join(str(n) for n in state.post_sizes))
                lines.append("live %d" % sum(
                    1 for s in sessions_by_id.values() if s.path == query.get("path")))
            return self.reply(("\n".join(lines) + "\n").encode())
        if path == "/_control/set":
            state.chunked = query.get("chunked") == "1"
            return self.reply(b"done")
        if path == "/_control/fault":
            action = query.get("action", "")
            for kind in ("er", "status", "reply", "after"):
                if kind in query:
                    with registry_lock:
                        state.faults[action].append((kind, query[kind]))
                    return self.reply(b"done")
        return self.reply(b"unknown control request", 400)


class ScriptServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None  # set for HTTPS: the handshake runs on the request's own thread

    def finish_request(self, request, client_address):
        if self.context is not None:
            try:
                request.settimeout(CONNECT_TIMEOUT)
                request = self.context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (OSError, ssl.SSLError) as e:
                log("TLS handshake failed: %s" % e)
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        log("request failed: %s" % (sys.exc_info()[1],))


class ProxyHandler(socketserver.BaseRequestHandler):
    """CONNECT only, with Basic proxy credentials, to loopback targets."""

    def handle(self):
        conn = self.request
        head = b""
        while b"\r\n\r\n" not in head:
            byte = conn.recv(1)
            if not byte or len(head) > 65536:
                return
            head += byte
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split()
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()
        if len(parts) != 3 or parts[0] != "CONNECT":
            return self.answer(405, "Method Not Allowed")
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (args.proxy_user, args.proxy_password)).encode("utf-8")).decode()
        if headers.get("proxy-authorization", "") != expected:
            return self.answer(407, "Proxy Authentication Required",
                               'Proxy-Authenticate: Basic realm="proxy"\r\n')
        host, _, port = parts[1].rpartition(":")
        host = host.strip("[]")
        if not is_loopback(host):
            return self.answer(403, "Forbidden")
        try:
            target = socket.create_connection((host, int(port)), timeout=CONNECT_TIMEOUT)
            target.settimeout(None)
        except (OSError, ValueError):
            return self.answer(502, "Bad Gateway")
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        relay(conn, target)

    def answer(self, status, reason, extra=""):
        self.request.sendall(("HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
                              % (status, reason, extra)).encode("latin-1"))


def relay(a, b):
    try:
        while True:
            readable, _, _ = select.select([a, b], [], [])
            for src in readable:
                dst = b if src is a else a
                data = src.recv(65536)
                if not data:
                    return
                dst.sendall(data)
    except OSError:
        pass
    finally:
        b.close()


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        log("proxy request failed: %s" % (sys.exc_info()[1],))


def reap_idle_sessions():
    while True:
        time.sleep(POLL_SECONDS)
        now = time.monotonic()
        with registry_lock:
            idle = [s for s in sessions_by_port.values()
                    if s.inflight == 0 and now - s.last_activity > args.notify]
        for session in idle:
            log("dropping idle session %d" % session.port_id)
            with registry_lock:
                paths.setdefault(session.path, PathState()).counts["dropped"] += 1
            session.close()


def main():
    global args
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--cert", help="server certificate (PEM); without it no HTTPS")
    parser.add_argument("--key")
    parser.add_argument("--notify", type=int, default=3, help="notification time in seconds")
    parser.add_argument("--script-user", default="tunnel")
    parser.add_argument("--script-password", default="tunnel")
    parser.add_argument("--proxy-user", default="proxy")
    parser.add_argument("--proxy-password", default="proxy")
    parser.add_argument("--log")
    args = parser.parse_args()

    http_server = ScriptServer(("127.0.0.1", 0), ScriptHandler)
    proxy_server = ProxyServer(("127.0.0.1", 0), ProxyHandler)
    servers = [http_server, proxy_server]
    https_port = 0
    if args.cert:
        https_server = ScriptServer(("127.0.0.1", 0), ScriptHandler)
        https_server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        https_server.context.load_cert_chain(args.cert, args.key)
        servers.append(https_server)
        https_port = https_server.server_address[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Thread(target=reap_idle_sessions, daemon=True).start()

    ready = "http=%d\nhttps=%d\nproxy=%d\n" % (
        http_server.server_address[1], https_port, proxy_server.server_address[1])
    with open(args.ready_file + ".tmp", "w", encoding="ascii") as f:
        f.write(ready)
    os.replace(args.ready_file + ".tmp", args.ready_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
