# What the route job and the whole robot's job share: one run at a time on
# a run tree, the naming service, the launcher started and stopped within
# bounds with its output shown as it comes. Sourced, not run.
#
# The caller sets: job (the launch's name: "route", "robot"), bin (the
# build's bin directory), out (the run tree), start_limit_s, stop_limit_s;
# launch_file and launch_out are set by job_tree. Programs started beside
# the launcher are added to job_helpers and stopped with it.

job_helpers=()
job_stop_failed=0
launch_pid=
shown=0
launch_new=

# job_lock: takes the run tree's lock, or ends the script at once when
# another run has it.
job_lock() {
  mkdir -p "$out"
  out="$(cd "$out" && pwd)"
  exec {job_lock_fd}>>"$out/.run-lock"
  if ! flock -n "$job_lock_fd"; then
    local holder
    holder=$(cat "$out/.run-lock" 2>/dev/null || true)
    echo "run-$job: another run uses the run tree $out${holder:+ (pid $holder)}; give this run a tree of its own with --out DIR" >&2
    exit 1
  fi
  echo "$$" > "$out/.run-lock"
}

job_listening() {  # HOST PORT: something accepts TCP connections there
  (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

# job_naming GIVEN: sets and exports naming: GIVEN, else $MORLET_NAMING,
# else 127.0.0.1:2809, or a free port when that is taken.
job_naming() {
  if [ -n "$1" ]; then
    naming="$1"
  elif [ -n "${MORLET_NAMING:-}" ]; then
    naming="$MORLET_NAMING"
  else
    naming="127.0.0.1:2809"
    # Runs started at once would each find 2809 free: the one that takes
    # this lock (held as long as the run and what it starts live) takes the
    # port, the others draw a free one.
    local lock="${XDG_RUNTIME_DIR:-/tmp}/morlet-naming-2809-$(id -u).lock"
    if ! { exec {job_naming_fd}>>"$lock"; } 2>/dev/null || ! flock -n "$job_naming_fd" ||
      job_listening 127.0.0.1 2809; then
      local port
      port=$(job_free_ports tcp 1)
      naming="127.0.0.1:$port"
      echo "run-$job: 127.0.0.1:2809 is in use (another system's naming service, or another program);"
      echo "           this run starts its own naming service at $naming"
    fi
  fi
  export MORLET_NAMING="$naming"
}

# job_tree: the launch file and the launcher's output file of the tree.
job_tree() {
  launch_file="$out/$job.launch"
  launch_out="$out/logs/launch.out"
  : > "$launch_out"
}

# Shows what the launcher wrote since the last call; those lines are left
# in launch_new for the caller to read.
show_launch_output() {
  local total
  launch_new=""
  total=$(wc -l < "$launch_out" 2>/dev/null || echo 0)
  if ((total > shown)); then
    launch_new=$(sed -n "$((shown + 1)),${total}p" "$launch_out")
    printf '%s\n' "$launch_new" | sed 's/^/   /'
    shown=$total
  fi
}

# job_forget PID: a helper that has ended of itself.
job_forget() {
  local kept=()
  for pid in "${job_helpers[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  job_helpers=("${kept[@]}")
}

# Stops the system, showing the launcher's account of it, within a bound.
stop_system() {
  trap '' INT TERM
  for pid in "${job_helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  job_helpers=()
  [ -n "$launch_pid" ] || return 0
  if kill -0 "$launch_pid" 2>/dev/null; then
    echo "== stopping the system ($1)"
    # After a Ctrl-C at the terminal the launcher stops already; asking
    # again does no harm. A launcher that was stopped (SIGSTOP) hears the
    # request once it goes on.
    kill -CONT "$launch_pid" 2>/dev/null || true
    kill -TERM "$launch_pid" 2>/dev/null || true
  fi
  local deadline=$((SECONDS + stop_limit_s)) answer_deadline=$((SECONDS + 5))
  while kill -0 "$launch_pid" 2>/dev/null; do
    show_launch_output
    # A launcher that does not even begin to stop is hung: killed, it takes
    # every process with it (the drive unit stops the wheels as it ends).
    if ((SECONDS > answer_deadline)) && ! grep -q "^stopping $job" "$launch_out" 2>/dev/null; then
      echo "run-$job: morlet-launch did not begin to stop within 5 s; ending it, and every process of the system with it" >&2
      job_stop_failed=1
      kill -KILL "$launch_pid" 2>/dev/null || true
      break
    fi
    if ((SECONDS > deadline)); then
      echo "run-$job: morlet-launch did not stop the system within ${stop_limit_s} s; ending it" >&2
      job_stop_failed=1
      kill -TERM "$launch_pid" 2>/dev/null || true
      sleep 5
      kill -KILL "$launch_pid" 2>/dev/null || true
      break
    fi
    sleep 0.2
  done
  wait "$launch_pid" 2>/dev/null || true
  show_launch_output
  launch_pid=
}

# job_start: the launcher on the tree's launch file, until it reports the
# system running; the traps stop it whatever ends the script.
job_start() {
  trap 'stop_system "the run ended early"' EXIT
  trap 'echo; stop_system "Ctrl-C"; exit 130' INT
  trap 'stop_system "terminated"; exit 143' TERM
  echo "== starting the system (run tree $out, naming service $naming)"
  "$bin/morlet-launch" --end-with-parent "$launch_file" > "$launch_out" 2>&1 &
  launch_pid=$!
  local deadline=$((SECONDS + start_limit_s))
  until grep -q "^$job is running; " "$launch_out"; do
    show_launch_output
    if ! kill -0 "$launch_pid" 2>/dev/null; then
      wait "$launch_pid" 2>/dev/null || true
      show_launch_output
      launch_pid=
      echo "run-$job: the system did not start (see the launcher's words above and the logs in $out/logs)" >&2
      exit 1
    fi
    if ((SECONDS > deadline)); then
      echo "run-$job: morlet-launch did not report '$job is running' within ${start_limit_s} s; see $out/logs" >&2
      exit 1
    fi
    sleep 0.2
  done
  show_launch_output
}

# job_keep: with --keep, shows what the launcher says until it ends (a
# Ctrl-C here, or "morlet-launch stop" from elsewhere), stops the helpers
# and ends the script with its status.
job_keep() {
  local rc=0
  while kill -0 "$launch_pid" 2>/dev/null; do
    show_launch_output
    sleep 0.2
  done
  wait "$launch_pid" || rc=$?
  show_launch_output
  launch_pid=
  for pid in "${job_helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
  job_helpers=()
  trap - EXIT
  if ((rc > 128)); then
    echo "run-$job: morlet-launch was killed by signal $((rc - 128)); every process it started ends with it" >&2
  else
    echo "== the system was stopped from elsewhere (morlet-launch ended with status $rc)"
  fi
  exit "$rc"
}

# job_done: stops the system at the end of a run; a stop that had to be
# forced fails the run.
job_done() {
  stop_system "done"
  trap - EXIT
  ((job_stop_failed == 0)) || exit 1
}

# job_free_ports tcp|udp N: N ports of 127.0.0.1 that are free now, drawn
# at random below the kernel's range for sockets bound to any port (its
# ephemeral range), where no other program's socket or connection lands on
# them by chance before their server takes them. Each is held until all N
# are known, so they differ.
job_free_ports() {
  python3 - "$1" "$2" <<'FREE'
import random, socket, sys
kind = socket.SOCK_STREAM if sys.argv[1] == "tcp" else socket.SOCK_DGRAM
count = int(sys.argv[2])
try:
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        high = int(f.read().split()[0])
except (OSError, ValueError, IndexError):
    high = 32768
low = min(20000, high - 1000)
held = []
for _ in range(2000):
    if len(held) == count:
        break
    s = socket.socket(socket.AF_INET, kind)
    try:
        s.bind(("127.0.0.1", random.randrange(low, high)))
        held.append(s)
    except OSError:
        s.close()
if len(held) < count:
    sys.exit("no %d free %s ports between %d and %d" % (count, sys.argv[1], low, high - 1))
print(" ".join(str(s.getsockname()[1]) for s in held))
FREE
}

# job_viewer_ports FILE: appends to FILE the three map viewers' UDP ports
# of the run tree, free now (job_free_ports), so that two systems on one
# machine never send to each other's viewers.
job_viewer_ports() {
  local ports atlas_send atlas_receive grid_send grid_receive planner_send planner_receive
  ports=$(job_free_ports udp 6)
  read -r atlas_send atlas_receive grid_send grid_receive planner_send planner_receive <<< "$ports"
  cat >> "$1" <<PORTS

# Viewer ports of this run tree, free when it was laid out (make-run-tree.sh).
maps.config.RegionAtlas0.conf.default.05_sendport: $atlas_send
maps.config.RegionAtlas0.conf.default.06_receiveport: $atlas_receive
maps.config.RiskGrid0.conf.default.04_sendport: $grid_send
maps.config.RiskGrid0.conf.default.05_receiveport: $grid_receive
planner.config.Dijkstra0.conf.default.13_sendport: $planner_send
planner.config.Dijkstra0.conf.default.14_receiveport: $planner_receive
PORTS
}
