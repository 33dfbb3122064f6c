"""Attacks on a local service, each against a freshly started process:
slow unfinished upload bodies, big sign-in bodies, and deeply nested JSON.
Usage: python3 attacks.py SERVICE_BINARY OUTPUT.md
Plain HTTP on loopback, default settings apart from the paths."""
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

binary, out_path = sys.argv[1], sys.argv[2]
SLOW_CONNECTIONS = 64
SLOW_SECONDS = float(os.environ.get("ATTACK_SLOW_SECONDS", "30"))
PROBE_TIMEOUT = 15.0
BIG_BODY = 24 * 1000 * 1000
DEPTH = 100_000


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Service:
    def __init__(self, work, settings=None):
        self.port = free_port()
        env = dict(os.environ, TESSARY_LISTEN_PORT=str(self.port), TESSARY_DATABASE=f"sqlite:{work}/t.db",
                   TESSARY_SECRET_FILE=f"{work}/secret.key", TESSARY_OUTBOX_DIR=f"{work}/outbox",
                   TESSARY_WEB_DIR=work, TESSARY_RELEASES_DIR=f"{work}/releases", **(settings or {}))
        self.log = open(f"{work}/service-{self.port}.log", "wb")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(200):
            try:
                request(self.port, "GET", "/api/auth/me", timeout=1)
                return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("the service did not start")

    def peak_mib(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def ended(self):
        """None while running, else how the process ended."""
        code = self.proc.poll()
        if code is None:
            return None
        return f"killed by signal {-code}" if code < 0 else f"exited with status {code}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def request(port, method, path, body=b"", cookie="", timeout=PROBE_TIMEOUT):
    """One request on a new connection: (status, headers text, body), or raises OSError."""
    head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\n"
    if cookie:
        head += f"Cookie: tessary_session={cookie}\r\n"
    head += f"Content-Length: {len(body)}\r\n\r\n"
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        def send():
            try:
                s.sendall(head.encode() + body)
            except OSError:
                pass  # the service may answer and close before the body is sent

        # Read while sending, so that an early answer (413) is seen before the connection is reset.
        sender = threading.Thread(target=send)
        sender.start()
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        except OSError:
            if not data:
                raise
        finally:
            try:
                s.shutdown(socket.SHUT_RDWR)  # ends a send the service no longer reads
            except OSError:
                pass
            sender.join()
    if not data:
        raise ConnectionResetError("closed without an answer")
    header, _, rest = data.partition(b"\r\n\r\n")
    return int(header.split()[1]), header.decode("latin-1"), rest


def register(port, email):
    body = json.dumps({"firstName": "Bench", "email": email, "password": "correct horse"}).encode()
    status, header, _ = request(port, "POST", "/api/auth/register", body)
    for line in header.split("\r\n"):
        if line.lower().startswith("set-cookie: tessary_session="):
            return line.split("=", 1)[1].split(";", 1)[0]
    raise SystemExit(f"register answered {status}")


def probe(port, cookie):
    """Latency of GET /api/auth/me in ms, or None when it gave no answer within PROBE_TIMEOUT."""
    start = time.monotonic()
    try:
        status, _, _ = request(port, "GET", "/api/auth/me", cookie=cookie)
    except OSError:
        return None
    return (time.monotonic() - start) * 1000 if status == 200 else None


def ms(values):
    return f"{statistics.median(values):.1f} / {max(values):.1f}" if values else "–"


def slow_bodies(service, cookie):
    """64 signed-in uploads announce 20 MB and send one byte a second; GET /api/auth/me is timed meanwhile."""
    idle = [probe(service.port, cookie) for _ in range(20)]
    socks, closed_at = [], {}
    head = (f"POST /api/sync/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Cookie: tessary_session={cookie}\r\nContent-Length: 20000000\r\n\r\n{{").encode()
    start = time.monotonic()
    for _ in range(SLOW_CONNECTIONS):
        s = socket.create_connection(("127.0.0.1", service.port))
        s.sendall(head)
        socks.append(s)
    stop = threading.Event()

    def trickle():
        while not stop.wait(1.0):
            for i, s in enumerate(socks):
                if i in closed_at:
                    continue
                try:
                    s.sendall(b" ")
                except OSError:
                    closed_at[i] = time.monotonic() - start

    sender = threading.Thread(target=trickle)
    sender.start()
    time.sleep(1.0)  # let the connections take their places
    results, threads = [], []

    def timed():
        results.append(probe(service.port, cookie))

    # One probe every 0.5 s on its own connection, each waiting up to PROBE_TIMEOUT.
    while time.monotonic() - start < SLOW_SECONDS:
        t = threading.Thread(target=timed)
        t.start()
        threads.append(t)
        time.sleep(0.5)
    for t in threads:
        t.join()
    stop.set()
    sender.join()
    for s in socks:
        s.close()
    answered = [r for r in results if r is not None]
    return {
        "idle": ms([r for r in idle if r is not None]),
        "attack": ms(answered),
        "answered": f"{len(answered)} of {len(results)}",
        "dropped": f"{len(closed_at)} of {SLOW_CONNECTIONS}"
                   + (f" (first after {min(closed_at.values()):.0f} s)" if closed_at else ""),
        "seconds": f"{time.monotonic() - start:.0f}",
    }


def big_bodies(service):
    """Four parallel sign-in requests of 24 MB each: a JSON object padded with a long list of empty
    objects, the padding that costs a parser the most memory per byte."""
    head = b'{"email":"nobody@example.org","password":"wrong password","padding":['
    count = (BIG_BODY - len(head) - 4) // 3
    body = head + b"{}," * count + b"{}]}"
    statuses = [None] * 4

    def send(i):
        try:
            statuses[i] = str(request(service.port, "POST", "/api/auth/login", body, timeout=120)[0])
        except OSError as e:
            statuses[i] = f"no answer ({type(e).__name__})"

    start = time.monotonic()
    threads = [threading.Thread(target=send, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return {"statuses": ", ".join(statuses), "seconds": f"{time.monotonic() - start:.1f}",
            "size": f"{len(body) / 1e6:.1f} MB"}


def deep_json(service, cookie, shape):
    nest = b"[" * DEPTH + b"]" * DEPTH
    body = nest if shape == "top" else b'{"observations":' + nest + b',"cycles":[]}'
    try:
        status = str(request(service.port, "POST", "/api/sync/upload", body, cookie=cookie, timeout=60)[0])
    except OSError as e:
        status = f"no answer ({type(e).__name__})"
    time.sleep(1.0)
    ended = service.ended()
    after = probe(service.port, cookie) if ended is None else None
    return {"size": f"{len(body) / 1024:.0f} KiB", "status": status,
            "survived": "yes" if ended is None else f"no, {ended}",
            "after": "answered" if after is not None else "no answer"}


def forgot_timing(service):
    """Forgot-password for an address with an account and for one without, interleaved."""
    register(service.port, "known@example.org")
    times = {"known@example.org": [], "nobody@example.org": []}
    for i in range(200):
        for email in times:
            body = json.dumps({"email": email}).encode()
            start = time.perf_counter()
            status = request(service.port, "POST", "/api/auth/forgot-password", body)[0]
            times[email].append((time.perf_counter() - start) * 1000)
            if status != 200:
                raise SystemExit(f"forgot-password answered {status}")
    return {email: f"{statistics.median(v):.2f} / {statistics.quantiles(v, n=10)[-1]:.2f}" for email, v in times.items()}


def main():
    lines = [f"# Attacks on the service, {time.strftime('%Y-%m-%d', time.gmtime())}, {os.cpu_count()} cores",
             "",
             "Each attack runs against a freshly started process with the default settings, plain HTTP on loopback.",
             "Peak memory is the process's VmHWM (including start-up and any sign-in's Argon2id hash).", ""]
    with tempfile.TemporaryDirectory(prefix="tessary-attacks-") as work:
        service = Service(work)
        try:
            cookie = register(service.port, "slow@example.org")
            before = service.peak_mib()
            r = slow_bodies(service, cookie)
            peak = service.peak_mib()
            ended = service.ended()
        finally:
            service.stop()
        lines += ["## Slow bodies",
                  "",
                  f"{SLOW_CONNECTIONS} signed-in connections send the headers of a POST /api/sync/upload announcing "
                  "20 MB, then one byte a second each; meanwhile a GET /api/auth/me on a new connection every 0.5 s, "
                  f"each waiting up to {PROBE_TIMEOUT:.0f} s.",
                  "",
                  "| Figure | Value |", "|---|---|",
                  f"| /api/auth/me idle, median / max ms | {r['idle']} |",
                  f"| /api/auth/me under attack, median / max ms (answered only) | {r['attack']} |",
                  f"| answered within {PROBE_TIMEOUT:.0f} s | {r['answered']} |",
                  f"| slow connections closed by the service | {r['dropped']} |",
                  f"| attack length | {r['seconds']} s |",
                  f"| peak memory before / after | {before:.0f} / {peak:.0f} MiB |",
                  f"| process | {'running' if ended is None else ended} |", ""]

        service = Service(work)
        try:
            before = service.peak_mib()
            r = big_bodies(service)
            peak = service.peak_mib()
            ended = service.ended()
        finally:
            service.stop()
        lines += ["## Big sign-in bodies",
                  "",
                  f"Four parallel POST /api/auth/login of {r['size']} each (a JSON object with a long list of empty objects).",
                  "",
                  "| Figure | Value |", "|---|---|",
                  f"| answers | {r['statuses']} |",
                  f"| time for all four | {r['seconds']} s |",
                  f"| peak memory before / after | {before:.0f} / {peak:.0f} MiB |",
                  f"| process | {'running' if ended is None else ended} |", ""]

        lines += ["## Deeply nested JSON",
                  "",
                  f"A signed-in upload nesting lists {DEPTH:,} levels deep; a fresh process for each shape.",
                  "",
                  "| Shape | Size | Answer | Process survived | /api/auth/me afterwards |", "|---|---|---|---|---|"]
        for shape, label in (("top", "the body is the nested list"),
                             ("observations", "the nested list as `observations` of a plain upload")):
            service = Service(work)
            try:
                cookie = register(service.port, f"deep-{shape}@example.org")
                r = deep_json(service, cookie, shape)
            finally:
                service.stop()
            lines.append(f"| {label} | {r['size']} | {r['status']} | {r['survived']} | {r['after']} |")

        service = Service(work, {"TESSARY_RESET_LIMIT_PER_ADDRESS": "100000", "TESSARY_RESET_LIMIT_PER_ACCOUNT": "100000"})
        try:
            r = forgot_timing(service)
        finally:
            service.stop()
        lines += ["", "## Forgot-password timing",
                  "",
                  "200 requests each, interleaved, for an address with an account and one without (reset limits raised).",
                  "",
                  "| Address | median / p90 ms |", "|---|---|"]
        lines += [f"| {'has an account' if email.startswith('known') else 'has none'} | {v} |" for email, v in r.items()]
    text = "\n".join(lines) + "\n"
    with open(out_path, "w") as f:
        f.write(text)
    sys.stdout.write(text)


main()
