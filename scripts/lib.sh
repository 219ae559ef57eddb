# Shell helpers shared by scripts/, scripts/stages/, bench/run and bench/recorded: the install
# guard, build trees, the processes a script starts, bounded waits, X servers, the replay
# server and the figures of its runs. Sourced, never run: the scripts in scripts/ do
# `. "$(dirname "$0")/lib.sh"`, the stages `. "$(dirname "$0")/../lib.sh"` and bench/
# `. "$(dirname "$0")/../scripts/lib.sh"`.
# Sourcing it sets `top` (the repository, without symbolic links), makes a scratch directory
# `work`, and sets the traps: on exit every process started with `spawn` or `start_x` is ended
# by its PID and `work` is removed; Ctrl+C or SIGTERM exits with status 130 through that path.
# Every helper works under `set -e` as well as without it.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
work=$(mktemp -d)
started_pids=()

# --- programs: the install guard
# Every program a script or a stage starts, from a package that not every Debian system has
# (Essential packages such as coreutils, sed and grep every one has), is looked up with `need`
# first. With CI set and not empty (.ci/run sets it), a program must be one that a fresh Debian
# 12 machine has once scripts/install-deps has run:
#   - found in /usr/bin, /usr/sbin, /bin or /sbin, not by PATH: a local script earlier on
#     PATH may stand in for a program on one machine, and a fresh one would not have it;
#   - its links resolved (the alternatives system's included) and its owning package found
#     with dpkg -S; a program that no package owns fails;
#   - that package listed in scripts/packages.txt or scripts/packages-target.txt, or
#     installed as a dependency of one listed there, or of a package every Debian system
#     has (Essential, or of priority required: what debootstrap installs).
# Without CI, `need` only finds the program on PATH, and fails clearly when it is missing.
# The closure of the lists (from dpkg's database) and every verdict are worked out once, by the
# first script or test that asks, and kept in the main build tree (build/programs, or
# $FERNVIEW_PROGRAM_CACHE) for as long as the lists, the four folders and dpkg's database stay
# as they are. tests/support/programs.h is the same guard for the C++ fixtures, through
# scripts/find-program.
# FERNVIEW_PACKAGE_LISTS and FERNVIEW_PROGRAM_DIRS, words separated by blanks, replace the
# two lists and the four folders (for the guard's own tests).
program_dirs=(${FERNVIEW_PROGRAM_DIRS:-/usr/bin /usr/sbin /bin /sbin})
package_lists=(${FERNVIEW_PACKAGE_LISTS:-$top/scripts/packages.txt $top/scripts/packages-target.txt})
declare -A program_path=()  # NAME -> the path `need` found it at
program_cache_dir=""        # the guard's cache folder for the lists, once `need` has used it

# listed_packages FILE...: the package names of package lists: one a line, # comments and
# empty lines left out.
listed_packages() { grep -hv -e '^#' -e '^[[:space:]]*$' "$@" | tr -d '[:blank:]'; }

# need PROGRAM...: looks each program up (see above) and makes this shell run it from where it
# was found, through bash's command hash: `PROGRAM ...`, `VAR=value PROGRAM ...` and
# `spawn PROGRAM ...` all run that one. For a program that another one starts (timeout, env,
# sh -c ...), its path is in program_path[PROGRAM]. Status 1, with the reason on standard
# error (the program, its package and the lists), when a program does not pass.
need() {
    local name found status=0
    if [ -n "${CI:-}" ] && [ -z "$program_cache_dir" ]; then
        program_cache_dir=$(program_cache) || { echo "no cache folder for the install guard" >&2; return 1; }
    fi
    for name; do
        if [ -z "${program_path[$name]:-}" ]; then
            if ! found=$(find_program "$name"); then
                echo "$found" >&2
                status=1
                continue
            fi
            program_path[$name]=$found
        fi
        hash -p "${program_path[$name]}" "$name"
    done
    return $status
}

# find_program PROGRAM: prints where PROGRAM is run from; status 1, and the reason instead,
# when it does not pass the guard.
find_program() {
    local name=$1 found
    if [ -z "${CI:-}" ]; then
        found=$(type -P "$name") && { echo "$found"; return 0; }
        echo "$name is not installed (it is not on PATH); scripts/install-deps installs the packages of scripts/packages.txt"
        return 1
    fi
    local cache=$program_cache_dir verdict
    [ -n "$cache" ] || cache=$(program_cache) || { echo "no cache folder for the install guard"; return 1; }
    verdict=$(cached_verdict "$name" "$cache")
    if [ -z "$verdict" ]; then
        # Tests started side by side ask for the same programs at once: one judges, the
        # others wait for its verdict.
        verdict=$({
            flock 9
            cached_verdict "$name" "$cache" | grep . ||
                judge_program "$name" "$cache" | tee -a "$cache/verdicts"
        } 9> "$cache/$name.lock")
    fi
    IFS=$'\t' read -r _ verdict found <<< "$verdict"
    echo "$found"
    [ "$verdict" = ok ]
}

cached_verdict() { awk -F '\t' -v name="$1" '$1 == name { print; exit }' "$2/verdicts" 2> /dev/null; }

# program_cache: prints the guard's cache folder for these lists and folders and this state of
# dpkg's database (any install or removal changes it), made if need be.
program_cache() {
    local key folder
    key=$({
        printf '%s\n' "${program_dirs[@]}" "${package_lists[@]}"
        cat "${package_lists[@]}"
        stat -c '%Y %s' /var/lib/dpkg/status
    } 2> /dev/null | cksum | cut -d' ' -f1)
    folder=${FERNVIEW_PROGRAM_CACHE:-$(build_dir)/programs}/$key
    mkdir -p "$folder" && echo "$folder"
}

# package_closure CACHE: makes CACHE/closure, the names of every package a fresh machine has
# (see above), once: the first caller works it out while the others wait for it. It is read
# from dpkg's database: the installed packages that the lists, the Essential packages and those
# of priority required depend on, over Pre-Depends and Depends (not Recommends: scripts/
# install-deps installs none), every installed alternative and every installed package that
# provides a virtual one counted.
package_closure() {
    local cache=$1
    [ -s "$cache/closure" ] && return 0
    (
        flock 9
        [ -s "$cache/closure" ] && exit 0
        {
            listed_packages "${package_lists[@]}" | sed 's/^/listed\t/'
            dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n'
        } | awk -F '\t' '
            # A name of a dependency or of a provided package, without version or architecture.
            function bare(name) {
                sub(/\(.*/, "", name)
                sub(/:.*/, "", name)
                gsub(/[ \t]/, "", name)
                return name
            }
            $1 == "listed" { root[$2] = 1; next }
            $1 !~ /^ii/ { next }
            {
                installed[$2] = 1
                if ($3 == "yes" || $4 == "required")
                    root[$2] = 1
                depends[$2] = depends[$2] "," $6
                count = split($5, provided, ",")
                for (i = 1; i <= count; i++)
                    providers[bare(provided[i])] = providers[bare(provided[i])] " " $2
            }
            END {
                for (name in root) {
                    queue[++last] = name
                    seen[name] = 1
                }
                for (at = 1; at <= last; at++) {
                    count = split(depends[queue[at]], wanted, /[,|]/)
                    for (i = 1; i <= count; i++) {
                        name = bare(wanted[i])
                        if (name == "")
                            continue
                        found = split(name " " providers[name], names, " ")
                        for (j = 1; j <= found; j++)
                            if (names[j] in installed && !(names[j] in seen)) {
                                seen[names[j]] = 1
                                queue[++last] = names[j]
                            }
                    }
                }
                for (name in seen)
                    print name
            }' | sort > "$cache/closure.new" && mv "$cache/closure.new" "$cache/closure"
    ) 9> "$cache/lock"
    [ -s "$cache/closure" ]
}

# either WORD...: the words as a list that ends in "or": "a, b or c".
either() {
    local all=$*
    [ $# -gt 1 ] && all="${*:1:$#-1}" && all="${all// /, } or ${!#}"
    echo "$all"
}

# judge_program PROGRAM CACHE: the guard's verdict on PROGRAM as one line of three tab-separated
# fields: the name, "ok" or "no", and the path or the reason.
judge_program() {
    local name=$1 cache=$2 dir found="" real owners owner lists=() list
    for list in "${package_lists[@]}"; do lists+=("${list#"$top"/}"); done
    lists=$(either "${lists[@]}")
    for dir in "${program_dirs[@]}"; do
        if [ -f "$dir/$name" ] && [ -x "$dir/$name" ]; then
            found=$dir/$name
            break
        fi
    done
    if [ -z "$found" ]; then
        printf '%s\tno\t%s\n' "$name" "$name is not in $(either "${program_dirs[@]}"): no package of $lists installs it here, so a fresh machine would not have it"
        return
    fi
    real=$(realpath -e "$found")
    # dpkg knows a file by the path its package gives, /bin/sh or /usr/bin/dash alike,
    # while merged /usr makes /bin, /sbin and /lib links to their /usr twins.
    local alias=$real
    case "$real" in
        /usr/bin/* | /usr/sbin/* | /usr/lib*/*) alias=${real#/usr} ;;
        /bin/* | /sbin/* | /lib*/*) alias=/usr$real ;;
    esac
    owners=$(dpkg-query -S "$real" "$alias" 2> /dev/null | grep -v '^diversion by' | sed 's/: \/.*//' |
                 tr ',' '\n' | sed 's/^ *//; s/:.*//' | sort -u)
    if [ -z "$owners" ]; then
        printf '%s\tno\t%s\n' "$name" "$found${real:+ ($real)} belongs to no package, so a fresh machine would not have it"
        return
    fi
    package_closure "$cache" || { printf '%s\tno\t%s\n' "$name" "the packages of $lists could not be worked out"; return; }
    for owner in $owners; do
        if grep -qxF "$owner" "$cache/closure"; then
            printf '%s\tok\t%s\n' "$name" "$found"
            return
        fi
    done
    owner=$(echo $owners | sed 's/ /, /g')
    printf '%s\tno\t%s\n' "$name" "$name ($real) comes from the package $owner, which is neither listed in $lists nor installed as a dependency of a package listed there: add it to scripts/packages.txt"
}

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
    need cmake || return 1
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

# --- fernview's own files

# private_fernview_files: what this script starts from now on reads and writes fernview's
# XDG files in `work`, not the user's: XDG_CONFIG_HOME (the servers file that fernview reads
# by default) and XDG_STATE_HOME (the known-hosts file) point into it. For the stages and the
# benchmarks, whose results must not depend on a developer's saved servers or trusted
# certificates; scripts/demo, which is for the user, keeps the user's.
private_fernview_files() {
    mkdir -p "$work/config" "$work/state"
    export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
}

# --- processes

# spawn COMMAND...: starts COMMAND in the background (redirections and VAR=value prefixes of
# the call apply to it) and keeps its PID, in `spawned` and for the exit trap. A program named
# without a folder is looked up with `need` first; one that fails it is not started (status 1).
spawn() {
    case "$(type -t "$1")" in
        function | builtin | keyword | alias) ;;
        *) [[ "$1" == */* ]] || need "$1" || return 1 ;;
    esac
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
    spawn "$@" -displayfd 3 3> "$work/$name.display" > "$work/$name.log" 2>&1 || return 1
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
    need xdotool || return 1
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

# median NUMBER...: the median of the numbers; "nan" when there are none.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
  if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# calc FORMAT EXPRESSION: the value of the awk EXPRESSION, printed with FORMAT.
calc() { awk "BEGIN { printf \"$1\", ($2) }"; }

# callgrind_count SERVER STREAM PATTERN OUTPUT PROGRAM ARGUMENT...: plays STREAM once from the
# replay server binary SERVER to PROGRAM 127.0.0.1:PORT ARGUMENT... under callgrind, which counts
# the instructions inside the functions that match PATTERN (several patterns: comma-separated)
# into OUTPUT; prints that count and the pixels PROGRAM reported (each empty when it did not
# come). `need valgrind` comes first.
callgrind_count() {
    local server=$1 stream=$2 pattern=$3 output=$4 program=$5 toggles=() one patterns=()
    shift 5
    IFS=',' read -r -a patterns <<< "$pattern"
    for one in "${patterns[@]}"; do toggles+=("--toggle-collect=$one"); done
    start_replay_server "$server" cg "$stream" --timeout 120 || return 1
    timeout 300 "${program_path[valgrind]}" --tool=callgrind --collect-atstart=no "${toggles[@]}" \
        --callgrind-out-file="$output" "$program" "127.0.0.1:$server_port" "$@" > "$work/cg.out" 2> "$work/cg.err"
    wait "$server_pid" 2> /dev/null
    echo "$(sed -n 's/^summary: //p' "$output" 2> /dev/null) $(value pixels "$work/cg.out")"
}
