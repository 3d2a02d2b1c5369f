#!/usr/bin/python3
"""The same bytes as deliveryBench, sent with Python's smtplib (STARTTLS, login) and
http.client (HTTPS multipart) to the same peers. Usage: pythonBench.py <work folder>."""
import os
import random
import smtplib
import ssl
import subprocess
import sys
import time
import json
import http.client
from email.message import EmailMessage

work = sys.argv[1]
peers = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "deliveryPeers.py"), work])
try:
    for _ in range(200):
        if os.path.exists(os.path.join(work, "ports.json")):
            break
        time.sleep(0.1)
    ports = json.load(open(os.path.join(work, "ports.json")))
    rnd = random.Random(7)
    report = b""
    while len(report) < (1 << 20):
        report += b"thread %d: frame $%d\r\n" % (rnd.randrange(40), rnd.getrandbits(32))
    picture = rnd.randbytes(2 << 20)
    ctx = ssl.create_default_context(cafile=os.path.join(work, "ca.pem"))

    def best(rounds, f):
        times = []
        for _ in range(rounds):
            t0 = time.perf_counter()
            f()
            times.append(time.perf_counter() - t0)
        return min(times)

    def smtp():
        msg = EmailMessage()
        msg["From"], msg["To"], msg["Subject"] = "crash@maker.test", "dev@maker.test", "bench"
        msg.set_content("body")
        msg.add_attachment(report, maintype="text", subtype="plain", filename="bugreport.txt")
        msg.add_attachment(picture, maintype="image", subtype="png", filename="screen.png")
        with smtplib.SMTP("localhost", int(ports["smtp_good"])) as s:
            s.starttls(context=ctx)
            s.login(ports["user"], ports["password"])
            s.send_message(msg)

    def https():
        boundary = "zetmapresource_multipart_boundary"
        body = b""
        for field, name, data in (("BugReport", "bugreport.txt", report), ("ScreenShot", "screen.png", picture)):
            body += (("\r\n--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                      "Content-Type: application/octet-stream\r\n\r\n") % (boundary, field, name)).encode() + data
        body += ("\r\n--%s--\r\n" % boundary).encode()
        c = http.client.HTTPSConnection("localhost", int(ports["https"]), context=ctx)
        c.request("POST", "/upload", body, {"Content-Type": "multipart/form-data; boundary=" + boundary})
        c.getresponse().read()
        c.close()

    print("%-48s %9.1f ms" % ("Python smtplib, STARTTLS and login, 1 MB + 2 MB", best(3, smtp) * 1e3))
    print("%-48s %9.1f ms" % ("Python http.client HTTPS upload, 1 MB + 2 MB", best(3, https) * 1e3))
finally:
    open(os.path.join(work, "stop"), "w").close()
    peers.wait(timeout=30)
