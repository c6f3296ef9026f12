#!/usr/bin/python3
"""run.sh as a newcomer meets it: started without a display (it makes a virtual one), every
command that it prints is run as printed and must answer as printed.

Usage: run_sh_test.py BUILD_DIR

- The endpoint commands are run again and must print what run.sh showed under them.
- The page of the origin that run.sh allows is loaded by the printed Chromium command with
  "#login"; the printed xdotool line types PIN1 into the program's dialog; the page must hold the
  /ping answer and a /login answer whose signature openssl verifies with the card's certificate.
- The SCS signature: the printed curl, with the printed xdotool lines choosing the certificate and
  typing PIN2, answers "ok".
- The card commands: after each, the tray icon must show what its comment says ("ready" or
  "no cards"), read from the virtual display's tray area.
- pkcs11-tool lists a reader of every card.
- The user's own origins in AllowedOrigins (set before the start) are still there, and still
  allowed, beside the origin of run.sh's page.
- Ctrl-C (SIGINT to run.sh's process group, as a terminal sends it) ends run.sh and everything
  it started: while it waits, and in runs of their own while it starts the cards, while the program
  starts, during its own Chromium check, and with its output through a pipe (tee) that has
  closed when run.sh writes after the Ctrl-C. What run.sh started is found by a mark in the environment that every process it
  starts inherits (/proc/PID/environ), whatever session or parent it ends up with.
"""
import base64
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN_SH = os.path.join(ROOT, "run.sh")
MARK = "RUN_SH_TEST_MARK"
# The partner service's origin: what the program allows when no setting names origins.
PARTNER_ORIGIN = "https://lumo.velmora.fi"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def shell(command, env, timeout=120):
    """Runs a printed command as a user's shell would; its output with errors."""
    result = subprocess.run(["bash", "-c", command], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=timeout)
    return result.stdout.decode("utf-8", "replace")


def wait_for(condition, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return True
        time.sleep(0.3)
    return False


def marked_processes(token):
    """The live processes whose environment carries MARK=token: (pid, command line). An ended
    process that nobody has collected yet (a zombie) has no environment left and is not listed."""
    needle = ("%s=%s" % (MARK, token)).encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        found.append((int(name), command))
    return found


class RunSh:
    """run.sh started as a terminal starts a command: in a session of its own, whose process group
    a Ctrl-C signals. With a log file, its output goes through "| tee LOG" in that group, as in
    "./run.sh | tee log". Its output is collected as it comes."""

    def __init__(self, env, tee_log=None):
        self.token = os.urandom(8).hex()
        env = dict(env, **{MARK: self.token})
        command = ["bash", "-c", '"$0" | tee "$1"', RUN_SH, tee_log] if tee_log else [RUN_SH]
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in iter(self.process.stdout.readline, b""):
            self.lines.append(line.decode("utf-8", "replace"))

    def text(self):
        return "".join(self.lines)

    def has_printed(self, start):
        return any(line.startswith(start) for line in list(self.lines))

    def runs(self, pattern):
        """Whether a process that run.sh started runs a command line matching pattern."""
        return any(re.search(pattern, command) for _, command in marked_processes(self.token))

    def interrupt(self):
        """Ctrl-C: SIGINT to the whole foreground process group."""
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGINT)

    def finish(self, seconds=90):
        """Waits for run.sh to end; returns whether it did and what it started that still runs.
        Whatever is left is then killed, by process id."""
        try:
            self.process.wait(timeout=seconds)
            ended = True
        except subprocess.TimeoutExpired:
            ended = False
        left = marked_processes(self.token)
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if not ended:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.reader.join(timeout=10)
        return ended, left


class Printout:
    """run.sh's output up to "Press Ctrl-C to stop.": the endpoint commands with the answers
    shown under them, and the commands and comments of its "Try:" part."""

    def __init__(self, lines):
        self.lines = lines
        self.text = "".join(lines)
        self.endpoints = []  # (command, answer lines)
        self.tried = []  # (command, comment)
        in_try = False
        i = 0
        while i < len(lines):
            line = lines[i].rstrip("\n")
            if line == "Try:":
                in_try = True
            elif line.startswith("  $ "):
                command = line[4:]
                if in_try:
                    comment = ""
                    if "   # " in command:
                        command, comment = command.split("   # ", 1)
                    self.tried.append((command.rstrip(), comment))
                else:
                    answer = []
                    while i + 1 < len(lines) and lines[i + 1].startswith("    "):
                        i += 1
                        answer.append(lines[i].rstrip("\n")[4:])
                    self.endpoints.append((command, answer))
            i += 1

    def find(self, pattern):
        return [(c, note) for c, note in self.tried if re.search(pattern, c)]


def xdotool_windows(display):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Velmora ID"],
                         env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout.decode()
    return [w for w in out.split() if w]


def answer_dialog(line, display, env, previous):
    """Runs a printed xdotool line once a dialog (not the one answered before) is up, as a user
    who looks at the screen first; returns the dialog's window."""
    window = None

    def new_dialog():
        nonlocal window
        windows = [w for w in xdotool_windows(display) if w != previous]
        window = windows[0] if windows else None
        return window is not None

    check(wait_for(new_dialog, 90), "no dialog of the program showed up for: " + line)
    time.sleep(0.7)
    shell(line, env, timeout=60)
    check(wait_for(lambda: window not in xdotool_windows(display), 30),
          "the dialog stayed open after: " + line)
    return window


def raw_rgb(arguments, env):
    return subprocess.run(arguments, env=env, stdout=subprocess.PIPE, check=True).stdout


def icon_colour(name):
    path = os.path.join(ROOT, "desktop/resources/icons", name)
    data = raw_rgb(["convert", path, "-depth", "8", "rgba:-"], os.environ)
    r = g = b = n = 0
    for i in range(0, len(data), 4):
        if data[i + 3] > 200:
            r, g, b, n = r + data[i], g + data[i + 1], b + data[i + 2], n + 1
    return (r / n, g / n, b / n)


def tray_state(display):
    """The icon state nearest to what the tray area (trayer, 160x32 at the bottom right of the
    1024x768 screen that scripts/tray-display.sh makes) shows; None when it shows nothing."""
    env = dict(os.environ, DISPLAY=display)
    width, height = 160, 32
    data = raw_rgb(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, 1024 - width,
                                                                            768 - height),
                    "+repage", "-depth", "8", "rgb:-"], env)
    background = data[(2 * width + 2) * 3:(2 * width + 2) * 3 + 3]
    r = g = b = n = 0
    for i in range(0, len(data) - 2, 3):
        p = data[i:i + 3]
        if sum((p[k] - background[k]) ** 2 for k in range(3)) > 40 ** 2:
            r, g, b, n = r + p[0], g + p[1], b + p[2], n + 1
    if n < 50:
        return None
    mean = (r / n, g / n, b / n)
    states = {"ready": icon_colour("logo.png"), "no cards": icon_colour("logo-yellow.png"),
              "no readers": icon_colour("logo-red.png"), "warning": icon_colour("logo-warn.png"),
              "loading": icon_colour("logo-wait.png")}
    return min(states, key=lambda s: sum((mean[k] - states[s][k]) ** 2 for k in range(3)))


def openssl_verifies(certificate_der, data, signature, workdir):
    paths = {name: os.path.join(workdir, name) for name in ("cert.der", "key.pem", "data", "sig")}
    for name, content in (("cert.der", certificate_der), ("data", data), ("sig", signature)):
        with open(paths[name], "wb") as f:
            f.write(content)
    subprocess.run(["openssl", "x509", "-inform", "DER", "-in", paths["cert.der"], "-noout", "-pubkey",
                    "-out", paths["key.pem"]], check=True)
    result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", paths["key.pem"], "-signature",
                             paths["sig"], paths["data"]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode == 0


def check_endpoints(printout, env):
    check(len(printout.endpoints) >= 5, "run.sh printed %d endpoint commands" % len(printout.endpoints))
    for command, answer in printout.endpoints:
        again = shell(command, env)[:400]
        check(again.rstrip("\n").split("\n") == answer,
              "answers otherwise than printed: %s\nprinted: %r\nnow: %r" % (command, answer, again))
    ping = [a for c, a in printout.endpoints if c.endswith("/ping")]
    check(ping and '"DriverVersion"' in "".join(ping[0]) and "1195" not in "".join(ping[0]),
          "the /ping command is answered as a ping: %r" % ping)


def check_page_login(printout, env, display, workdir):
    browser = printout.find(r"chromium .*#login")
    typing = printout.find(r"xdotool .* type .*1234")
    if not check(browser and typing, "no Chromium login command with its PIN line was printed"):
        return
    chromium = subprocess.Popen(["bash", "-c", browser[0][0]], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
    answer_dialog(typing[0][0], display, env, None)
    dom = chromium.communicate(timeout=240)[0].decode()
    answers = dict(re.findall(r"(?:^|>)(/\w+) (\{.*\})$", dom, re.M))
    check("/ping" in answers and "/login" in answers, "the page got no /ping and /login answers: " + dom)
    if "/login" not in answers:
        return
    login = json.loads(answers["/login"])
    check(login.get("ErrorCode") == 0, "/login answered %r" % login)
    check(openssl_verifies(base64.b64decode(login.get("CertificateData", "")), b"run.sh login",
                           base64.b64decode(login.get("Signature", "")), workdir),
          "the login signature does not verify over SHA-256 of the page's data")
    # The fetch that run.sh prints is the one of the page, and answers what its comment says.
    fetches = [l.strip() for l in printout.lines if l.strip().startswith("fetch(")]
    page = open(re.search(r"The fetch in (\S+?),", printout.text).group(1)).read()
    check(fetches and fetches[0].split(".then(console.log)")[0] in page,
          "the printed fetch is not the page's: %r" % fetches)
    ping = json.loads(answers["/ping"])
    shown = "{%s}" % ", ".join("%s: '%s'" % item for item in ping.items())
    check(("//  " + shown) in printout.text, "the fetch's printed answer is not %s" % shown)


def check_scs_signature(printout, env, display, workdir):
    sign = printout.find(r"curl .*53952/sign")
    choose = printout.find(r"xdotool .* key space &&")
    typing = printout.find(r"xdotool .* type .*123456")
    if not check(sign and choose and typing, "no SCS signature command with its dialog lines was printed"):
        return
    curl = subprocess.Popen(["bash", "-c", sign[0][0]], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    chosen = answer_dialog(choose[0][0], display, env, None)
    answer_dialog(typing[0][0], display, env, chosen)
    out = curl.communicate(timeout=120)[0].decode()
    try:
        answer = json.loads(out)
    except ValueError:
        answer = {}
    if check(answer.get("status") == "ok", "the SCS signature answered: " + out):
        check(openssl_verifies(base64.b64decode(answer["chain"][0]), b"hello", base64.b64decode(answer["signature"]),
                               workdir), "the SCS signature does not verify over SHA-256 of its content")


def check_cards(printout, env, display):
    card_lines = printout.find(r"card-env\.sh .* (remove|insert) \d+$")
    check(len(card_lines) >= 2, "no card commands were printed")
    check(wait_for(lambda: tray_state(display) == "ready", 60), "the tray icon is not \"ready\" at the start")
    for command, note in card_lines:
        shell(command, env)
        said = re.findall(r'\("([a-z ]+)"\)', note)
        if said:
            state = None

            def shows():
                nonlocal state
                state = tray_state(display)
                return state == said[-1]

            # A state that must hold is given time to change wrongly; one that must come, to come.
            if "stays" in note:
                time.sleep(8)
            check(wait_for(shows, 60), "after %s the tray shows %r, not %r" % (command, state, said[-1]))


def check_pkcs11(printout, env):
    listing = printout.find(r"pkcs11-tool .* -L$")
    if check(listing, "no pkcs11-tool command was printed"):
        out = shell(listing[0][0], env)
        cards = len(re.findall(r"remove \d+", printout.text))
        for i in range(cards):
            check("Velmora Sim Reader %d" % i in out, "pkcs11-tool lists no reader %d: %s" % (i, out))


def settings_file(envdir):
    return os.path.join(envdir, "install", "data", "Velmora Oy", "Velmora ID", "VelmoraID.ini")


def allowed_origins(envdir):
    """The origins of AllowedOrigins in the [General] section of the settings file."""
    section = None
    try:
        lines = open(settings_file(envdir)).read().splitlines()
    except OSError:
        return []
    for line in lines:
        text = line.strip()
        if text.startswith("["):
            section = text
        elif section == "[General]" and text.split("=", 1)[0].strip() == "AllowedOrigins":
            return [o.strip().strip('"') for o in text.split("=", 1)[1].split(",") if o.strip()]
    return []


def check_kept_origins(printout, env, kept):
    """The origins that were there before run.sh are still allowed: the program answers a
    request of each with its Access-Control-Allow-Origin line."""
    ping = [c for c, _ in printout.endpoints if c.endswith("/ping") and c.startswith("curl ")]
    if not check(ping, "no curl command for /ping was printed"):
        return
    for origin in kept:
        answer = shell(ping[0].replace("curl ", "curl -i -H 'Origin: %s' " % origin, 1), env)
        check("Access-Control-Allow-Origin: %s" % origin in answer,
              "a request of %s, an origin allowed before run.sh started, is refused: %r" % (origin, answer))


def check_interrupted(what, run, ended, left, says_so=True):
    check(ended, "run.sh did not end after one Ctrl-C %s" % what)
    check(not left, "after Ctrl-C %s, still running: %s" %
          (what, "; ".join("%d %s" % (pid, command[:120]) for pid, command in left)))
    if says_so:
        check("Everything started here has ended." in run.text(),
              "run.sh did not say that everything it started has ended (Ctrl-C %s)" % what)


def page_script_fetched(run, envdir):
    """run.sh's Chromium check has loaded the page and its script: the page server logged it."""
    try:
        with open(os.path.join(envdir, "page", "server.log")) as f:
            return "GET /page.js" in f.read() and run.runs(r"chromium .*--dump-dom")
    except OSError:
        return False


# Ctrl-C at each stage of a start, each in a run of its own: (stage, through "| tee", when run.sh
# has reached it, a line that run.sh prints only once the stage is over).
STAGES = [
    ("while it starts the cards", False, lambda run, envdir: run.runs(r"/cardsim serve "), "  private pcscd"),
    ("while the program starts", False, lambda run, envdir: run.has_printed("  VelmoraID (process"),
     "Local endpoints:"),
    ("during its own Chromium check", False, page_script_fetched, "  SCS server"),
    ("with its output through a pipe that has closed (./run.sh | tee log)", True,
     lambda run, envdir: run.has_printed("Press Ctrl-C to stop."), None),
]


def check_stages(env, work):
    """Each stage in a run of its own, in the folder of the first run (its cards are made) without
    its settings file: run.sh keeps the program's built-in origin beside its own and adds its own
    once, however often it starts."""
    envdir = env["VELMORA_RUN_DIR"]
    if os.path.exists(settings_file(envdir)):
        os.remove(settings_file(envdir))
    origin = None
    for what, tee, reached, past in STAGES:
        if os.path.exists(os.path.join(envdir, "page", "server.log")):
            os.remove(os.path.join(envdir, "page", "server.log"))
        run = RunSh(env, os.path.join(work, "tee.log") if tee else None)
        deadline = time.time() + 300
        while time.time() < deadline and run.process.poll() is None and not reached(run, envdir):
            time.sleep(0.05)
        on_time = run.process.poll() is None and (past is None or not run.has_printed(past))
        if tee:
            # The Ctrl-C ends tee too; here it has ended first, so that run.sh writes into a pipe
            # that nobody reads whenever it writes after the Ctrl-C.
            for pid, command in marked_processes(run.token):
                if command.startswith("tee "):
                    os.kill(pid, signal.SIGINT)
            check(wait_for(lambda: not run.runs(r"^tee "), 10), "tee did not end on SIGINT")
        run.interrupt()
        ended, left = run.finish()
        print("--- run.sh with Ctrl-C %s:\n%s" % (what, run.text()), flush=True)
        check(on_time, "run.sh ended or went past the stage before the Ctrl-C %s" % what)
        check_interrupted(what, run, ended, left, not tee)
        found = re.search(r"web pages of (\S+) may use", run.text())
        origin = found.group(1) if found else origin
    origins = allowed_origins(envdir)
    check(origin and origins.count(origin) == 1 and PARTNER_ORIGIN in origins,
          "after starts without a settings file AllowedOrigins holds %r, not %s and %s once" %
          (origins, PARTNER_ORIGIN, origin))


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="run-sh-test.")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", MARK)}
    env.update(HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=runtime, VELMORA_RUN_BUILD=build,
               VELMORA_RUN_DIR=os.path.join(work, "env"))
    os.makedirs(env["HOME"])
    # The user's shell: run.sh's own exports are not there.
    user = {k: v for k, v in env.items() if not k.startswith("VELMORA_RUN")}
    # Origins the user allowed before: run.sh adds its own to them.
    kept = ["https://pages.example", "http://localhost:8080"]
    os.makedirs(os.path.dirname(settings_file(env["VELMORA_RUN_DIR"])))
    with open(settings_file(env["VELMORA_RUN_DIR"]), "w") as f:
        f.write("[General]\nAllowedOrigins=%s\n" % ", ".join(kept))
    run = RunSh(env)
    lines = []
    try:
        wait_for(lambda: run.has_printed("Press Ctrl-C to stop.") or run.process.poll() is not None, 300)
        lines = list(run.lines)
        print("".join(lines), end="", flush=True)
        printout = Printout(lines)
        if check(printout.text.rstrip().endswith("Press Ctrl-C to stop."), "run.sh did not get ready"):
            display = re.search(r"virtual X server (:\d+)", printout.text)
            if check(display, "run.sh made no virtual display"):
                display = display.group(1)
                for part in (lambda: check_endpoints(printout, user),
                             lambda: check_page_login(printout, user, display, work),
                             lambda: check_scs_signature(printout, user, display, work),
                             lambda: check_cards(printout, user, display), lambda: check_pkcs11(printout, user),
                             lambda: check_kept_origins(printout, user, kept)):
                    try:
                        part()
                    except Exception as error:  # one part's failure does not hide the others'
                        check(False, "%s: %r" % (type(error).__name__, error))
    finally:
        run.interrupt()
        ended, left = run.finish(120)
        print("".join(run.lines[len(lines):]), end="")
    check_interrupted("while it waits", run, ended, left)
    origins = allowed_origins(env["VELMORA_RUN_DIR"])
    own = re.search(r"web pages of (\S+) may use", run.text())
    check(own and all(o in origins for o in kept + [own.group(1)]),
          "AllowedOrigins holds %r after run.sh: not the origins %r and run.sh's own" % (origins, kept))
    try:
        check_stages(env, work)
    except Exception as error:
        check(False, "%s: %r" % (type(error).__name__, error))
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("run.sh: every printed command answered as printed, and one Ctrl-C ended all it started")
    return 0


if __name__ == "__main__":
    sys.exit(main())
