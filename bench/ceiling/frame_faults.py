#!/usr/bin/env python3
"""Page faults per camera frame in the localisation loop (deploy/ceiling):
the minor page faults of each of its processes over a run of frames,
divided by the frames the grabber sent meanwhile.

  frame_faults.py BUILD_DIR [--out DIR] [--skip N] [--frames N]

Lays out the loop's run tree in DIR (default BUILD_DIR/bench-ceiling) with a
naming service of its own, starts it under morlet-launch, lets the first
--skip frames go by (default 25: start-up, the locator's table build), reads
the minor faults of every process below the launcher from /proc/PID/stat,
waits for --frames more frames (default 150; the sample video has 250), reads
them again, and stops everything. The frames are the frame grabber's cycles
(one frame each while the video lasts), read with morletctl show.

A minor fault is a page that a process touches for the first time: memory
that comes fresh from the system costs one per 4 KiB, so a 921,600-byte
frame in fresh memory costs 225.

The report goes to standard output and to DIR/faults.md.
"""
import argparse
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "robot"))
import measure  # noqa: E402  (the run tree, /proc and process helpers)


def faults_of(pid):
    """(minor, major) page faults of a process so far, or None when it is gone."""
    stat = measure.proc_stat(pid)
    if stat is None:
        return None
    fields = stat[1]
    return int(fields[7]), int(fields[9])


def frames_sent(system):
    """The frame grabber's cycles so far."""
    shown = system.tool("morletctl", "show", "FrameGrabber0")
    found = re.search(r"(\d+) of (\d+) overran", shown)
    if not found:
        raise measure.Failure("morletctl show FrameGrabber0 gave no cycle count:\n" + shown)
    return int(found.group(2))


def wait_frames(system, count, limit_s):
    deadline = time.monotonic() + limit_s
    while True:
        now = frames_sent(system)
        if now >= count:
            return now
        if time.monotonic() > deadline:
            raise measure.Failure("waited %g s for frame %d in vain (the grabber is at %d)" % (limit_s, count, now))
        # At 25 frames a second; a call now and then, not a busy poll.
        time.sleep(max(0.2, min(2.0, (count - now) / 25.0 - 0.5)))


def run(args):
    build = os.path.abspath(args.build)
    out = os.path.abspath(args.out or os.path.join(build, "bench-ceiling"))
    naming = "127.0.0.1:%d" % measure.free_port()
    subprocess.run([os.path.join(ROOT, "deploy/ceiling/make-run-tree.sh"), build, out, naming], check=True)
    launch_file = os.path.join(out, "ceiling.launch")
    _, processes = measure.read_launch(launch_file)
    system = measure.System(build, out, naming)
    launch_out = open(os.path.join(out, "logs/launch.out"), "w")
    launcher = subprocess.Popen([os.path.join(system.bin, "morlet-launch"), launch_file], stdout=launch_out,
                                stderr=subprocess.STDOUT, env=system.env)
    try:
        def running():
            if launcher.poll() is not None:
                raise measure.Failure("morlet-launch ended (status %d); see %s/logs" % (launcher.returncode, out))
            with open(os.path.join(out, "logs/launch.out")) as f:
                return "is running" in f.read()
        system.wait_for("the loop to come up", running, 180)
        wait_frames(system, args.skip, 120)
        labels = measure.label_processes(launcher.pid, processes, {})
        start_frames = frames_sent(system)
        before = {pid: faults_of(pid) for pid in labels}
        end_frames = wait_frames(system, start_frames + args.frames, 60 + args.frames / 5.0)
        after = {pid: faults_of(pid) for pid in labels}
    finally:
        if launcher.poll() is None:
            system.tool("morlet-launch", "stop", launch_file, check=False, timeout=120)
            try:
                launcher.wait(timeout=180)
            except subprocess.TimeoutExpired:
                launcher.terminate()
                launcher.wait()
    frames = end_frames - start_frames
    rows = ["| process | pid | minor faults | per frame | major faults |", "|---|---:|---:|---:|---:|"]
    total = 0
    for pid in sorted(labels, key=lambda p: labels[p]):
        if before[pid] is None or after[pid] is None:
            rows.append("| %s | %d | - | - | - |" % (labels[pid], pid))
            continue
        minor = after[pid][0] - before[pid][0]
        total += minor
        rows.append("| %s | %d | %d | %.1f | %d |" % (labels[pid], pid, minor, minor / frames,
                                                       after[pid][1] - before[pid][1]))
    rows.append("| **all** | | %d | **%.1f** | |" % (total, total / frames))
    text = ("# Page faults per frame in the localisation loop\n\n%d frames (from frame %d), %s.\n\n%s\n"
            % (frames, start_frames, time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "\n".join(rows)))
    print(text)
    with open(os.path.join(out, "faults.md"), "w") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", help="the build directory")
    parser.add_argument("--out", help="the run tree (default BUILD/bench-ceiling)")
    parser.add_argument("--skip", type=int, default=25, help="frames let go by before counting")
    parser.add_argument("--frames", type=int, default=150, help="frames counted")
    args = parser.parse_args()
    if args.skip < 1 or args.frames < 1 or args.skip + args.frames > 240:
        parser.error("--skip and --frames must be positive and end before the video's 250 frames")
    try:
        run(args)
    except measure.Failure as e:
        print("frame_faults.py: %s" % e, file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
