#!/usr/bin/python3
"""Loopback peers for the report delivery tests: SMTP (aiosmtpd with STARTTLS and AUTH LOGIN),
a scripted SMTP peer for the faults a real server will not make, HTTP and HTTPS (multipart
uploads, redirects, 401 Basic), a proxy answering 407 Basic, and DNS servers (dnslib) on
several loopback addresses sharing one port.

Usage: deliveryPeers.py <work folder>. Writes <work>/ports.json when every peer listens; logs
what the peers get as JSON lines in <work>/*.log; reads the scripted peers' behaviour from
<work>/smtp-script.json and <work>/dns-script.json at every connection or query; ends when
<work>/stop exists or after ten minutes, and removes <work> then.
"""
import asyncio
import base64
import email
import email.policy
import json
import os
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WORK = sys.argv[1]
LOCK = threading.Lock()
USER, PASSWORD = "reporter", "s3cret pass"


def flatten(value, prefix, out):
    if isinstance(value, dict):
        for k, v in value.items():
            flatten(v, prefix + "." + str(k) if prefix else str(k), out)
    elif isinstance(value, (list, tuple)):
        out[prefix + ".count"] = str(len(value))
        for i, v in enumerate(value):
            flatten(v, "%s.%d" % (prefix, i), out)
    elif value is None:
        out[prefix] = ""
    else:
        out[prefix] = value if isinstance(value, str) else json.dumps(value)
    return out


def log(name, record):
    """One flat JSON object of strings per line: nested values get dotted keys."""
    with LOCK, open(os.path.join(WORK, name + ".log"), "a", encoding="utf-8") as f:
        f.write(json.dumps(flatten(record, "", {})) + "\n")


def mail_facts(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    facts = {"to": str(msg.get("To", "")), "from": str(msg.get("From", "")),
             "reply_to": str(msg.get("Reply-To", "")), "subject": str(msg.get("Subject", "")),
             "date": str(msg.get("Date", "")), "message_id": str(msg.get("Message-ID", "")),
             "boundary": msg.get_boundary() or "", "defects": [str(d) for d in msg.defects],
             "longest_line": max(len(l) for l in raw.split(b"\r\n")),
             "bare_lf": b"\n" in raw.replace(b"\r\n", b""), "parts": []}
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        facts["parts"].append({"type": part.get_content_type(), "charset": part.get_content_charset() or "",
                               "cte": part.get("Content-Transfer-Encoding", ""),
                               "filename": part.get_filename() or "",
                               "text": payload.decode(part.get_content_charset() or "latin-1", "replace")
                               if part.get_content_maintype() == "text" and not part.get_filename() else "",
                               "content": base64.b64encode(payload).decode(),
                               "defects": [str(d) for d in part.defects]})
    return facts


def read_json(name, default):
    try:
        with open(os.path.join(WORK, name), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def free_port(host="127.0.0.1", kind=socket.SOCK_STREAM):
    s = socket.socket(socket.AF_INET, kind)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def started_controller(make):
    """An aiosmtpd controller binds the port it is given: another process of a busy machine
    can take a free port before it does, so a taken port is tried again with another one."""
    for _ in range(20):
        port = free_port()
        c = make(port)
        try:
            c.start()
            return c, port
        except OSError:
            try:
                c.stop()
            except Exception:
                pass
    raise RuntimeError("no SMTP port could be bound")


# ---- certificates: a test CA, a server certificate for localhost, one for another name, an
# expired one, and one from a CA nobody trusts ----

def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=WORK, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certs():
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-subj", "/CN=Delivery Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "rogue.key", "-out", "rogue.pem", "-days",
            "30", "-subj", "/CN=Rogue CA", "-addext", "basicConstraints=critical,CA:TRUE")
    openssl("genrsa", "-out", "server.key", "2048")
    openssl("req", "-new", "-key", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    for name, cn, ca, days in (("good", "localhost", "ca", "30"), ("wrongname", "mail.other.test", "ca", "30"),
                               ("unknown", "localhost", "rogue", "30")):
        with open(os.path.join(WORK, name + ".ext"), "w") as f:
            f.write("subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % cn)
        openssl("x509", "-req", "-in", "server.csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                "-out", name + ".pem", "-days", days, "-extfile", name + ".ext")
    # Expired: valid for two days ending yesterday, signed by the trusted CA.
    with open(os.path.join(WORK, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
                "default_md=sha256\npolicy=p\ncopy_extensions=none\n[p]\ncommonName=supplied\n"
                "[ext]\nsubjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    open(os.path.join(WORK, "index.txt"), "w").close()
    with open(os.path.join(WORK, "serial"), "w") as f:
        f.write("1000\n")
    start = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() - 3 * 86400))
    end = time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() - 86400))
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", "server.csr",
            "-out", "expired.pem", "-startdate", start, "-enddate", end, "-extensions", "ext", "-notext")


def server_context(name):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(os.path.join(WORK, name + ".pem"), os.path.join(WORK, "server.key"))
    return ctx


# ---- SMTP with aiosmtpd ----

def start_aiosmtpd(ports):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, LoginPassword

    class Handler:
        def __init__(self, name):
            self.name = name

        async def handle_DATA(self, server, session, envelope):
            raw = envelope.original_content or envelope.content
            log("smtp", {"peer": self.name, "mail_from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
                         "tls": session.ssl is not None, "auth": bool(session.authenticated),
                         "mail": mail_facts(raw)})
            return "250 OK queued"

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword) and
              auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode("utf-8"))
        log("smtp-auth", {"mechanism": mechanism, "ok": ok, "tls": session.ssl is not None})
        return AuthResult(success=ok, handled=False)

    controllers = []
    # The controller's own start-up wait is a second: a loaded machine gets far longer.
    for name in ("good", "wrongname", "expired", "unknown"):
        c, port = started_controller(lambda port: Controller(
            Handler(name), hostname="127.0.0.1", port=port, tls_context=server_context(name),
            require_starttls=False, auth_require_tls=True, authenticator=authenticator,
            auth_exclude_mechanism=["PLAIN"], server_hostname="peer.test", ready_timeout=60))
        controllers.append(c)
        ports["smtp_" + name] = port
    # Implicit TLS on its own port.
    c, port = started_controller(lambda port: Controller(
        Handler("ssl"), hostname="127.0.0.1", port=port, ssl_context=server_context("good"),
        auth_require_tls=True, authenticator=authenticator, auth_exclude_mechanism=["PLAIN"],
        server_hostname="peer.test", ready_timeout=60))
    controllers.append(c)
    ports["smtp_ssl"] = port
    return controllers


# ---- scripted SMTP peer ----

class ScriptedSmtp(socketserver.BaseRequestHandler):
    """Steps from smtp-script.json: ["send", text], ["expect"] (reads one line and logs it),
    ["data"] (reads up to the end of the message and logs it), ["close"], ["sleep", s],
    ["trickle", text, interval, seconds] (one byte at a time), ["starttls"] (TLS from here on)."""

    def handle(self):
        steps = read_json("smtp-script.json", [])
        sock = self.request
        sock.settimeout(20)
        buf = b""
        got = []

        def read_until(marker):
            nonlocal buf
            while marker not in buf:
                chunk = sock.recv(65536)
                if not chunk:
                    raise ConnectionError
                buf += chunk
            i = buf.index(marker) + len(marker)
            line, buf = buf[:i], buf[i:]
            return line

        try:
            for step in steps:
                kind = step[0]
                if kind == "send":
                    sock.sendall(step[1].encode("latin-1"))
                elif kind == "expect":
                    got.append(read_until(b"\r\n").decode("latin-1"))
                elif kind == "data":
                    got.append(read_until(b"\r\n.\r\n").decode("latin-1"))
                elif kind == "starttls":
                    sock = server_context("good").wrap_socket(sock, server_side=True)
                    sock.settimeout(20)
                    buf = b""
                elif kind == "close":
                    break
                elif kind == "sleep":
                    time.sleep(step[1])
                elif kind == "trickle":
                    end = time.time() + step[3]
                    text = step[1].encode("latin-1")
                    i = 0
                    while time.time() < end:
                        sock.sendall(text[i % len(text):i % len(text) + 1])
                        i += 1
                        time.sleep(step[2])
        except (OSError, ConnectionError):
            pass
        finally:
            log("scripted", {"got": got})
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class ThreadingTcp(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


# ---- HTTP ----

def check_file(name, payload):
    """Archives read back by zipfile, pictures by PIL."""
    import io
    name = (name or "").lower()
    try:
        if name.endswith(".zip"):
            import zipfile
            z = zipfile.ZipFile(io.BytesIO(payload))
            bad = z.testzip()
            return "zip:" + ",".join(z.namelist()) + ("" if bad is None else " bad:" + bad)
        if name.endswith(".png"):
            from PIL import Image
            img = Image.open(io.BytesIO(payload))
            img.load()
            return "png:%dx%d" % img.size
    except Exception as e:
        return "error:" + type(e).__name__
    return ""


class HttpPeer(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    scheme = "http"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def record(self, data):
        rec = {"scheme": self.scheme, "method": self.command, "path": self.path,
               "headers": {k: v for k, v in self.headers.items()}, "length": len(data)}
        ctype = self.headers.get("Content-Type", "")
        if ctype.startswith("multipart/form-data"):
            msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + data,
                                           policy=email.policy.HTTP)
            parts = []
            for part in msg.iter_parts():
                payload = part.get_payload(decode=True)
                parts.append({"name": part.get_param("name", header="content-disposition"),
                              "filename": part.get_filename(), "check": check_file(part.get_filename(), payload),
                              "charset": part.get_content_charset(),
                              "cte": part.get("Content-Transfer-Encoding"),
                              "content": base64.b64encode(payload or b"").decode()})
            rec["parts"] = parts
            rec["defects"] = [str(d) for d in msg.defects]
        else:
            rec["body"] = base64.b64encode(data).decode()
        log("http", rec)

    def do_GET(self):
        self.handle_any(b"")

    def do_POST(self):
        self.handle_any(self.body())

    def handle_any(self, data):
        self.record(data)
        path = self.path.split("?")[0]
        if path.startswith("/fogbugz/"):
            self.answer(200, fogbugz(self, path, data).encode("utf-8"), [("Content-Type", "text/xml")])
        elif path.startswith("/mantis/api/soap/mantisconnect.php/"):
            self.answer(200, mantis(path.rsplit("/", 1)[1], data).encode("utf-8"), [("Content-Type", "text/xml")])
        elif path.startswith("/bugzilla/xmlrpc.cgi"):
            self.answer(200, BUGZILLA._marshaled_dispatch(data), [("Content-Type", "text/xml")])
        elif path.startswith("/redirect/"):
            code = int(path.split("/")[2])
            target = self.headers.get("X-Location") or read_json("http-location.json", "")
            self.answer(code, b"moved", [("Location", target)])
        elif path.startswith("/auth"):
            want = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            if self.headers.get("Authorization") == want:
                self.answer(200, b"welcome")
            else:
                self.answer(401, b"who are you", [("WWW-Authenticate", 'Basic realm="reports"')])
        elif path.startswith("/status/"):
            self.answer(int(path.split("/")[2]), b"status")
        elif path.startswith("/hold/"):
            # Takes the whole upload, then answers once the test has written the named file into
            # the work folder (at most after two minutes): the test decides when the answer comes,
            # and with "fail" in the file that the upload was not stored.
            release = os.path.join(WORK, os.path.basename(path.split("/")[2]))
            deadline = time.time() + 120
            while not os.path.exists(release) and time.time() < deadline:
                time.sleep(0.05)
            try:
                with open(release, "rb") as f:
                    fail = f.read().strip() == b"fail"
            except OSError:
                fail = False
            if fail:
                self.answer(500, b"not stored")
            else:
                self.answer(200, b"OK stored when released")
        elif path.startswith("/slow/"):
            # Takes the whole upload at once, then answers late (a server busy with its storage).
            time.sleep(min(float(path.split("/")[2]), 120))
            self.answer(200, b"OK stored late")
        else:
            self.answer(200, b"OK stored")


# ---- bug trackers, answering as tracker.json says ({"minversion": 1, ...}) ----

def fogbugz(handler, path, data):
    """The FogBugz API: api.xml, then api.asp?cmd=... (GET, a form POST, or the multipart new case)."""
    conf = read_json("tracker.json", {})
    if path.endswith("/api.xml"):
        return ("<?xml version=\"1.0\"?><response><version>8.8.1</version><minversion>%s</minversion>"
                "<url>api.asp?</url></response>" % conf.get("minversion", 1))
    from urllib.parse import parse_qs, urlsplit
    params = {k: v[0] for k, v in parse_qs(urlsplit(handler.path).query).items()}
    ctype = handler.headers.get("Content-Type", "")
    if ctype.startswith("application/x-www-form-urlencoded"):
        params.update({k: v[0] for k, v in parse_qs(data.decode("utf-8")).items()})
    elif ctype.startswith("multipart/form-data"):
        msg = email.message_from_bytes(b"Content-Type: " + ctype.encode() + b"\r\n\r\n" + data,
                                       policy=email.policy.HTTP)
        files = {}
        for part in msg.iter_parts():
            name = part.get_param("name", header="content-disposition")
            payload = part.get_payload(decode=True) or b""
            if part.get_filename():
                files[name] = {"filename": part.get_filename(), "content": base64.b64encode(payload).decode()}
            else:
                params[name] = payload.decode(part.get_content_charset() or "latin-1")
        params["files"] = files
    cmd = params.get("cmd", "")
    log("tracker", {"tracker": "fogbugz", "method": handler.command, "cmd": cmd, "params": params})
    if cmd == "logon":
        if handler.command != "POST" or params.get("password") != PASSWORD or params.get("email") != USER:
            return "<response><error code=\"1\">Incorrect password or username</error></response>"
        return "<response><token>tok42</token></response>"
    if cmd != "logon" and params.get("token") != "tok42":
        return "<response><error code=\"3\">Not logged on</error></response>"
    lists = {
        "listProjects": "<projects><project><sProject><![CDATA[Theatrix]]></sProject></project>"
                        "<project><sProject>Tools &amp;lt;beta&amp;gt;</sProject></project></projects>",
        "listAreas": "<areas><area><sArea>Crashes</sArea><sProject>Theatrix</sProject></area>"
                     "<area><sArea>not spam</sArea><sProject>Theatrix</sProject></area>"
                     "<area><sArea>Crashes</sArea><sProject>Other</sProject></area></areas>",
        "listCategories": "<categories><category><sCategory>Feature</sCategory></category>"
                          "<category><sCategory>Bug</sCategory></category></categories>",
        "listPriorities": "<priorities><priority><sPriority>Must Fix</sPriority></priority></priorities>",
        "listPeople": "<people><person><sFullName>Ann Dev</sFullName></person></people>",
        "logoff": "<ok/>",
    }
    if cmd in lists:
        return "<response>%s</response>" % lists[cmd]
    if cmd == "new":
        return "<response><case ixBug=\"42\" operations=\"edit\"></case></response>"
    return "<response><error code=\"0\">unknown command</error></response>"


def mantis(method, data):
    """MantisConnect: the request read by ElementTree (so it must be well-formed), answered with
    <return> values."""
    import xml.etree.ElementTree as ET
    env = '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body>%s</SOAP-ENV:Body></SOAP-ENV:Envelope>'
    fault = lambda text: env % ("<SOAP-ENV:Fault><faultcode>Client</faultcode><faultstring>%s</faultstring></SOAP-ENV:Fault>" % text)
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        log("tracker", {"tracker": "mantis", "cmd": method, "malformed": str(e)})
        return fault("malformed request")
    local = lambda tag: tag.rsplit("}", 1)[-1]
    body = [c for c in root if local(c.tag) == "Body"][0]
    children = list(body)
    call = children[0]
    params = {local(c.tag): (c.text or "") for c in call}
    refs = {}
    for ref in children[1:]:
        refs[local(ref.tag)] = {local(c.tag): (c.text or c.get("href", "")) for c in ref}
    rec = {k: v for k, v in params.items() if k not in ("password", "content")}
    if "content" in params:
        rec["content"] = params["content"]
    log("tracker", {"tracker": "mantis", "cmd": local(call.tag), "params": rec, "refs": refs})
    if method != "mc_version" and (params.get("username") != USER or params.get("password") != PASSWORD):
        return fault("Access denied")
    items = lambda pairs: "".join("<item><id>%s</id><name>%s</name></item>" % p for p in pairs)
    answers = {
        "mc_version": "1.2.19",
        "mc_projects_get_user_accessible":
            "<item><id>1</id><name>Theatrix</name><subprojects><item><id>3</id><name>Tray</name>"
            "<subprojects/></item></subprojects></item><item><id>2</id><name>Patternix</name><subprojects/></item>",
        "mc_enum_access_levels": items([(10, "viewer"), (55, "developer")]),
        "mc_enum_priorities": items([(30, "normal"), (40, "high")]),
        "mc_enum_severities": items([(50, "minor"), (70, "crash")]) if not read_json("tracker.json", {}).get("no_enums") else "",
        "mc_issue_add": "88",
        "mc_issue_attachment_add": "9",
    }
    conf = read_json("tracker.json", {})
    if conf.get("no_enums") and method in ("mc_enum_priorities", "mc_enum_severities"):
        answers[method] = "<item><id>1</id><name>other</name></item>"
    pid = params.get("project_id")
    if method == "mc_project_get_categories":
        answers[method] = "<item>General</item><item>Crashes</item>" if pid == "1" else "<item>Misc</item>"
    elif method == "mc_project_get_versions":
        answers[method] = items([(5, "2.1")]) if pid == "1" else items([(6, "0.9")])
    elif method == "mc_project_get_users":
        answers[method] = items([(7, "ann")]) if pid == "1" and params.get("access") == "55" else items([(8, "bob")])
    value = answers.get(method)
    if value is None:
        return fault("unknown method")
    return env % ("<ns1:%sResponse xmlns:ns1=\"ns1\"><return>%s</return></ns1:%sResponse>" % (method, value, method))


def make_bugzilla():
    from xmlrpc.server import SimpleXMLRPCDispatcher
    from xmlrpc.client import Fault
    d = SimpleXMLRPCDispatcher(allow_none=True, encoding="utf-8")

    def login(p, needed=True):
        if "Bugzilla_login" not in p and not needed:
            return
        if p.get("Bugzilla_login") != USER or p.get("Bugzilla_password") != PASSWORD:
            raise Fault(300, "The username or password you entered is not valid.")

    def version(p):
        login(p, needed=False)
        return {"version": "5.0.4"}

    def enterable(p):
        login(p)
        return {"ids": [1, 2]}

    def products(p):
        login(p)
        assert p.get("ids") == [1, 2]
        return {"products": [
            {"id": 1, "name": "Theatrix", "components": [{"name": "Crash"}, {"name": "UI"}],
             "versions": [{"name": "1.0"}, {"name": "2.0"}]},
            {"id": 2, "name": "Patternix", "components": [{"name": "Patterns"}], "versions": [{"name": "0.9"}]}]}

    def fields(p):
        login(p)
        return {"fields": [
            {"name": "priority", "values": [{"name": "High"}, {"name": "P2"}]},
            {"name": "bug_severity", "values": [{"name": "critical"}, {"name": "major"}]},
            {"name": "op_sys", "values": [{"name": "Windows 10"}, {"name": "other"}]},
            {"name": "rep_platform", "values": [{"name": "PC"}, {"name": "Macintosh"}]}]}

    def create(p):
        login(p)
        rec = {k: v for k, v in p.items() if not k.startswith("Bugzilla_")}
        log("tracker", {"tracker": "bugzilla", "cmd": "Bug.create", "params": rec})
        return {"id": 77}

    def attach(p):
        login(p)
        rec = {k: v for k, v in p.items() if not k.startswith("Bugzilla_") and k != "data"}
        rec["data"] = base64.b64encode(p["data"].data).decode()
        log("tracker", {"tracker": "bugzilla", "cmd": "Bug.add_attachment", "params": rec})
        if read_json("tracker.json", {}).get("attach_fault"):
            raise Fault(600, "Attachment too big & <ugly>")
        return {"ids": [5]}

    for name, f in (("Bugzilla.version", version), ("Product.get_enterable_products", enterable),
                    ("Product.get", products), ("Bug.fields", fields), ("Bug.create", create),
                    ("Bug.add_attachment", attach)):
        d.register_function(f, name)
    return d


BUGZILLA = None


class HttpsPeer(HttpPeer):
    scheme = "https"


class ProxyPeer(HttpPeer):
    scheme = "proxy"

    def handle_any(self, data):
        self.record(data)
        want = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        if self.headers.get("Proxy-Authorization") != want:
            self.answer(407, b"proxy login", [("Proxy-Authenticate", 'Basic realm="proxy"')])
        else:
            self.answer(200, b"OK via proxy")


def serve_http(handler, ctx=None):
    srv = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if ctx:
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv.server_address[1]


# ---- DNS ----

def start_dns(ports):
    """One UDP server per loopback address 127.0.0.2..7, all on one port. dns-script.json maps
    a server address to its behaviour for a (name, type): {"127.0.0.2": {"example.test/MX":
    {"mx": [[10, "mx.example.test"]]}}}. Entries: "mx", "ns" (referral names in the authority
    section), "answer_ns", "rcode", "raw" (hex bytes sent as they are, "ID" replaced by the
    query's id), "wrong_id", "tc", "drop", "from" (answer from another address), "cname"."""
    from dnslib import DNSRecord, RR, QTYPE, MX, NS, CNAME, A

    addrs = ["127.0.0.%d" % i for i in range(2, 8)]
    # The first address takes a port and keeps it; the others bind the same one, and when
    # another process holds it on one of them, all start again on a new port.
    socks = {}
    for _ in range(20):
        for s in socks.values():
            s.close()
        socks = {}
        try:
            for a in addrs:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks[a] = s
                s.bind((a, socks[addrs[0]].getsockname()[1] if a != addrs[0] else 0))
            break
        except OSError:
            continue
    else:
        raise RuntimeError("no DNS port could be bound on every address")
    port = socks[addrs[0]].getsockname()[1]

    def serve(addr, sock):
        while True:
            data, peer = sock.recvfrom(4096)
            try:
                q = DNSRecord.parse(data)
            except Exception:
                continue
            qname = str(q.q.qname).rstrip(".").lower()
            qtype = QTYPE[q.q.qtype]
            log("dns", {"server": addr, "name": qname, "type": qtype, "id": q.header.id, "rd": q.header.rd})
            script = read_json("dns-script.json", {}).get(addr, {})
            entry = script.get("%s/%s" % (qname, qtype)) or script.get("*")
            if entry is None or entry.get("drop"):
                continue
            out = sock
            if entry.get("from"):
                out = socks[entry["from"]]
            if "raw" in entry:
                raw = entry["raw"].replace("ID", "%04x" % q.header.id)
                out.sendto(bytes.fromhex(raw), peer)
                continue
            r = q.reply()
            for pref, host in entry.get("mx", []):
                r.add_answer(RR(q.q.qname, QTYPE.MX, rdata=MX(host, pref), ttl=60))
            for host in entry.get("answer_ns", []):
                r.add_answer(RR(q.q.qname, QTYPE.NS, rdata=NS(host), ttl=60))
            for host in entry.get("cname", []):
                r.add_answer(RR(q.q.qname, QTYPE.CNAME, rdata=CNAME(host), ttl=60))
            for host in entry.get("a", []):
                r.add_answer(RR(q.q.qname, QTYPE.A, rdata=A(host), ttl=60))
            for zone, host in entry.get("ns", []):
                r.add_auth(RR(zone, QTYPE.NS, rdata=NS(host), ttl=60))
            if "rcode" in entry:
                r.header.rcode = entry["rcode"]
            if entry.get("tc"):
                r.header.tc = 1
            if entry.get("wrong_id"):
                r.header.id = (q.header.id + 1) & 0xFFFF
            if entry.get("delay"):
                time.sleep(entry["delay"])
            out.sendto(r.pack(), peer)

    for a, s in socks.items():
        threading.Thread(target=serve, args=(a, s), daemon=True).start()
    ports["dns"] = port


def main():
    global BUGZILLA
    os.makedirs(WORK, exist_ok=True)
    BUGZILLA = make_bugzilla()
    make_certs()
    ports = {}
    controllers = start_aiosmtpd(ports)
    scripted = ThreadingTcp(("127.0.0.1", 0), ScriptedSmtp)
    threading.Thread(target=scripted.serve_forever, daemon=True).start()
    ports["smtp_scripted"] = scripted.server_address[1]
    ports["http"] = serve_http(HttpPeer)
    ports["https"] = serve_http(HttpsPeer, server_context("good"))
    ports["https_wrongname"] = serve_http(HttpsPeer, server_context("wrongname"))
    ports["https_unknown"] = serve_http(HttpsPeer, server_context("unknown"))
    ports["proxy"] = serve_http(ProxyPeer)
    start_dns(ports)
    # A TCP port that refuses every connection: bound and never listened on, so that no other
    # socket of the machine can take it while the tests count on nothing listening there.
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    ports["closed"] = closed.getsockname()[1]
    ports["user"], ports["password"] = USER, PASSWORD
    tmp = os.path.join(WORK, "ports.json.tmp")
    with open(tmp, "w") as f:
        json.dump({k: str(v) for k, v in ports.items()}, f)
    os.replace(tmp, os.path.join(WORK, "ports.json"))
    end = time.time() + 600
    while time.time() < end and not os.path.exists(os.path.join(WORK, "stop")):
        time.sleep(0.2)
    for c in controllers:
        try:
            c.stop()
        except Exception:
            pass
    # The folder is this run's alone: nothing of it is read once the tests asked the peers to stop.
    shutil.rmtree(WORK, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
