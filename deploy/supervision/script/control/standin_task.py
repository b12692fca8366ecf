"""Stand-in for the robot's task and battery-alert scripts.

Each script announces itself on standard output, appends its name to
"standin.log" in the working directory, and ends with exit status 0, unless
"standin_outcomes.txt" in the working directory gives it another outcome:
one line per script, its file name followed by steps taken in order:

    VTDrinkServe.py sleep 2 exit 1
    VTReturn.py signal 15
    VTBatteryAlert.py exit 3

  sleep S     wait S seconds
  exit N      end with exit status N
  signal N    end by signal N (its default action)
"""

import os
import signal
import sys
import time

LOG = "standin.log"
OUTCOMES = "standin_outcomes.txt"


def outcome_steps(name):
    try:
        with open(OUTCOMES, encoding="utf-8") as f:
            for line in f:
                words = line.split()
                if words and words[0] == name:
                    return words[1:]
    except FileNotFoundError:
        pass
    return []


def run(what):
    name = os.path.basename(sys.argv[0])
    print(f"{name}: {what}", flush=True)
    with open(LOG, "a", encoding="utf-8") as log:
        log.write(name + "\n")
    steps = outcome_steps(name)
    while len(steps) >= 2:
        verb, value = steps[0], steps[1]
        steps = steps[2:]
        if verb == "sleep":
            time.sleep(float(value))
        elif verb == "exit":
            sys.exit(int(value))
        elif verb == "signal":
            number = int(value)
            if number not in (signal.SIGKILL, signal.SIGSTOP):
                signal.signal(number, signal.SIG_DFL)
            os.kill(os.getpid(), number)
            time.sleep(60)  # a signal that does not end the process
        else:
            print(f"{name}: unknown step \"{verb}\" in {OUTCOMES}", file=sys.stderr, flush=True)
            sys.exit(2)
    sys.exit(0)
