#!/usr/bin/env python3
"""Every command of the top-level README, run as written.

The sh blocks of README.md are read and split into commands (a line ending
in a backslash goes on on the next one; a comment after a blank is not part
of the command). Each command must be run either by CI (a line of .ci/run,
or of ./test.sh, which .ci/run runs) or by one of the scenarios below, which
name the commands by their exact text and run that text unchanged through
bash, from the repository's root, in the order of the README. Between two
commands a scenario waits, with a time-out that names what it waited for,
for what a person would see before typing the next one (a program
registered, a reader connected, a route printed). A README command that no
scenario and no CI line runs, or a scenario command that the README no
longer holds, fails the test.

The commands use fixed names: the naming ports 2809 and 2899, /tmp/ns and
/tmp/route, build/route, the overhead locator's shared-memory key 16000. So
that they meet nothing else of the machine, the test runs itself in private
network, mount, process and IPC namespaces with a private /tmp when the
machine allows them (unshare, of the Debian package
util-linux, which the test cannot do without); otherwise it says why and
runs on the host, where those ports must be free.

usage: readme_commands_test.py SOURCE_DIR
"""

import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

SOURCE_DIR = None
BIN = None

# --- the README's commands ----------------------------------------------------


def strip_comment(line):
    """The line without a trailing comment: '#' after a blank, outside quotes."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] in " \t"):
            return line[:i].rstrip()
    return line.rstrip()


def readme_commands(path):
    """The commands of the sh blocks, in order, as bash would read them."""
    commands = []
    in_block = False
    pending = ""
    with open(path) as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("```"):
                in_block = line == "```sh"
                continue
            if not in_block:
                continue
            if line.endswith("\\"):
                pending += line[:-1]
                continue
            command = strip_comment(pending + line).strip()
            pending = ""
            if command:
                commands.append(command)
    return commands


def ci_lines():
    """The lines that CI runs: .ci/run, and ./test.sh when .ci/run runs it."""
    def lines(path):
        with open(path) as f:
            return [l.strip() for l in f if l.strip() and not l.lstrip().startswith("#")]

    run = lines(os.path.join(SOURCE_DIR, ".ci/run"))
    out = list(run)
    if "./test.sh" in run:
        out += lines(os.path.join(SOURCE_DIR, "test.sh"))
    return out


# --- waiting ------------------------------------------------------------------


def wait_until(what, condition, timeout_s):
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited %g s for %s" % (timeout_s, what() if callable(what) else what))
        time.sleep(0.1)


def tool(*args, naming="127.0.0.1:2809"):
    """A control tool's output, or None when it failed."""
    try:
        r = subprocess.run([os.path.join(BIN, "morletctl"), "-n", naming] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30, text=True)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 else None


def listening(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def registered(component):
    out = tool("state", component)
    return out is not None and out.startswith(component + " ")


def gone(component):
    return not registered(component)


def reader_connected(component):
    out = tool("show", component)
    return out is not None and "-> tool:" in out


# --- running commands -----------------------------------------------------------


class Output:
    """Everything a process group writes, collected by a thread."""

    def __init__(self, stream):
        self.text = ""
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self._lock:
                self.text += chunk.decode(errors="replace")

    def get(self):
        with self._lock:
            return self.text

    def join(self, timeout_s=10):
        """Waits for the end of the output (every writer gone)."""
        self._thread.join(timeout_s)


def default_signals():
    # A person's shell: Ctrl-C ends what runs at the terminal.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Terminal:
    """One command run as at a terminal of its own: a process group that a
    Ctrl-C (SIGINT to the group) reaches."""

    def __init__(self, command):
        self.command = command
        self.process = subprocess.Popen(["bash", "-c", command], cwd=SOURCE_DIR, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=default_signals)
        self.output = Output(self.process.stdout)

    def wait_for_text(self, text, timeout_s):
        """Waits for the text; a command that ends without saying it fails
        the wait at once."""
        wait_until(lambda: "'%s' from `%s`; it said:\n%s" % (text, self.command, self.output.get()[-3000:]),
                   lambda: text in self.output.get() or self.process.poll() is not None, timeout_s)
        if text not in self.output.get():
            self.output.join()  # the rest of what the ended command wrote
        if text not in self.output.get():
            raise AssertionError("`%s` ended (status %s) without saying '%s'; it said:\n%s" %
                                 (self.command, self.process.returncode, text, self.output.get()[-3000:]))

    def finish(self, timeout_s):
        try:
            self.process.wait(timeout_s)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("`%s` did not end within %g s; it said:\n%s" %
                                 (self.command, timeout_s, self.output.get()[-3000:]))
        self.output.join()
        self.process.stdout.close()
        return self.process.returncode, self.output.get()

    def ctrl_c(self, timeout_s):
        os.killpg(self.process.pid, signal.SIGINT)
        return self.finish(timeout_s)

    def kill(self):
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait(10)
        self.process.stdout.close()


class Shell:
    """One bash session, as a person types into it: each command's text is
    run unchanged by the session (so '&' and '%1' mean what they say), and
    its status is known once it has returned."""

    def __init__(self):
        # The session reads its commands from descriptor 3, so that a command
        # reading its standard input finds /dev/null, not the next command.
        loop = 'exec 3<&0 0</dev/null; while IFS= read -r -u 3 line; do eval "$line"; printf "\\n@@status %s\\n" "$?"; done'
        self.process = subprocess.Popen(["bash", "--noprofile", "--norc", "-c", loop], cwd=SOURCE_DIR,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        start_new_session=True, preexec_fn=default_signals)
        self.output = Output(self.process.stdout)
        self.count = 0

    def run(self, command, timeout_s=120):
        """Runs `command`; returns its status and what the session wrote
        while it ran."""
        start = len(self.output.get())
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        self.count += 1
        pattern = re.compile(r"\n@@status (\d+)\n")
        found = []

        def done():
            m = list(pattern.finditer(self.output.get(), start))
            if m:
                found.append(m[0])
            return bool(m)

        wait_until("`%s` to return" % command, done, timeout_s)
        text = self.output.get()[start:found[0].start()]
        return int(found[0].group(1)), text

    def close(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(10)
        self.process.stdin.close()
        self.output.join()
        self.process.stdout.close()


# --- the scenarios --------------------------------------------------------------
# Each names the README commands it runs, by their text.

MAIN_JOB = "./run.sh"
KEEP = "./run.sh --keep"
ROUTE_READER = "build/bin/morletport read RouteShaper0.min_path"
GOAL = "build/bin/morletport write Dijkstra0.GoalPosition '{tm: {sec: 2, nsec: 0}, x: 110.5, y: -90.5, theta: 3.14}'"
LIST = "build/bin/morletctl list"
SECOND_SYSTEM = "deploy/route/run-route.sh build --goal 250.5 -30.5 3.14 --out /tmp/route --naming 127.0.0.1:2899"
NS_DIR = "mkdir -p /tmp/ns"
NAMES = "omniNames -start 2809 -always -datadir /tmp/ns -ORBendPoint giop:tcp:127.0.0.1:2809 &"
KILL_NAMES = "kill %1"

ALONE = [
    NS_DIR,
    NAMES,
    "build/bin/RouteShaperComp &",
    "build/bin/morletctl activate RouteShaper0",
    "build/bin/morletport read RouteShaper0.min_path -c 1 &",
    "build/bin/morletport write RouteShaper0.Path '{path_list: [{x: 1, y: 0}, {x: 1, y: 2, theta: 1.57}]}'",
    "build/bin/morletctl shutdown RouteShaperComp",
    KILL_NAMES,
]

MANAGER = ("build/bin/morlet-manager -o manager.modules.path=build/lib "
           "-o manager.modules.load=GoalSeeker,VelocitySelector,Odometry "
           "                         -o manager.components.create=GoalSeeker,VelocitySelector,Odometry &")
TOUR = [
    NS_DIR,
    NAMES,
    MANAGER,
    "build/bin/morletctl list",
    "build/bin/morletctl show Odometry0",
    "build/bin/morletctl get Odometry0",
    "build/bin/morletctl set Odometry0 lengthOfAxle 0.45",
    "build/bin/morletctl connect GoalSeeker0.velocity VelocitySelector0.inVelAuto",
    "build/bin/morletctl activate GoalSeeker0",
    "build/bin/morletctl activate VelocitySelector0",
    "build/bin/morletport type GoalSeeker0.targetPos",
    "build/bin/morletport read VelocitySelector0.outVel -c 3 &",
    "build/bin/morletport write GoalSeeker0.targetPos '{tm: {sec: 1, nsec: 0}, data: [1, 2, 0, 0, 0, 0]}'",
    "build/bin/morletctl shutdown morlet-manager",
    KILL_NAMES,
]

SCENARIO_COMMANDS = [MAIN_JOB, KEEP, ROUTE_READER, GOAL, LIST, SECOND_SYSTEM] + ALONE + TOUR

# A whole run of the main job may first install and build what is missing.
JOB_LIMIT_S = 900


class ReadmeCommands(unittest.TestCase):

    def setUp(self):
        self.assertFalse(listening(2809), "port 2809, which the README's commands use, is taken")
        self.shells = []
        self.terminals = []

    def tearDown(self):
        # A failed step leaves its systems up: Ctrl-C gives them the
        # orderly stop they would get from a person.
        for t in self.terminals:
            if t.process.poll() is None:
                try:
                    t.ctrl_c(180)
                except AssertionError:
                    pass
        for s in self.shells:
            s.close()

    def shell(self):
        s = Shell()
        self.shells.append(s)
        return s

    def terminal(self, command):
        t = Terminal(command)
        self.terminals.append(t)
        return t

    def expect(self, shell, command, said=None, timeout_s=120):
        status, text = shell.run(command, timeout_s)
        self.assertEqual(status, 0, "`%s` ended with status %d:\n%s" % (command, status, text))
        if said is not None:
            self.assertRegex(text, said, "`%s` said:\n%s" % (command, text))
        return text

    def test_every_command_is_run_by_a_scenario_or_by_ci(self):
        commands = readme_commands(os.path.join(SOURCE_DIR, "README.md"))
        ci = ci_lines()
        self.assertIn("./test.sh", ci, ".ci/run must run ./test.sh")
        scenario = set(SCENARIO_COMMANDS)
        for command in commands:
            self.assertTrue(command in scenario or command in ci,
                            "the README's command `%s` is run by no scenario of this test and by no CI line" %
                            command)
        for command in scenario:
            self.assertIn(command, commands, "the README no longer holds `%s`" % command)

    def test_the_main_job(self):
        t = self.terminal(MAIN_JOB)
        status, said = t.finish(JOB_LIMIT_S)
        self.assertEqual(status, 0, said[-4000:])
        self.assertRegex(said, r"\n   \d+ way-points\n")
        self.assertRegex(said, r"== goal reached after \d+ s\n")
        self.assertRegex(said, r"true pose of the base: .*\(0\.[0-2]\d* m from the goal\)")
        self.assertIn("== picture of the drive: %s/build/robot/robot.png" % SOURCE_DIR, said)
        self.assertIn("   stopped the naming service\n", said)

    def test_keep_goals_by_hand_a_second_system_and_ctrl_c(self):
        job = self.terminal(KEEP)
        job.wait_for_text("== the system keeps running", JOB_LIMIT_S)

        reader = self.terminal(ROUTE_READER)
        wait_until("the route reader connected to RouteShaper0.min_path", lambda: reader_connected("RouteShaper0"), 30)

        sh = self.shell()
        self.expect(sh, GOAL)
        reader.wait_for_text("path_list: [{type: 2", 60)
        self.assertRegex(reader.output.get(), r"x: 110\.5, y: -90\.5, theta: 3\.14,")
        # The kept run follows the goal sent by hand and says where the base stopped.
        job.wait_for_text("== a goal came from elsewhere: a route of", 60)
        self.expect(sh, LIST, r"Dijkstra0 +ACTIVE\n")

        said = self.expect(sh, SECOND_SYSTEM, None, JOB_LIMIT_S)
        self.assertRegex(said, r"\n   \d+ way-points\n")
        self.assertIn("250.50     -30.50", said)
        self.assertIn("   stopped the naming service\n", said)
        self.assertTrue(os.path.isfile("/tmp/route/route.png"))
        self.expect(sh, LIST, r"Dijkstra0 +ACTIVE\n")  # the first system goes on

        wait_until("the kept run to report where the base stopped",
                   lambda: re.search(r"a goal came from elsewhere(.|\n)*== goal reached after \d+ s\n", job.output.get()),
                   120)
        status, _ = reader.ctrl_c(30)
        self.assertEqual(status, 0, "the port tool ends cleanly on Ctrl-C")
        status, said = job.ctrl_c(180)
        self.assertEqual(status, 130, said[-4000:])
        self.assertIn("== stopping the system (Ctrl-C)\n", said)
        self.assertIn("   sim stopped (exited 0)\n", said)
        self.assertIn("   stopped the naming service\n", said)
        self.assertFalse(listening(2809))

    def test_one_component_alone(self):
        sh = self.shell()
        steps = iter(ALONE)
        self.expect(sh, next(steps))
        self.expect(sh, next(steps))
        wait_until("the naming service at 2809", lambda: tool("list") is not None, 30)
        self.expect(sh, next(steps))
        wait_until("RouteShaper0 registered", lambda: registered("RouteShaper0"), 30)
        self.expect(sh, next(steps), r"RouteShaper0 ACTIVE\n")
        self.expect(sh, next(steps))
        wait_until("the reader connected to RouteShaper0.min_path", lambda: reader_connected("RouteShaper0"), 30)
        self.expect(sh, next(steps))
        wait_until("the way-points printed by the reader",
                   lambda: "path_list: [{type: 2, coordinate: 0, x: 1, y: 0, theta: 0," in sh.output.get(), 30)
        self.expect(sh, next(steps), r"RouteShaperComp shutting down\n")
        wait_until("RouteShaper0 gone", lambda: gone("RouteShaper0"), 30)
        self.expect(sh, next(steps))
        wait_until("the naming service ended", lambda: not listening(2809), 30)

    def test_running_components_with_the_control_and_port_tools(self):
        sh = self.shell()
        steps = iter(TOUR)
        self.expect(sh, next(steps))
        self.expect(sh, next(steps))
        wait_until("the naming service at 2809", lambda: tool("list") is not None, 30)
        self.expect(sh, next(steps))
        wait_until("the three components registered",
                   lambda: all(registered(c) for c in ("GoalSeeker0", "VelocitySelector0", "Odometry0")), 30)
        self.expect(sh, next(steps), r"GoalSeeker0 +INACTIVE\n(.|\n)*manager morlet-manager\n")
        self.expect(sh, next(steps), r"CurrentWheelAngle +in +TimedDoubleSeq(.|\n)*  cycles: 1000 Hz set")
        self.expect(sh, next(steps), r"lengthOfAxle = 0\.441\n")
        self.expect(sh, next(steps), r"Odometry0 lengthOfAxle = 0\.45\n")
        self.expect(sh, next(steps), r"connected GoalSeeker0\.velocity VelocitySelector0\.inVelAuto")
        self.expect(sh, next(steps), r"GoalSeeker0 ACTIVE\n")
        self.expect(sh, next(steps), r"VelocitySelector0 ACTIVE\n")
        self.expect(sh, next(steps), r"TimedDoubleSeq")
        self.expect(sh, next(steps))
        wait_until("the reader connected to VelocitySelector0.outVel", lambda: reader_connected("VelocitySelector0"),
                   30)
        self.expect(sh, next(steps))
        wait_until("three velocity commands printed by the reader",
                   lambda: len(re.findall(r"vx: [0-9.e+-]+, vy: 0, w: ", sh.output.get())) >= 3, 30)
        self.expect(sh, next(steps), r"morlet-manager shutting down\n")
        wait_until("the components gone", lambda: gone("GoalSeeker0"), 30)
        self.expect(sh, next(steps))
        wait_until("the naming service ended", lambda: not listening(2809), 30)


# --- isolation ------------------------------------------------------------------


def bring_loopback_up():
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sh", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))


def private_tmp():
    """Covers /tmp with an empty one of this namespace's own. A checkout that
    lies under /tmp is put aside first and bound back at its own path, so the
    commands still find it."""
    source = os.path.realpath(SOURCE_DIR)
    under_tmp = source == "/tmp" or source.startswith("/tmp/")
    aside = "/mnt"
    if under_tmp:
        subprocess.run(["mount", "--bind", source, aside], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    if under_tmp:
        os.makedirs(source, exist_ok=True)
        subprocess.run(["mount", "--bind", aside, source], check=True)


def isolate():
    """Runs this test again in a private network namespace and /tmp when
    unshare allows it; returns its status then, 1 when unshare is missing,
    or None to run here (having said why)."""
    unshare = shutil.which("unshare")
    if not unshare:
        print("readme_commands_test: unshare is not installed (Debian package util-linux; "
              "scripts/setup.sh installs it)", file=sys.stderr)
        return 1
    # A process namespace of its own too: whatever a failed step leaves
    # running ends with the test. And System V IPC of its own: the robot's
    # shared-memory key is the default one.
    command = [unshare, "--user", "--map-root-user", "--net", "--mount", "--pid", "--ipc", "--fork"]
    trial = subprocess.run(command + ["true"], stderr=subprocess.PIPE, text=True)
    if trial.returncode != 0:
        print("readme_commands_test: unshare refused a private namespace here: " + trial.stderr.strip())
        return None
    env = dict(os.environ, README_TEST_ISOLATED="1")
    return subprocess.run(command + [sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode


def main():
    global SOURCE_DIR, BIN
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    SOURCE_DIR = os.path.abspath(sys.argv[1])
    BIN = os.path.join(SOURCE_DIR, "build", "bin")
    if not os.environ.get("README_TEST_ISOLATED"):
        status = isolate()
        if status is not None:
            return status
        print("readme_commands_test: no private network namespace here; the commands run on the host")
    else:
        bring_loopback_up()
        private_tmp()
        print("readme_commands_test: in a private network namespace and /tmp")
    os.environ.pop("MORLET_NAMING", None)
    os.chdir(SOURCE_DIR)
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
