# Shell helpers shared by scripts/, scripts/stages/ and bench/run: build trees, the processes
# a script starts, bounded waits, X servers and the replay server. Sourced, never run: the
# scripts in scripts/ do `. "$(dirname "$0")/lib.sh"`, the stages `. "$(dirname "$0")/../lib.sh"`
# and bench/run `. "$(dirname "$0")/../scripts/lib.sh"`.
# Sourcing it sets `top` (the repository, without symbolic links), makes a scratch directory
# `work`, and sets the traps: on exit every process started with `spawn` or `start_x` is ended
# by its PID and `work` is removed; Ctrl+C or SIGTERM exits with status 130 through that path.
# Every helper works under `set -e` as well as without it.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
work=$(mktemp -d)
started_pids=()

# --- build trees
# The main tree is build/, or $FERNVIEW_BUILD_DIR (relative to the repository unless absolute);
# a variant V (asan, tsan, fuzz, soak, bench, ...) lives beside it, in the same path plus "-V".

# build_dir [VARIANT]: prints the path of the main tree, or of the tree of VARIANT.
build_dir() {
    local main=${FERNVIEW_BUILD_DIR:-build}
    case "$main" in /*) ;; *) main="$top/$main" ;; esac
    echo "$main${1:+-$1}"
}

# build_tree DIR [CMAKE-OPTION...] [-- TARGET...]: configures DIR from the repository with the
# options, then builds the targets (every target when none is named). FERNVIEW_WERROR from the
# environment (ON or OFF, OFF when unset) is passed to every configure, so that one variable
# switches -Werror for every tree a script makes. Logs go to DIR/configure.log and
# DIR/build.log; on failure their tails are printed and the status is 1.
build_tree() {
    local dir=$1 options=() targets=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
    if [ $# -gt 0 ]; then shift; fi
    if [ $# -gt 0 ]; then targets=(--target "$@"); fi
    mkdir -p "$dir"
    if cmake -S "$top" -B "$dir" -DFERNVIEW_WERROR="${FERNVIEW_WERROR:-OFF}" "${options[@]}" \
            > "$dir/configure.log" 2>&1 &&
        cmake --build "$dir" -j "$(nproc)" "${targets[@]}" > "$dir/build.log" 2>&1; then
        return 0
    fi
    echo "building ${dir#"$top"/} failed:"
    tail -n 40 "$dir/configure.log" "$dir/build.log" 2> /dev/null
    return 1
}

# --- processes

# spawn COMMAND...: starts COMMAND in the background (redirections and VAR=value prefixes of
# the call apply to it) and keeps its PID, in `spawned` and for the exit trap.
spawn() {
    "$@" &
    spawned=$!
    started_pids+=("$spawned")
}

# ended PID: true once the process has gone or is a zombie that only waits to be reaped.
ended() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2> /dev/null; }

# A PID of this shell's own children: one reaped already may since belong to someone else.
is_child() { [ "$(sed 's/^.*) //' "/proc/$1/stat" 2> /dev/null | cut -d' ' -f2)" = "$$" ]; }

all_ended() {  # all_ended PID...
    local pid
    for pid; do ended "$pid" || return 1; done
}

# stop_pids PID...: ends those of the processes that are still this shell's children:
# SIGTERM, up to 5 s to end, then SIGKILL; reaps them. Their exit statuses are dropped.
stop_pids() {
    local pid live=()
    for pid; do
        if is_child "$pid"; then live+=("$pid"); fi
    done
    [ ${#live[@]} -gt 0 ] || return 0
    kill "${live[@]}" 2> /dev/null || true
    wait_for 5 all_ended "${live[@]}" || kill -9 "${live[@]}" 2> /dev/null || true
    for pid in "${live[@]}"; do wait "$pid" 2> /dev/null || true; done
}

at_exit() {
    stop_pids "${started_pids[@]}"
    rm -rf "$work"
}
trap at_exit EXIT
trap 'exit 130' INT TERM

# wait_for SECONDS COMMAND...: runs COMMAND every 0.05 s until it succeeds (status 0) or
# SECONDS have passed since the first try (status 1).
wait_for() {
    local deadline=$((${EPOCHREALTIME//[!0-9]/} + $1 * 1000000))
    shift
    until "$@"; do
        [ "${EPOCHREALTIME//[!0-9]/}" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

# --- X servers and windows

# start_x NAME COMMAND...: starts an X server that picks a free display and reports it through
# -displayfd; sets x_display to ":N". Its output goes to $work/NAME.log, shown if it does not
# start within 20 s (status 1). Runs in this shell, not a subshell, so that its PID is kept.
start_x() {
    local name=$1
    shift
    spawn "$@" -displayfd 3 3> "$work/$name.display" > "$work/$name.log" 2>&1
    if ! wait_for 20 grep -q '^[0-9]' "$work/$name.display"; then
        echo "$name did not start:"
        cat "$work/$name.log"
        return 1
    fi
    x_display=":$(head -1 "$work/$name.display")"
}

# start_vnc_desktop NAME GEOMETRY: an Xtigervnc desktop named NAME, 24 bits deep, on loopback
# and without a password; sets x_display. Its VNC port is 5900 plus the display number.
start_vnc_desktop() {
    start_x vnc Xtigervnc -geometry "$2" -depth 24 -interface 127.0.0.1 -localhost -nolisten tcp \
        -SecurityTypes None -desktop "$1" -AlwaysShared -ac
}

# start_xvfb: a 640 x 480 Xvfb for fernview's window; sets x_display.
start_xvfb() { start_x xvfb Xvfb -screen 0 640x480x24 -nolisten tcp -ac; }

# find_window VARIABLE DISPLAY SEARCH...: sets VARIABLE to the first window that
# `xdotool search SEARCH...` finds on DISPLAY; status 1 when there is none (yet).
find_window() {
    local variable=$1 display=$2 id
    shift 2
    id=$(DISPLAY=$display xdotool search "$@" 2> /dev/null | head -1) || true
    [ -n "$id" ] && printf -v "$variable" '%s' "$id"
}

# --- the replay benchmark's tools

# value KEY FILE: the value of the first KEY=value line of FILE.
value() { sed -n "s/^$1=//p" "$2" | head -1; }

# start_replay_server SERVER NAME STREAM [OPTION...]: starts the replay server binary SERVER
# on STREAM, its output in $work/NAME.server and $work/NAME.server-err; waits up to 10 s for
# its port line and sets server_pid and server_port (status 1, with its errors, if none came).
start_replay_server() {
    local server=$1 name=$2 stream=$3
    shift 3
    rm -f "$work/$name.server"  # a line of the last server must not pass for this one's
    spawn "$server" "$stream" "$@" > "$work/$name.server" 2> "$work/$name.server-err"
    server_pid=$spawned
    if ! wait_for 10 grep -q '^port=' "$work/$name.server"; then
        echo "the replay server did not start: $(cat "$work/$name.server-err")" >&2
        return 1
    fi
    server_port=$(value port "$work/$name.server")
}
