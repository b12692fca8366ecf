#!/usr/bin/env python3
"""What a running deployment costs: CPU and resident memory of each of its
processes, at rest and while the base drives, and the time from a goal to
the first motion of the wheels.

Two ways to run it:

  measure.py BUILD_DIR [--deployment robot|route] [--out DIR] [--settle-s N] [--rest-s N] [--drive-s N]
             [--goal X Y THETA] [--setting "KEY: VALUE"]...
      Lays out a run tree of the whole robot (deploy/robot/, the default)
      or of the route deployment (deploy/route/) in DIR (default
      BUILD_DIR/bench-robot), starts it with morlet-launch on a naming
      service of its own, measures it at rest (every component active, no
      goal), sends a goal once the live pose flows, times the first motion,
      measures while the base drives, and stops everything. The route
      deployment cannot drive by itself: the path follower is added, fed by
      the odometry, which gets one localised pose at the start pose. Each
      --setting is added to the run tree's launch file (a variant to
      compare, such as "motion.config.VemmetVt20.exec_cxt.periodic.rate: 50").

  measure.py --attach LAUNCH_FILE [--window-s N]
      Measures the processes of a deployment that morlet-launch runs from
      LAUNCH_FILE now (for example one left up by run.sh --keep), as they
      are, over one window; changes nothing.

CPU is the process's user and system time over the window, as a share of
one core (/proc/PID/stat); memory is its resident set (VmRSS of
/proc/PID/status), the largest seen in the window, sampled every second.
The time to first motion runs from the goal written on the route
planner's "GoalPosition" to the first line of the simulated servo
controller's motion log in which a wheel turns; the log's clock is the
monotonic clock, so both ends are read on one clock.

The report goes to standard output and to DIR/report.md.
"""
import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TICKS = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


class Failure(Exception):
    pass


# --- the launch file ---------------------------------------------------------

def read_launch(path):
    """The launch file's settings as a dict; the processes' entries as a list
    of (name, program, dir) with dir absolute."""
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or ":" not in line:
                continue
            key, value = line.split(":", 1)
            settings[key.strip()] = value.strip()
    base = os.path.dirname(os.path.abspath(path))
    processes = []
    for name in [p.strip() for p in settings.get("processes", "").split(",") if p.strip()]:
        program = os.path.basename(settings.get(name + ".program", name))
        workdir = os.path.normpath(os.path.join(base, settings.get(name + ".dir", ".")))
        processes.append((name, program, workdir))
    return settings, processes


# --- /proc -------------------------------------------------------------------

def proc_stat(pid):
    """(name, the fields after it) of /proc/PID/stat, or None when the process is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    return text[text.index("(") + 1:text.rindex(")")], text[text.rindex(")") + 2:].split()


def stat_of(pid):
    """(name, ppid, cpu ticks, start time) or None when the process is gone."""
    stat = proc_stat(pid)
    if stat is None:
        return None
    name, fields = stat
    return name, int(fields[1]), int(fields[11]) + int(fields[12]), int(fields[19])


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def all_pids():
    return [int(d) for d in os.listdir("/proc") if d.isdigit()]


def descendants(root):
    children = {}
    for pid in all_pids():
        s = stat_of(pid)
        if s:
            children.setdefault(s[1], []).append(pid)
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def launcher_of(launch_file):
    """The pid of the morlet-launch process that runs `launch_file`."""
    wanted = os.path.realpath(launch_file)
    for pid in all_pids():
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
            cwd = os.readlink("/proc/%d/cwd" % pid)
        except OSError:
            continue
        if not argv or os.path.basename(argv[0]) != "morlet-launch" or "stop" in argv[1:2]:
            continue
        for arg in argv[1:]:
            if os.path.realpath(os.path.join(cwd, arg)) == wanted:
                return pid
    return None


def label_processes(launcher, processes, extra):
    """pid -> label for every process below the launcher (named after the
    launch file's entries by program and working directory) and the extra
    processes the measurement added {pid: label}."""
    labels = {}
    for pid in descendants(launcher):
        s = stat_of(pid)
        if not s:
            continue
        try:
            exe = os.path.basename(os.readlink("/proc/%d/exe" % pid))
            cwd = os.readlink("/proc/%d/cwd" % pid)
        except OSError:
            exe, cwd = s[0], ""
        label = None
        for name, program, workdir in processes:
            if exe == program and os.path.realpath(cwd) == os.path.realpath(workdir):
                label = "%s (%s)" % (name, program)
        if label is None:
            parent = labels.get(s[1])
            label = exe + (" below " + parent.split(" ")[0] if parent else "")
        labels[pid] = label
    labels.update(extra)
    return labels


def measure(labels, window_s):
    """{pid: (cpu share of one core, largest RSS in kB)} over the window."""
    start = {pid: stat_of(pid) for pid in labels}
    largest = {pid: rss_kb(pid) for pid in labels}
    t0 = time.monotonic()
    while time.monotonic() - t0 < window_s:
        time.sleep(min(1.0, max(0.0, window_s - (time.monotonic() - t0))))
        for pid in labels:
            largest[pid] = max(largest[pid], rss_kb(pid))
    elapsed = time.monotonic() - t0
    result = {}
    for pid in labels:
        end = stat_of(pid)
        if not start[pid] or not end or end[3] != start[pid][3]:
            result[pid] = None  # gone, or another process with the pid
            continue
        result[pid] = ((end[2] - start[pid][2]) / TICKS / elapsed, largest[pid])
    return result


def table(labels, columns):
    """Markdown: one row per process, two cells (CPU %, RSS MB) per column."""
    head = "| process | pid |" + "".join(" %s CPU %% | %s RSS MB |" % (c, c) for c, _ in columns)
    rule = "|---|---:|" + "---:|---:|" * len(columns)
    rows = [head, rule]
    totals = [[0.0, 0.0] for _ in columns]
    for pid in sorted(labels, key=lambda p: labels[p]):
        cells = ""
        for i, (_, data) in enumerate(columns):
            value = data.get(pid)
            if value is None:
                cells += " - | - |"
                continue
            cells += " %.1f | %.1f |" % (value[0] * 100, value[1] / 1024)
            totals[i][0] += value[0] * 100
            totals[i][1] += value[1] / 1024
        rows.append("| %s | %d |%s" % (labels[pid], pid, cells))
    rows.append("| **total** | |" + "".join(" **%.1f** | **%.1f** |" % (c, m) for c, m in totals))
    return "\n".join(rows)


# --- the system --------------------------------------------------------------

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class System:
    def __init__(self, build, out, naming):
        self.bin = os.path.join(build, "bin")
        self.out = out
        self.naming = naming
        self.env = dict(os.environ, MORLET_NAMING=naming)

    def tool(self, *args, timeout=60, check=True):
        run = subprocess.run([os.path.join(self.bin, args[0])] + list(args[1:]), env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
        if check and run.returncode != 0:
            raise Failure("%s ended with status %d:\n%s" % (" ".join(args), run.returncode, run.stdout))
        return run.stdout

    def wait_for(self, what, condition, timeout_s):
        deadline = time.monotonic() + timeout_s
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.1)
        if not condition():
            raise Failure("waited %g s for %s in vain" % (timeout_s, what))


def motion_lines(path, offset):
    """Lines of the motion log from byte `offset` on: (time_s, left_veloc, right_veloc)."""
    with open(path, "rb") as f:
        f.seek(offset)
        data = f.read()
    lines = []
    for line in data.decode(errors="replace").splitlines():
        parts = line.split()
        if len(parts) >= 6 and not line.startswith("#"):
            try:
                lines.append((float(parts[0]), float(parts[4]), float(parts[5])))
            except ValueError:
                pass
    return lines


# Each deployment: its run tree's maker, its launch file, what the launcher
# says once it is up, its title and its default goal.
DEPLOYMENTS = {
    "robot": ("deploy/robot/make-run-tree.sh", "robot.launch", "robot is running", "Whole robot",
              ["120.5", "-85.5", "0"]),
    "route": ("deploy/route/make-run-tree.sh", "route.launch", "route is running", "Route deployment",
              ["260.5", "-50.5", "1.5708"]),
}


def add_follower(system, out, naming, settings):
    """What the route deployment lacks to drive: the path follower between
    the route shaper, the odometry and the goal seeker (whose pose then
    comes from the follower alone), and a first localised pose for the
    odometry. Returns the follower's process."""
    follower_log = open(os.path.join(out, "logs/follower.log"), "w")
    follower = subprocess.Popen([os.path.join(system.bin, "PathFollowerComp"), "-o", "manager.name=follower",
                                 "-o", "corba.naming_service=" + naming],
                                cwd=os.path.join(out, "run/follower"), stdout=follower_log,
                                stderr=subprocess.STDOUT, env=system.env)
    system.wait_for("PathFollower0 to register",
                    lambda: "INACTIVE" in system.tool("morletctl", "state", "PathFollower0", check=False), 60)
    system.tool("morletctl", "disconnect", "PoseSeeder0.Position", "GoalSeeker0.currentPos")
    for a, b in (("RouteShaper0.min_path", "PathFollower0.min_path"),
                 ("Odometry0.OdometryPosition", "PathFollower0.OdometryPosition"),
                 ("PathFollower0.targetPos", "GoalSeeker0.targetPos"),
                 ("PathFollower0.currentPos", "GoalSeeker0.currentPos")):
        system.tool("morletctl", "connect", a, b)
    system.tool("morletctl", "activate", "PathFollower0")
    x = settings.get("pose.config.PoseSeeder0.conf.default.01_x", "1.5")
    y = settings.get("pose.config.PoseSeeder0.conf.default.02_y", "2.0")
    th = settings.get("pose.config.PoseSeeder0.conf.default.03_th", "0.0")
    system.tool("morletport", "write", "Odometry0.LocalizedPosition",
                "{data: {position: {x: %s, y: %s}, heading: %s}}" % (x, y, th))
    return follower


def full_run(args):
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, "bench-robot"))
    naming = "127.0.0.1:%d" % free_port()
    maker, launch_name, up_line, title, default_goal = DEPLOYMENTS[args.deployment]
    goal = args.goal or default_goal
    subprocess.run([os.path.join(ROOT, maker), build, out, naming], check=True)
    launch_file = os.path.join(out, launch_name)
    if args.setting:
        with open(launch_file, "a") as f:
            f.write("\n# Settings of this measurement (measure.py --setting).\n")
            for line in args.setting:
                f.write(line + "\n")
    settings, processes = read_launch(launch_file)
    system = System(build, out, naming)
    # No sound card needed: the audio cue's player writes to ALSA's null device.
    system.env.setdefault("AUDIODEV", "null")
    os.makedirs(os.path.join(out, "run/follower"), exist_ok=True)
    launch_out = open(os.path.join(out, "logs/launch.out"), "w")
    launcher = subprocess.Popen([os.path.join(system.bin, "morlet-launch"), launch_file], stdout=launch_out,
                                stderr=subprocess.STDOUT, env=system.env)
    follower = None
    report = []
    try:
        def running():
            if launcher.poll() is not None:
                raise Failure("morlet-launch ended (status %d); see %s/logs" % (launcher.returncode, out))
            with open(os.path.join(out, "logs/launch.out")) as f:
                return up_line in f.read()
        system.wait_for("the deployment to come up", running, 400)
        time.sleep(args.settle_s)
        labels = label_processes(launcher.pid, processes, {})
        print("measuring %d processes at rest for %g s" % (len(labels), args.rest_s), flush=True)
        rest = measure(labels, args.rest_s)

        extra = {}
        if args.deployment == "route":
            follower = add_follower(system, out, naming, settings)
            extra = {follower.pid: "follower (PathFollowerComp, added)"}
        # The goal once the follower's pose flows: the whole robot's route
        # planner plans from it, and the goal seeker steers by it.
        system.tool("morletport", "read", "PathFollower0.currentPos", "-c", "1", "-t", "60", timeout=90)

        # The goal goes through a port tool connected beforehand, so that the
        # time counts from the write, not from the tool's start.
        writer = subprocess.Popen([os.path.join(system.bin, "morletport"), "write", "Dijkstra0.GoalPosition", "-"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  env=system.env)
        system.wait_for("the goal writer to connect to Dijkstra0.GoalPosition",
                        lambda: ("tool:%d" % writer.pid) in system.tool("morletctl", "show", "Dijkstra0"), 30)
        motion_log = os.path.join(out, "run/motion/motion.log")
        offset = os.path.getsize(motion_log)
        lines = motion_lines(motion_log, 0)
        goal_sim_s = None
        sent = time.monotonic()
        if lines:
            # The log's clock is the simulator's monotonic clock less its start.
            clock_offset = sent - lines[-1][0]
        writer.stdin.write("{tm: {sec: %d, nsec: 0}, x: %s, y: %s, theta: %s}\n"
                           % (int(time.time()), goal[0], goal[1], goal[2]))
        writer.stdin.flush()
        sent = time.monotonic()
        goal_sim_s = sent - clock_offset if lines else None
        first_motion = {}

        def moving():
            for t, left, right in motion_lines(motion_log, offset):
                if left != 0.0 or right != 0.0:
                    first_motion["t"] = t
                    return True
            return False
        system.wait_for("the wheels to turn after the goal", moving, 120)
        writer.stdin.close()
        writer.wait(timeout=30)
        # The first motion line's clock against the goal's, both the
        # simulator's; the offset was read off the newest line at the goal,
        # which is at most one drive-unit cycle old.
        to_motion = first_motion["t"] - goal_sim_s if goal_sim_s is not None else float("nan")
        print("first motion %.3f s after the goal; measuring while driving for %g s" % (to_motion, args.drive_s),
              flush=True)
        labels = label_processes(launcher.pid, processes, extra)
        driving = measure(labels, args.drive_s)
        with open(os.path.join(out, "logs/follower.log")) as f:
            handed = len(re.findall(r"way-point \d+ of", f.read()))

        report.append("# %s: cost per process\n" % title)
        report.append("Measured %s on %s (%d cores); rest: %g s after a %g s settle; driving: %g s from the "
                      "first motion.\n" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), socket.gethostname(),
                                           os.cpu_count(), args.rest_s, args.settle_s, args.drive_s))
        report.append(table(labels, [("rest", rest), ("driving", driving)]))
        report.append("\nTime from the goal to the first motion of the wheels: **%.3f s** (goal %s %s %s; "
                      "way-points handed while measuring: %d).\n" % (to_motion, *goal, handed))
        with open(motion_log) as f:
            counts = [l.split() for l in f if not l.startswith("#") and len(l.split()) >= 4]
        if counts:
            report.append("Wheel travel in the run (motion log, counts of forward travel): left %s, right %s.\n"
                          % (counts[-1][2], counts[-1][3]))
        if args.setting:
            report.append("Settings added: %s.\n" % "; ".join("`%s`" % line for line in args.setting))
    finally:
        if follower and follower.poll() is None:
            follower.send_signal(signal.SIGTERM)
            try:
                follower.wait(timeout=30)
            except subprocess.TimeoutExpired:
                follower.kill()
        if launcher.poll() is None:
            system.tool("morlet-launch", "stop", launch_file, check=False, timeout=120)
            try:
                launcher.wait(timeout=180)
            except subprocess.TimeoutExpired:
                launcher.terminate()
                launcher.wait()
    text = "\n".join(report)
    print(text)
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write(text + "\n")


def attach(args):
    settings, processes = read_launch(args.attach)
    launcher = launcher_of(args.attach)
    if launcher is None:
        raise Failure("no morlet-launch runs %s" % args.attach)
    labels = label_processes(launcher, processes, {})
    print("measuring %d processes for %g s" % (len(labels), args.window_s), flush=True)
    window = measure(labels, args.window_s)
    print(table(labels, [("window", window)]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", help="the build directory (a full run)")
    parser.add_argument("--out", help="the run tree (default BUILD/bench-robot)")
    parser.add_argument("--settle-s", type=float, default=5.0, help="wait after start-up before measuring")
    parser.add_argument("--rest-s", type=float, default=20.0, help="the window at rest")
    parser.add_argument("--drive-s", type=float, default=20.0, help="the window while driving")
    parser.add_argument("--deployment", choices=sorted(DEPLOYMENTS), default="robot",
                        help="the whole robot (default) or the route deployment")
    parser.add_argument("--goal", nargs=3, metavar=("X", "Y", "THETA"),
                        help="default: 120.5 -85.5 0 for the robot, 260.5 -50.5 1.5708 for the route")
    parser.add_argument("--setting", action="append", metavar='"KEY: VALUE"',
                        help="a line added to the run tree's launch file (repeatable)")
    parser.add_argument("--attach", metavar="LAUNCH_FILE", help="measure a running deployment")
    parser.add_argument("--window-s", type=float, default=20.0, help="the window with --attach")
    args = parser.parse_args()
    if bool(args.build) == bool(args.attach):
        parser.error("give either a build directory or --attach LAUNCH_FILE")
    try:
        attach(args) if args.attach else full_run(args)
    except Failure as e:
        print("measure.py: %s" % e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
