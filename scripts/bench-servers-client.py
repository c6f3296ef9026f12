#!/usr/bin/env python3
"""The measuring side of bench-servers.sh (not a test: it reports, it checks no limit).

bench-servers-client.py report --command PORT --scs PORT --ca PORT --peer PORT --pids PID[,PID]
                               [--requests N] [--cores LIST]...
                               [--memory-scs PORT --memory-pid PID --memory-log FILE] [--bodies-only]
    Latency of command "/ping", SCS "/version" and CA "/ca.cer" (each request a new connection,
    as browsers make them) without load and while 50 idle connections and 5 slow clients (one
    byte a second) are held open against each of the three servers; "/ping" beside openssl
    s_server (PEER) and while another process holds 19,000 open files; whether openssl s_time
    -reuse resumes sessions; once per --cores setting (the servers' threads and the clients are
    pinned to those CPUs), printed side by side; then resident memory of the server process
    around 20,000 connect-and-close cycles against each server; then "/ping" (p95) without load
    and while 8 threads connect to the command port and close at once for 15 s; then, against a
    second server process (MEMORY_PID, HttpsTimeout 20000), 24 clients that each send the largest
    body the SCS server takes: its peak resident memory, and how each request ended, checked
    against that server's log (MEMORY_LOG). --bodies-only: only the last.
bench-servers-client.py load PORT:tls|plain ...      (internal) holds the load until SIGTERM
bench-servers-client.py hold-files COUNT              (internal) holds COUNT open files
"""

import argparse
import base64
import json
import os
import re
import resource
import select
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.abspath(__file__)
PING = b"POST /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
VERSION = b"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
CA = b"GET /ca.cer HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
PAGE = b"GET /page.json HTTP/1.0\r\n\r\n"
IDLE_PER_SERVER = 50
SLOW_PER_SERVER = 5
FILES_HELD = 19000
CYCLES = 20000


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def answer_complete(data):
    head_end = data.find(b"\r\n\r\n")
    if head_end < 0:
        return False
    match = re.search(rb"(?im)^content-length:\s*(\d+)", data[:head_end])
    return match is not None and len(data) >= head_end + 4 + int(match.group(1))


def read_answer(sock, data=b""):
    """The rest of an answer of which data has come: until its length is whole or the server closes."""
    while not answer_complete(data):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def exchange(port, tls, request, context):
    """One request over a new connection: the answer's whole time in ms, or None on failure."""
    started = time.perf_counter()
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=30)
        sock = context.wrap_socket(raw, server_hostname="localhost") if tls else raw
        sock.sendall(request)
        data = read_answer(sock)
        sock.close()
    except OSError:
        return None
    if not data.startswith(b"HTTP/1"):
        return None
    return (time.perf_counter() - started) * 1000.0


def percentile(samples, share):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def measure(port, tls, request, count, until=None):
    """count requests one after the other (or, with until, as many as fit before that time)."""
    context = tls_context()
    samples = []
    failed = 0
    while (len(samples) + failed < count) if until is None else (time.monotonic() < until):
        elapsed = exchange(port, tls, request, context)
        if elapsed is None:
            failed += 1
        else:
            samples.append(elapsed)
    if not samples:
        return {"median": float("nan"), "worst": float("nan"), "p95": float("nan"), "failed": failed, "count": 0}
    return {"median": statistics.median(samples), "worst": max(samples), "p95": percentile(samples, 0.95),
            "failed": failed, "count": len(samples)}


# --- load ------------------------------------------------------------------------------------

def hold_idle(port, tls, stop, counters):
    """One idle connection (TLS servers: handshake done, nothing sent), reopened when closed."""
    context = tls_context()
    while not stop.is_set():
        try:
            raw = socket.create_connection(("127.0.0.1", port), timeout=30)
            sock = context.wrap_socket(raw, server_hostname="localhost") if tls else raw
            counters["opened"] += 1
            sock.settimeout(1.0)
            while not stop.is_set():
                try:
                    if not sock.recv(4096):
                        break
                except socket.timeout:
                    continue
            sock.close()
        except OSError:
            pass
        stop.wait(0.05)


def hold_slow(port, tls, request, stop, counters):
    """One client sending its request one byte a second, reconnecting when it is closed."""
    context = tls_context()
    while not stop.is_set():
        try:
            raw = socket.create_connection(("127.0.0.1", port), timeout=30)
            sock = context.wrap_socket(raw, server_hostname="localhost") if tls else raw
            counters["opened"] += 1
            for byte in request:
                if stop.wait(1.0):
                    break
                sock.sendall(bytes([byte]))
            sock.close()
        except OSError:
            pass
        stop.wait(0.05)


def run_load(targets):
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    counters = {"opened": 0}
    threads = []
    for target in targets:
        port, kind = target.split(":")
        tls = kind == "tls"
        request = PING if tls else CA
        for _ in range(IDLE_PER_SERVER):
            threads.append(threading.Thread(target=hold_idle, args=(int(port), tls, stop, counters), daemon=True))
        for _ in range(SLOW_PER_SERVER):
            threads.append(threading.Thread(target=hold_slow, args=(int(port), tls, request, stop, counters),
                                            daemon=True))
    for thread in threads:
        thread.start()
    print("loading", flush=True)
    while not stop.wait(0.5):
        pass
    for thread in threads:
        thread.join(timeout=5)
    print(json.dumps(counters), flush=True)
    # No interpreter shutdown under threads that may still be inside the TLS library.
    os._exit(0)


def hold_files(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = count + 64
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(wanted, min(hard, wanted)), max(hard, wanted)))
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
    files = [os.open("/dev/null", os.O_RDONLY) for _ in range(count)]
    print(f"holding {len(files)}", flush=True)
    signal.sigwait([signal.SIGTERM])
    os._exit(0)


# --- report ----------------------------------------------------------------------------------

def pin(pids, cores):
    """Pins every thread of the processes (and this one) to the CPUs."""
    for pid in pids + [os.getpid()]:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                os.sched_setaffinity(int(task), cores)
            except OSError:
                pass


def helper(arguments, cores):
    process = subprocess.Popen([sys.executable, HERE] + arguments, stdout=subprocess.PIPE, text=True,
                               preexec_fn=lambda: os.sched_setaffinity(0, cores))
    process.stdout.readline()  # ready
    return process


def stop_helper(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def s_time_reuse(port, path, cores):
    """Connections that openssl s_time -reuse made and how many of them resumed."""
    result = subprocess.run(["openssl", "s_time", "-connect", f"127.0.0.1:{port}", "-reuse", "-time", "2",
                             "-www", path], capture_output=True, text=True,
                            preexec_fn=lambda: os.sched_setaffinity(0, cores))
    text = result.stdout + result.stderr
    marks = re.findall(r"^[*r]+$", text, re.MULTILINE)
    resumed = sum(line.count("r") for line in marks)
    total = sum(len(line) for line in marks)
    return f"{resumed}/{total}"


def one_setting(args, cores):
    pin(args.pids, cores)
    n = args.requests
    row = {}
    row["ping"] = measure(args.command, True, PING, n)
    row["version"] = measure(args.scs, True, VERSION, n)
    row["ca"] = measure(args.ca, False, CA, n)
    row["peer"] = measure(args.peer, True, PAGE, n)
    load = helper(["load", f"{args.command}:tls", f"{args.scs}:tls", f"{args.ca}:plain"], cores)
    time.sleep(3)  # the connections opened, the slow clients under way
    row["ping load"] = measure(args.command, True, PING, n)
    row["version load"] = measure(args.scs, True, VERSION, n)
    row["ca load"] = measure(args.ca, False, CA, n)
    stop_helper(load)
    files = helper(["hold-files", str(FILES_HELD)], cores)
    row["ping files"] = measure(args.command, True, PING, n)
    stop_helper(files)
    row["reuse command"] = s_time_reuse(args.command, "/ping", cores)
    row["reuse scs"] = s_time_reuse(args.scs, "/version", cores)
    row["reuse peer"] = s_time_reuse(args.peer, "/page.json", cores)
    return row


def rss_kb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cycles(port, count, clients=32):
    """Connections opened and closed at once, from several clients at a time."""
    def client(share):
        for _ in range(share):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=10).close()
            except OSError:
                pass
    threads = [threading.Thread(target=client, args=(count // clients,)) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


# --- connect-and-close flood -------------------------------------------------------------------

FLOOD_THREADS = 8
FLOOD_SECONDS = 15


def flood_row(args):
    """/ping p95 without load, then while FLOOD_THREADS threads connect and close at once."""
    unloaded = measure(args.command, True, PING, args.requests)
    stop = threading.Event()
    made = [0] * FLOOD_THREADS

    def flood(index):
        while not stop.is_set():
            try:
                socket.create_connection(("127.0.0.1", args.command), timeout=10).close()
                made[index] += 1
            except OSError:
                pass

    threads = [threading.Thread(target=flood, args=(i,), daemon=True) for i in range(FLOOD_THREADS)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    time.sleep(0.5)
    loaded = measure(args.command, True, PING, 0, until=started + FLOOD_SECONDS)
    stop.set()
    for thread in threads:
        thread.join()
    seconds = time.monotonic() - started
    print(f"\ncommand /ping while {FLOOD_THREADS} threads connect and close for {FLOOD_SECONDS} s "
          f"({sum(made)} connections, {sum(made) / seconds:.0f}/s):")
    for label, row in [("no load", unloaded), ("under the flood", loaded)]:
        print(f"  {label:16} p95 {row['p95']:8.2f} ms  median {row['median']:8.2f} ms  worst {row['worst']:8.2f} ms"
              f"  ({row['count']} answered, {row['failed']} failed)")
    print(f"  p95 ratio {loaded['p95'] / unloaded['p95']:.2f} (goal: within 2)", flush=True)


# --- request bodies across connections ---------------------------------------------------------

MEMORY_CLIENTS = 24
LARGEST_BODY = 101 * 1024 * 1024 - 1


def early_answer(sock):
    """What the server has sent so far: None when nothing (TLS session tickets are not), b"" when
    it has closed."""
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable and not sock.pending():
        return None
    sock.setblocking(False)
    try:
        return sock.recv(65536)
    except (ssl.SSLWantReadError, BlockingIOError):
        return None
    except OSError:
        return b""
    finally:
        sock.settimeout(120)


def send_large(port, body, results, index):
    """One POST /sign with the body; records how the request ended: the answer's reasonCode, or
    "closed" when the server closed without an answer. Stops sending once the server answers."""
    head = (f"POST /sign HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    data = b""
    started = time.monotonic()
    try:
        sock = tls_context().wrap_socket(socket.create_connection(("127.0.0.1", port), timeout=120),
                                         server_hostname="localhost")
        sock.sendall(head)
        view = memoryview(body)
        closed = False
        while view:
            early = early_answer(sock)
            if early is not None:
                # The server answered, or closed, before it took the whole body.
                data, closed = early, not early
                break
            view = view[sock.send(view[:256 * 1024]):]
        if not closed:
            data = read_answer(sock, data)
        sock.close()
    except OSError:
        pass
    results[index] = (answer_status(data), time.monotonic() - started)


def answer_status(data):
    """The reasonCode of an SCS answer (its JSON, or the Base64 of it), "closed" without one."""
    if not data.startswith(b"HTTP/1.1 200 OK\r\n") or not answer_complete(data):
        return "closed"
    body = data[data.find(b"\r\n\r\n") + 4:]
    if not body.lstrip().startswith(b"{"):
        body = base64.b64decode(body, validate=False)
    match = re.search(rb'"reasonCode"\s*:\s*(\d+)', body)
    return match.group(1).decode() if match else "answered"


def memory_row(args):
    """Peak resident memory of the second server process while MEMORY_CLIENTS clients each send
    the largest body it takes, and how every request ended, beside what its log says; once with
    a sign request whose content fills the body (the engine parses it), once with bytes that are
    not JSON (the engine refuses them at once)."""
    print(f"\n{MEMORY_CLIENTS} clients each sending a {LARGEST_BODY}-byte body to the SCS server "
          f"(HttpsTimeout 20000); goal: peak under 400 MB, every request answered or refused:")
    sign = b'{"version":"2.0","content":"' + b"A" * (LARGEST_BODY - 30) + b'"}'
    for label, body in [("sign request, content fills the body", sign), ("bytes that are not JSON", b"x" * LARGEST_BODY)]:
        assert len(body) == LARGEST_BODY
        memory_round(args, label, body)
        del body


def memory_round(args, label, body):
    pid = args.memory_pid
    log_start = os.path.getsize(args.memory_log) if os.path.exists(args.memory_log) else 0
    with open(f"/proc/{pid}/clear_refs", "w", encoding="ascii") as refs:
        refs.write("5")  # the peak resident size starts again from the current one
    before = rss_kb(pid)
    results = [None] * MEMORY_CLIENTS
    threads = [threading.Thread(target=send_large, args=(args.memory_scs, body, results, i))
               for i in range(MEMORY_CLIENTS)]
    sampled = before
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        sampled = max(sampled, rss_kb(pid))
        time.sleep(0.05)
    peak = peak_kb(pid)
    ends = {}
    for status, _ in results:
        ends[status] = ends.get(status, 0) + 1
    with open(args.memory_log, encoding="utf-8", errors="replace") as log:
        log.seek(log_start)
        text = log.read()
    logged = {}
    for status in re.findall(r"SCS request POST /sign from origin '[^']*': body \d+ bytes, answer \d+ bytes, "
                             r"status (\S+)", text):
        status = "answered in Base64" if status == "-" else status
        logged[status] = logged.get(status, 0) + 1
    logged["closed"] = text.count("Invalid http message. Error:")
    load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
    print(f"  {label}:")
    print(f"    resident memory before {before / 1024:.1f} MB, peak {peak / 1024:.1f} MB "
          f"(largest sample {sampled / 1024:.1f} MB); load average after: {load}")
    print("    requests by how they ended (reasonCode; closed: no answer): " +
          ", ".join(f"{status}: {count}" for status, count in sorted(ends.items())) +
          f"; slowest {max(t for _, t in results):.1f} s")
    print("    the server's log: " + ", ".join(f"{status}: {count}" for status, count in sorted(logged.items())),
          flush=True)


def peak_kb(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def print_latencies(settings, rows):
    names = [name for name, _ in settings]
    print(f"{'':34}" + "".join(f"{name:>40}" for name in names))
    print(f"{'':34}" + "".join(f"{'median ms':>12}{'worst ms':>12}{'ratio':>16}" for _ in names))
    lines = [("command /ping, no load", "ping", None), ("command /ping, under load", "ping load", "ping"),
             ("SCS /version, no load", "version", None), ("SCS /version, under load", "version load", "version"),
             ("CA /ca.cer, no load", "ca", None), ("CA /ca.cer, under load", "ca load", "ca"),
             ("openssl s_server, same key", "peer", None), ("command /ping beside s_server", "ping", "peer"),
             ("command /ping, 19,000 files held", "ping files", "ping")]
    for label, key, base in lines:
        cells = ""
        for row in rows:
            value = row[key]
            ratio = ""
            if base is not None:
                reference = row[base]
                ratio = (f"{value['median'] / reference['median']:.2f} / {value['worst'] / reference['worst']:.2f}"
                         if reference["median"] and reference["worst"] else "-")
            failed = f" ({value['failed']} failed)" if value["failed"] else ""
            cells += f"{value['median']:12.2f}{value['worst']:12.2f}{ratio:>16}{failed}"
        print(f"{label:34}{cells}")
    print("ratio: median / worst, against the line's reference (no load, s_server, no files held)")
    for label, key in [("s_time -reuse resumed, command", "reuse command"), ("s_time -reuse resumed, SCS", "reuse scs"),
                       ("s_time -reuse resumed, s_server", "reuse peer")]:
        print(f"{label:34}" + "".join(f"{row[key]:>40}" for row in rows))


def report(args):
    if args.bodies_only:
        memory_row(args)
        return
    settings = []
    for cores in args.cores:
        cpus = set(range(os.cpu_count())) if cores == "all" else {int(c) for c in cores.split(",")}
        settings.append((f"{len(cpus)} cores" if cores != "all" else f"all {len(cpus)} cores", cpus))
    rows = []
    for name, cpus in settings:
        print(f"measuring on {name}...", file=sys.stderr, flush=True)
        rows.append(one_setting(args, cpus))
    print_latencies(settings, rows)
    pin(args.pids, set(range(os.cpu_count())))
    server = args.pids[0]
    print(f"\nresident memory of the server process around {CYCLES} connect-and-close cycles:")
    for label, port in [("command", args.command), ("SCS", args.scs), ("CA", args.ca)]:
        before = rss_kb(server)
        cycles(port, CYCLES)
        time.sleep(3)
        after = rss_kb(server)
        print(f"  {label:8} before {before / 1024:8.1f} MB  after {after / 1024:8.1f} MB  "
              f"change {(after - before) / 1024:+7.1f} MB", flush=True)
    flood_row(args)
    if args.memory_scs:
        memory_row(args)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "load":
        run_load(sys.argv[2:])
        return
    if len(sys.argv) > 1 and sys.argv[1] == "hold-files":
        hold_files(int(sys.argv[2]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["report"])
    parser.add_argument("--command", type=int, required=True)
    parser.add_argument("--scs", type=int, required=True)
    parser.add_argument("--ca", type=int, required=True)
    parser.add_argument("--peer", type=int, required=True)
    parser.add_argument("--pids", type=lambda text: [int(p) for p in text.split(",")], required=True)
    parser.add_argument("--requests", type=int, default=200)
    parser.add_argument("--cores", action="append", default=None)
    parser.add_argument("--memory-scs", type=int, default=0)
    parser.add_argument("--memory-pid", type=int, default=0)
    parser.add_argument("--memory-log", default="")
    parser.add_argument("--bodies-only", action="store_true")
    args = parser.parse_args()
    args.cores = args.cores or ["0,1", "all"]
    report(args)


main()
