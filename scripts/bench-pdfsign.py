#!/usr/bin/env python3
"""Document signing cost against qpdf's full rewrite, on the same files in the same run.

Not a test: it checks no limits and prints ratios. Called by scripts/bench-pdfsign.sh.

  bench-pdfsign.py BENCH_PROGRAM SERVICES_PY [--sizes 1,50,200] [--runs 3] [--tsa]

Makes PDFs of about the given sizes in MB with qpdf (pages with Flate-compressed images, which
qpdf copies without recompressing), starts the signing tests' local peers (test PKI, CRL and
OCSP responder, time-stamp authority) and then, per size and run, times `qpdf in.pdf out.pdf`
and one signing of in.pdf by BENCH_PROGRAM (DocumentSigner::signPdf with a software key; CRL
and OCSP fetched from the local peers; with --tsa also both time stamps). Each program runs as a
process of its own: wall time and peak resident set size are the process's, the medians of the
runs are reported, and "signPdf" is the time inside the signing call alone (without the Qt
start-up of the process).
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


def measure(command, env=None):
    """Runs the command with os.wait4: wall time (s), peak RSS (MB), standard output."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=out, stderr=err, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    err.seek(0)
    if process.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), process.returncode, err.read().decode(errors="replace")))
    return wall, usage.ru_maxrss / 1024.0, out.read().decode()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench")
    parser.add_argument("services")
    parser.add_argument("--sizes", default="1,50,200")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--tsa", action="store_true")
    options = parser.parse_args()
    sizes = [int(s) for s in options.sizes.split(",")]

    work = tempfile.mkdtemp(prefix="bench-pdfsign-")
    peers = None
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   XDG_CACHE_HOME=home + "/.cache", XDG_STATE_HOME=home + "/.local/state",
                   VELMORA_DESKTOP_ROOT=home + "/platform", QT_LOGGING_RULES="*.debug=false")
        peers_dir = os.path.join(work, "peers")
        peers = subprocess.Popen([sys.executable, options.services, peers_dir], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        ready = peers.stdout.readline().split()
        if len(ready) != 3 or ready[0] != "READY":
            sys.exit("the local peers did not start")
        tsa = "http://127.0.0.1:%s/tsa" % ready[1] if options.tsa else ""
        signer = [os.path.join(peers_dir, n) for n in ("signer-rsa.key", "signer-rsa.der", "int.der", "root.der")]

        print("making PDFs of %s MB with qpdf..." % options.sizes, flush=True)
        documents = {size: make_pdf(work, "doc%d" % size, size) for size in sizes}
        print("%d runs each, medians; signing %s time stamps, RSA key in software, local CRL and OCSP"
              % (options.runs, "with" if options.tsa else "without"), flush=True)
        header = ("size MB", "qpdf s", "sign s", "wall ratio", "signPdf s", "qpdf RSS MB", "sign RSS MB",
                  "RSS ratio")
        print("%-9s %8s %8s %10s %10s %12s %12s %10s" % header)
        for size in sizes:
            pdf = documents[size]
            mb = os.path.getsize(pdf) / 1e6
            rewrite = os.path.join(work, "rewritten.pdf")
            output = pdf[:-4] + "_signed.pdf"
            qpdf_runs, sign_runs = [], []
            for run in range(options.runs):
                qpdf_runs.append(measure(["qpdf", pdf, rewrite])[:2])
                os.remove(rewrite)
                wall, rss, out = measure([options.bench, pdf, *signer] + ([tsa] if tsa else []), env=env)
                words = out.split()
                if len(words) < 3 or words[0] != "signed" or not os.path.exists(output):
                    sys.exit("unexpected answer of the signing: " + out)
                if run == 0:
                    check = subprocess.run(["qpdf", "--check", output], capture_output=True, text=True)
                    if check.returncode != 0:
                        sys.exit("qpdf --check fails on the signed file: " + check.stdout + check.stderr)
                os.remove(output)
                sign_runs.append((wall, rss, int(words[-1]) / 1000.0))
            q_wall = statistics.median(r[0] for r in qpdf_runs)
            q_rss = statistics.median(r[1] for r in qpdf_runs)
            s_wall = statistics.median(r[0] for r in sign_runs)
            s_rss = statistics.median(r[1] for r in sign_runs)
            s_inner = statistics.median(r[2] for r in sign_runs)
            print("%-9.1f %8.2f %8.2f %10.2f %10.2f %12.1f %12.1f %10.2f"
                  % (mb, q_wall, s_wall, s_wall / q_wall, s_inner, q_rss, s_rss, s_rss / q_rss), flush=True)
        print("ratios: signing / qpdf rewrite (below 1: the signing costs less)")
    finally:
        if peers is not None:
            peers.stdin.close()
            try:
                peers.wait(10)
            except subprocess.TimeoutExpired:
                peers.terminate()
                peers.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
