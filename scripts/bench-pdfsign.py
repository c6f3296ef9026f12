#!/usr/bin/env python3
"""Document signing cost against qpdf's full rewrite, on the same files in the same run.

Not a test: it checks no limits and prints ratios. Called by scripts/bench-pdfsign.sh.

  bench-pdfsign.py BENCH_PROGRAM SERVICES_PY [--sizes 1,50,100] [--runs 3] [--cores 2] [--openssl-tsa]

Makes PDFs of about the given sizes in MB with qpdf (pages with Flate-compressed images, which
qpdf copies without recompressing), starts the signing tests' local peers (test PKI, CRL and
OCSP responder) and the benchmarks' time-stamp authority (bench-tsa.py beside this script, which
signs in its own process; --openssl-tsa: the tests' one, which runs `openssl ts -reply` per
request) and then, per size, with and without time stamps, and
pinned to the first N cores (taskset) and on all cores, times `qpdf in.pdf out.pdf` and one
signing of in.pdf by BENCH_PROGRAM (DocumentSigner::signPdf with a software key; CRL and OCSP
fetched from the local peers; with time stamps also both time stamps), the two one after the
other in alternating order. Each program runs as a process of its own: wall time and peak
resident set size are the process's, the medians of the runs are reported, and the ratio compares
the time inside the signing call (without the Qt start-up of the benchmark program) with qpdf's.
The time-stamp authority's own answer time (the median of queries like the signer's, posted before
and after the table) is printed with the table: a signing with time stamps waits for two answers.

Both programs run in the work folder on the same relative file names and with the same malloc
settings: glibc's heap trimming otherwise puts qpdf, depending on where its first small
allocations land (a file name longer than 15 bytes, the size std::string keeps inline, is one),
into a mode where every stream buffer is given back to the system and faulted in anew, which made
its rewrite of 100 MB take 1 to 6 s instead of 0.2 to 0.5 s.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

IMAGE_SIDE = 1024  # one grey 1024x1024 image of random bytes: about 1 MB compressed


def make_pdf(folder, name, megabytes):
    """A PDF with `megabytes` pages, one random image each, written by qpdf from its JSON form."""
    objects = {1: {"value": {"/Type": "/Catalog", "/Pages": "2 0 R"}}}
    kids = []
    number = 3
    for page in range(megabytes):
        data = os.path.join(folder, "%s-image%d" % (name, page))
        with open(data, "wb") as f:
            f.write(zlib.compress(os.urandom(IMAGE_SIDE * IMAGE_SIDE), 1))
        content = os.path.join(folder, "%s-content%d" % (name, page))
        with open(content, "wb") as f:
            f.write(b"q 612 0 0 612 0 90 cm /Im0 Do Q")
        image, stream, leaf = number, number + 1, number + 2
        number += 3
        objects[image] = {"stream": {"dict": {"/Type": "/XObject", "/Subtype": "/Image", "/Width": IMAGE_SIDE,
                                              "/Height": IMAGE_SIDE, "/ColorSpace": "/DeviceGray",
                                              "/BitsPerComponent": 8, "/Filter": "/FlateDecode"},
                                     "datafile": data}}
        objects[stream] = {"stream": {"dict": {}, "datafile": content}}
        objects[leaf] = {"value": {"/Type": "/Page", "/Parent": "2 0 R", "/MediaBox": [0, 0, 612, 792],
                                   "/Contents": "%d 0 R" % stream,
                                   "/Resources": {"/XObject": {"/Im0": "%d 0 R" % image}}}}
        kids.append("%d 0 R" % leaf)
    objects[2] = {"value": {"/Type": "/Pages", "/Kids": kids, "/Count": len(kids)}}
    body = {"obj:%d 0 R" % k: v for k, v in objects.items()}
    body["trailer"] = {"value": {"/Root": "1 0 R", "/Size": number,
                                 "/ID": ["b:00112233445566778899aabbccddeeff"] * 2}}
    source = os.path.join(folder, name + ".json")
    with open(source, "w") as f:
        json.dump({"qpdf": [{"jsonversion": 2, "pdfversion": "1.7", "pushedinheritedpageresources": False,
                             "calledgetallpages": False, "maxobjectid": number - 1}, body]}, f)
    pdf = os.path.join(folder, name + ".pdf")
    subprocess.run(["qpdf", "--json-input", source, pdf], check=True)
    for entry in os.listdir(folder):
        if entry.startswith(name + "-") or entry == name + ".json":
            os.remove(os.path.join(folder, entry))
    return pdf


# Keeps large buffers on the heap and the heap untrimmed, for both programs (see above).
MALLOC_TUNABLES = "glibc.malloc.trim_threshold=1073741824:glibc.malloc.mmap_threshold=67108864"


def measure(command, cwd, env, cpus):
    """Runs the command with os.wait4 (on the given cores when cpus is set): wall time (s), peak
    RSS (MB), standard output."""
    if cpus:
        command = ["taskset", "-c", cpus] + command
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=out, stderr=err, env=env, cwd=cwd)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    err.seek(0)
    if process.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), process.returncode, err.read().decode(errors="replace")))
    return wall, usage.ru_maxrss / 1024.0, out.read().decode()


TSA_PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench-tsa.py")
TSA_PROBES = 50


def tsa_answer_time(url):
    """The time-stamp authority's median answer time in ms and its range, as text."""
    answer = subprocess.run([sys.executable, TSA_PEER, "--probe", url, str(TSA_PROBES)], check=True,
                            capture_output=True, text=True).stdout.split()
    return "%s (%s-%s)" % tuple(answer)


def compare(options, work, name, env, signer, tsa, cpus):
    """Medians of qpdf's rewrite and of the signing of NAME in WORK, alternating which goes first:
    (qpdf s, sign s, signPdf s, qpdf RSS MB, sign RSS MB)."""
    output = name[:-4] + "_signed.pdf"
    qpdf_runs, sign_runs = [], []

    def rewrite():
        qpdf_runs.append(measure(["qpdf", name, "rewritten.pdf"], work, env, cpus)[:2])
        os.remove(os.path.join(work, "rewritten.pdf"))

    def sign():
        wall, rss, out = measure([options.bench, name, *signer] + ([tsa] if tsa else []), work, env, cpus)
        words = out.split()
        if len(words) < 3 or words[0] != "signed" or not os.path.exists(os.path.join(work, output)):
            sys.exit("unexpected answer of the signing: " + out)
        if not sign_runs:
            check = subprocess.run(["qpdf", "--check", output], cwd=work, capture_output=True, text=True)
            if check.returncode != 0:
                sys.exit("qpdf --check fails on the signed file: " + check.stdout + check.stderr)
        os.remove(os.path.join(work, output))
        sign_runs.append((wall, rss, int(words[-1]) / 1000.0))

    for run in range(options.runs):
        for step in ((rewrite, sign) if run % 2 == 0 else (sign, rewrite)):
            step()
    median = statistics.median
    return (median(r[0] for r in qpdf_runs), median(r[0] for r in sign_runs), median(r[2] for r in sign_runs),
            median(r[1] for r in qpdf_runs), median(r[1] for r in sign_runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("services")
    parser.add_argument("--sizes", default="1,50,100")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", type=int, default=2)
    parser.add_argument("--openssl-tsa", action="store_true")
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(",")]
    options.bench = os.path.abspath(options.bench)
    few = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:options.cores])

    work = tempfile.mkdtemp(prefix="bench-pdfsign-")
    peers = None
    tsa_peer = None
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_CACHE_HOME=home + "/.cache", XDG_STATE_HOME=home + "/.local/state",
                   VELMORA_DESKTOP_ROOT=home + "/platform", QT_LOGGING_RULES="*.debug=false",
                   GLIBC_TUNABLES=MALLOC_TUNABLES)
        peers_dir = os.path.join(work, "peers")
        peers = subprocess.Popen([sys.executable, options.services, peers_dir], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        ready = peers.stdout.readline().split()
        if len(ready) != 3 or ready[0] != "READY":
            sys.exit("the local peers did not start")
        if options.openssl_tsa:
            tsa_name = "the tests' peer, `openssl ts -reply` per request"
            tsa_url = "http://127.0.0.1:%s/tsa" % ready[1]
        else:
            tsa_name = "bench-tsa.py, signing in its own process"
            tsa_peer = subprocess.Popen([sys.executable, TSA_PEER, peers_dir], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
            ready = tsa_peer.stdout.readline().split()
            if len(ready) != 2 or ready[0] != "READY":
                sys.exit("the time-stamp authority did not start")
            tsa_url = "http://127.0.0.1:%s/tsa" % ready[1]
        tsa_before = tsa_answer_time(tsa_url)
        signer = [os.path.join(peers_dir, n) for n in ("signer-rsa.key", "signer-rsa.der", "int.der", "root.der")]

        print("making PDFs of %s MB with qpdf..." % options.sizes, flush=True)
        documents = {size: os.path.basename(make_pdf(work, "doc%d" % size, size)) for size in sizes}
        print("%d runs each in alternating order, medians; RSA key in software, local CRL, OCSP and TSA; "
              "cores: %s and all %d" % (options.runs, few, len(os.sched_getaffinity(0))), flush=True)
        print("%-8s %-4s | %8s %9s %6s | %8s %9s %6s | %9s | %8s %8s" %
              ("size MB", "TSA", "qpdf s", "signPdf s", "ratio", "qpdf s", "signPdf s", "ratio", "process s",
               "qpdf RSS", "sign RSS"))
        print("%-13s | %-25s | %-25s |" % ("", "%s cores (%s)" % (options.cores, few), "all cores"))
        for size in sizes:
            mb = os.path.getsize(os.path.join(work, documents[size])) / 1e6
            for tsa in ("", tsa_url):
                pinned = compare(options, work, documents[size], env, signer, tsa, few)
                free = compare(options, work, documents[size], env, signer, tsa, None)
                print("%-8.1f %-4s | %8.3f %9.3f %6.2f | %8.3f %9.3f %6.2f | %9.3f | %8.1f %8.1f"
                      % (mb, "yes" if tsa else "no", pinned[0], pinned[2], pinned[2] / pinned[0], free[0], free[2],
                         free[2] / free[0], free[1], free[3], free[4]), flush=True)
        print("qpdf s: the rewrite's process; signPdf s: the signing call (the benchmark program's own Qt start-up\n"
              "left out, which the running tray application does not pay per signing); ratio: signPdf / qpdf\n"
              "(below 1: the signing costs less); process s: the signing program's whole run, all cores; RSS: peak\n"
              "resident set in MB, all cores")
        print("TSA peer (%s): median answer %s ms before the table, %s ms after (min-max; %d queries each)"
              % (tsa_name, tsa_before, tsa_answer_time(tsa_url), TSA_PROBES))
    finally:
        for peer in (tsa_peer, peers):
            if peer is None:
                continue
            peer.stdin.close()
            try:
                peer.wait(10)
            except subprocess.TimeoutExpired:
                peer.terminate()
                peer.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
