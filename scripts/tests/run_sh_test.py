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
- Ctrl-C (SIGINT to run.sh's process group) ends run.sh and everything it started.
"""
import base64
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="run-sh-test.")
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    env.update(HOME=os.path.join(work, "home"), XDG_RUNTIME_DIR=runtime, VELMORA_RUN_BUILD=build,
               VELMORA_RUN_DIR=os.path.join(work, "env"))
    os.makedirs(env["HOME"])
    # The user's shell: run.sh's own exports are not there.
    user = {k: v for k, v in env.items() if not k.startswith("VELMORA_RUN")}
    run = subprocess.Popen([os.path.join(ROOT, "run.sh")], env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, start_new_session=True)
    lines = []
    deadline = time.time() + 300
    try:
        while time.time() < deadline:
            line = run.stdout.readline().decode("utf-8", "replace")
            if not line:
                break
            lines.append(line)
            print(line, end="", flush=True)
            if line.startswith("Press Ctrl-C to stop."):
                break
        printout = Printout(lines)
        if check(printout.text.rstrip().endswith("Press Ctrl-C to stop."), "run.sh did not get ready"):
            display = re.search(r"virtual X server (:\d+)", printout.text)
            if check(display, "run.sh made no virtual display"):
                display = display.group(1)
                for part in (lambda: check_endpoints(printout, user),
                             lambda: check_page_login(printout, user, display, work),
                             lambda: check_scs_signature(printout, user, display, work),
                             lambda: check_cards(printout, user, display), lambda: check_pkcs11(printout, user)):
                    try:
                        part()
                    except Exception as error:  # one part's failure does not hide the others'
                        check(False, "%s: %r" % (type(error).__name__, error))
    finally:
        # Ctrl-C: the terminal signals the whole foreground process group.
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGINT)
        try:
            rest = run.communicate(timeout=120)[0].decode("utf-8", "replace")
        except subprocess.TimeoutExpired:
            os.killpg(run.pid, signal.SIGKILL)
            rest = run.communicate()[0].decode("utf-8", "replace")
        print(rest, end="")
    check("Everything started here has ended." in rest, "run.sh did not end everything it started")
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("run.sh: every printed command answered as printed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
