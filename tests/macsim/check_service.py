#!/usr/bin/env python3
"""Checks what service_driver left: outputs, exit codes, tool calls, dialogs and files.

    check_service.py STATE_DIR AGENT_BINARY
"""
import os
import plistlib
import sys

state, agent = sys.argv[1], sys.argv[2]
PREFIX = os.environ.get("MACSIM_TOKEN_PREFIX", "hxe1_")
steps = os.path.join(state, "steps")
failures = []

PROGRAM = "/Library/Halvorix/Agent/halvorix-agent"
LOG = "/Library/Logs/Halvorix/agent.log"
DAEMON_PLIST = "/Library/LaunchDaemons/com.halvorix.agent.plist"
TRAY_PLIST = "/Library/LaunchAgents/com.halvorix.agent.tray.plist"
TRAY_PROGRAM = "/Library/Halvorix/Agent/Halvorix Agent.app/Contents/MacOS/halvorix-tray"
CONFIG = "/Library/Application Support/Halvorix/Agent"
ADMIN = "installing or controlling the service needs administrator rights: run it with sudo\n"
NOT_INSTALLED = "the Halvorix Agent service is not installed\n"
LATER = "Enrol later with: sudo /Library/Halvorix/Agent/halvorix-agent enrol\n"
NO_TOKEN = "No enrolment token found. " + LATER
RECEIVED = "Token file received: the service enrols this Mac in the next minute.\n"
REFUSED = (f"That file does not hold a Halvorix enrolment token. A token starts with {PREFIX}. Make one in "
           "Halvorix under Admin > Device agents and save it in a text file.")


def fail(text):
    failures.append(text)


def read(name, mode="r"):
    with open(os.path.join(steps, name), mode) as f:
        return f.read()


def step(name):
    return int(read(name + ".code")), read(name + ".out"), read(name + ".err")


def expect(name, code, out=None, err=""):
    got_code, got_out, got_err = step(name)
    if got_code != code:
        fail(f"{name}: exit status {got_code}, want {code} (stderr {got_err!r})")
    if out is not None and got_out != out:
        fail(f"{name}: standard output\n  {got_out!r}\nwant\n  {out!r}")
    if err is not None and got_err != err:
        fail(f"{name}: standard error\n  {got_err!r}\nwant\n  {err!r}")


def calls(name):
    """The tool calls of one step: (tool, arguments) with multi-line arguments kept whole."""
    with open(os.path.join(state, "calls.log")) as f:
        text = f.read()
    section = ("\n" + text.split(f"== {name}\n", 1)[1]).split("\n== ", 1)[0]
    found = []
    for line in section.split("\n"):
        head = line.split("\t", 1)[0]
        if head in ("launchctl", "sudo", "stat") and "\t" in line:
            found.append([head, line.split("\t")[1]])
        elif found and line:
            found[-1][1] += "\n" + line  # the rest of an argument that holds a line break
    return found


def launchctl(name):
    return [args for tool, args in calls(name) if tool == "launchctl"]


def dialogs(name):
    """The argument lists osascript got in one step, in order."""
    found = []
    i = 1
    while os.path.exists(os.path.join(steps, f"{name}.osascript.{i}")):
        words = read(f"{name}.osascript.{i}", "rb").split(b"\0")[:-1]
        found.append([w.decode() for w in words])
        i += 1
    return found


def tree(name):
    entries = {}
    for line in read(name + ".tree").splitlines():
        path, owner, mode, inode, kind = line.split("\t")
        entries[path] = (owner, int(mode, 8), int(inode), kind)
    return entries


def expect_entry(entries, path, owner, mode, kind, label):
    if path not in entries:
        fail(f"{label}: {path} is missing")
        return
    got = entries[path]
    if (got[0], got[1], got[3]) != (owner, mode, kind):
        fail(f"{label}: {path} is {got[0]} {oct(got[1])} {got[3]}, want {owner} {oct(mode)} {kind}")


# --- the service command -----------------------------------------------------------------
expect("status-none", 3, "Service    not installed\n")
expect("stop-none", 3, "", NOT_INSTALLED)
expect("install-user", 1, "", ADMIN)
if launchctl("install-user"):
    fail("install-user: launchctl was called by a refused install")

installed_out = (f"Installed and started Halvorix Agent ({PROGRAM}).\n"
                 f"It reports every 4 hours. Log: {LOG}\n")
not_enrolled = ("This machine is not enrolled yet. Enrol it (as administrator) and the service starts "
                "reporting within 5 minutes.\n")
expect("install", 0, "Started the Halvorix shield in the menu bar.\n" + installed_out + not_enrolled)
if read("installed.same").strip() != "0":
    fail("install: the installed program differs from the agent that installed it")
for call in ("bootstrap system " + DAEMON_PLIST, "bootout gui/501/com.halvorix.agent.tray",
             "bootstrap gui/501 " + TRAY_PLIST):
    if call not in launchctl("install"):
        fail(f"install: no launchctl {call}: {launchctl('install')}")
with open(os.path.join(state, "calls.log")) as f:
    for line in f:
        parts = line.rstrip("\n").split("\t")
        if parts[0] in ("launchctl", "stat") and len(parts) == 3 and parts[2].strip() != "LC_ALL=C LANG=C":
            fail(f"{parts[0]} {parts[1]} ran with the locale {parts[2]!r}")

before, after = tree("before"), tree("installed")
for path in ("/Library/Halvorix", "/Library/Halvorix/Agent", "/Library/Logs/Halvorix"):
    if before.get(path, ("",))[0] == "root":
        fail(f"before: {path} should belong to a user at the start")
    expect_entry(after, path, "root", 0o755, "d", "install")
expect_entry(after, PROGRAM, "root", 0o755, "f", "install")
expect_entry(after, DAEMON_PLIST, "root", 0o644, "f", "install")
expect_entry(after, TRAY_PLIST, "root", 0o644, "f", "install")
for path in after:
    if path.endswith(".new"):
        fail(f"install: {path} was left behind")

header = ('<?xml version="1.0" encoding="UTF-8"?>\n'
          '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
          '<plist version="1.0">\n<dict>\n')
daemon_text = read("daemon.plist")
want_daemon = (header +
               "\t<key>Label</key>\n\t<string>com.halvorix.agent</string>\n"
               "\t<key>ProgramArguments</key>\n\t<array>\n"
               f"\t\t<string>{PROGRAM}</string>\n\t\t<string>run</string>\n"
               f"\t\t<string>-log-file</string>\n\t\t<string>{LOG}</string>\n\t</array>\n"
               "\t<key>RunAtLoad</key>\n\t<true/>\n\t<key>KeepAlive</key>\n\t<true/>\n"
               "\t<key>ThrottleInterval</key>\n\t<integer>60</integer>\n"
               "\t<key>ProcessType</key>\n\t<string>Background</string>\n"
               "\t<key>LowPriorityIO</key>\n\t<true/>\n\t<key>Nice</key>\n\t<integer>10</integer>\n"
               "\t<key>StandardErrorPath</key>\n\t<string>/Library/Logs/Halvorix/agent.stderr.log</string>\n"
               "</dict>\n</plist>\n")
if daemon_text != want_daemon:
    fail(f"daemon property list:\n{daemon_text}")
daemon = plistlib.loads(daemon_text.encode())
if daemon != {"Label": "com.halvorix.agent", "ProgramArguments": [PROGRAM, "run", "-log-file", LOG],
              "RunAtLoad": True, "KeepAlive": True, "ThrottleInterval": 60, "ProcessType": "Background",
              "LowPriorityIO": True, "Nice": 10, "StandardErrorPath": "/Library/Logs/Halvorix/agent.stderr.log"}:
    fail(f"daemon property list reads back as {daemon}")
tray_text = read("tray.plist")
want_tray = (header +
             "\t<key>Label</key>\n\t<string>com.halvorix.agent.tray</string>\n"
             f"\t<key>ProgramArguments</key>\n\t<array>\n\t\t<string>{TRAY_PROGRAM}</string>\n\t</array>\n"
             "\t<key>RunAtLoad</key>\n\t<true/>\n"
             "\t<key>LimitLoadToSessionType</key>\n\t<string>Aqua</string>\n"
             "\t<key>ProcessType</key>\n\t<string>Interactive</string>\n</dict>\n</plist>\n")
if tray_text != want_tray:
    fail(f"menu-bar property list:\n{tray_text}")
if plistlib.loads(tray_text.encode()) != {"Label": "com.halvorix.agent.tray", "ProgramArguments": [TRAY_PROGRAM],
                                          "RunAtLoad": True, "LimitLoadToSessionType": "Aqua",
                                          "ProcessType": "Interactive"}:
    fail("menu-bar property list does not read back")

running = f"Service    Halvorix Agent: running (pid 5474)\nProgram    {PROGRAM}\nLog        {LOG}\n"
expect("status-running", 0, running)

# Installed by the installed program: the same file stays; installed again: a new file.
expect("install-self", 0)
expect("install-again", 0)
inode = {name: tree(name)[PROGRAM][2] for name in ("installed", "self", "again")}
if inode["self"] != inode["installed"]:
    fail("install-self: the program was copied over itself")
if inode["again"] == inode["self"]:
    fail("install-again: the program was not replaced by a new file")
again = launchctl("install-again")
if "bootout system/com.halvorix.agent" not in again or again.index("bootout system/com.halvorix.agent") > again.index(
        "bootstrap system " + DAEMON_PLIST):
    fail(f"install-again: the old daemon was not booted out before the new one started: {again}")

expect("stop", 0, "Stopped Halvorix Agent. It starts again at the next boot; uninstall to remove it.\n")
expect("status-stopped", 1, f"Service    Halvorix Agent: not loaded\nProgram    {PROGRAM}\nLog        {LOG}\n")
expect("stop-stopped", 0)
if any(c.startswith("bootout") for c in launchctl("stop-stopped")):
    fail("stop-stopped: bootout asked for a service launchd does not know")
expect("start", 0, "Started Halvorix Agent.\n")
expect("start-running", 0, "Started Halvorix Agent.\n")
if launchctl("start-running") != ["print system/com.halvorix.agent"]:
    fail(f"start-running: {launchctl('start-running')}")
expect("start-refused", 1, "",
       f"launchctl bootstrap system {DAEMON_PLIST}: exit status 5: Bootstrap failed: 5: Input/output error\n")
refused = launchctl("start-refused")
if sum(c.startswith("bootstrap ") for c in refused) != 5 or sum(c.startswith("kickstart ") for c in refused) != 5:
    fail(f"start-refused: not five bootstrap attempts: {refused}")
expect("start-after-refusal", 0)
# launchd lists the old daemon for four more answers after the bootout: the agent waits for it
# to go instead of booting it out again or giving up.
expect("install-slow-release", 0)
for name in ("install-slow-release", "uninstall"):
    system = [c for c in launchctl(name) if c.endswith(" system/com.halvorix.agent")]
    if system.count("bootout system/com.halvorix.agent") != 1 or system.count("print system/com.halvorix.agent") < 5:
        fail(f"{name}: did not wait for launchd to let the old daemon go: {launchctl(name)}")
expect("uninstall-stuck", 1, "", "launchctl bootout system/com.halvorix.agent: the service is still loaded\n")
stuck = tree("stuck")
for path in (PROGRAM, DAEMON_PLIST, TRAY_PLIST):
    if path not in stuck:
        fail(f"uninstall-stuck: {path} was removed while the daemon still ran")
expect("uninstall", 0,
       "Removed Halvorix Agent. This machine's enrolment is still here: halvorix-agent forget removes it.\n")
gone = tree("uninstalled")
for path in ("/Library/Halvorix/Agent", DAEMON_PLIST, TRAY_PLIST):
    if path in gone:
        fail(f"uninstall: {path} is still there")
expect_entry(gone, "/Library/Logs/Halvorix", "root", 0o755, "d", "uninstall")
expect("status-after", 3, "Service    not installed\n")

# --- stage-enrol -ask ----------------------------------------------------------------------
for name in ("ask-nobody", "ask-loginwindow"):
    expect(name, 0, "No token file chosen (nobody is signed in). " + LATER)
    if dialogs(name):
        fail(f"{name}: a dialog was shown with nobody signed in")
expect("ask-cancel", 0, "No token file chosen (no token file chosen). " + LATER)
cancel = dialogs("ask-cancel")
script = cancel[0][1] if cancel and len(cancel[0]) > 1 else ""
if len(cancel) != 1 or cancel[0] != ["-e", script] or "choose file" not in script:
    fail(f"ask-cancel: dialogs {cancel}")
asuser = [args for tool, args in calls("ask-cancel") if tool == "launchctl"]
if len(asuser) != 1 or not asuser[0].startswith("asuser 501 /usr/bin/sudo -u alice /usr/bin/osascript -e "):
    fail(f"ask-cancel: launchctl calls {asuser}")

expect("ask-three", 0, NO_TOKEN)
three = dialogs("ask-three")
kinds = ["choose" if d[1] == script else "dialog" if "display dialog" in d[1] else "other" for d in three]
if kinds != ["choose", "dialog", "choose", "dialog", "choose"]:
    fail(f"ask-three: dialogs in the order {kinds}")
for d in three:
    if d[1] != script and d[2:] != [REFUSED]:
        fail(f"ask-three: the dialog's arguments {d[2:]}")
expect("ask-big", 0, NO_TOKEN)
if len(dialogs("ask-big")) != 2:
    fail(f"ask-big: {len(dialogs('ask-big'))} dialogs, want the file and the refusal")

expect("ask-odd", 0, RECEIVED)
odd = dialogs("ask-odd")
near_folder = '/Users/alice/Downloads/x" & (do shell script "touch /pwned") & "\\\n-e'
if odd != [["-e", script, near_folder]]:
    fail(f"ask-odd: dialog arguments {odd}")
if read("enrol.ini", "rb").decode() != f"[enrol]\r\nserver=https://hx.example\r\ntoken={PREFIX}OddNameToken7\r\n":
    fail(f"ask-odd: staged {read('enrol.ini', 'rb')!r}")
expect_entry(tree("staged"), CONFIG + "/enrol.ini", "root", 0o600, "f", "ask-odd")
expect("ask-staged", 0, "An enrolment is already waiting for the service: not asking for a token.\n")
if dialogs("ask-staged"):
    fail("ask-staged: a dialog was shown although an enrolment waits")
expect("ask-dash", 0, "No token file chosen (no token file chosen). " + LATER)
if dialogs("ask-dash") != [["-e", script]]:
    fail(f"ask-dash: dialog arguments {dialogs('ask-dash')}")
expect("ask-token", 0, RECEIVED)
if dialogs("ask-token") != [["-e", script, "/Users/alice/Downloads"]]:
    fail(f"ask-token: dialog arguments {dialogs('ask-token')}")

expect("ask-stopped", 0, "No token file chosen (context canceled). " + LATER)
if read("ask-stopped.left").strip():
    fail(f"ask-stopped: still running after the agent stopped: {read('ask-stopped.left').strip()}")

# No token ever reaches an output.
for name in sorted(os.listdir(steps)):
    if name.endswith((".out", ".err")) and PREFIX in read(name):
        fail(f"{name} shows a token")

if failures:
    print("FAIL:\n" + "\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("service install, status, stop, start, uninstall and stage-enrol -ask behaved as expected")
