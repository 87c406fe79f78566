#!/usr/bin/env bash
# The running station under a busy ward: starts `bash scripts/run` (full edition) against the local
# ward with extra beds under a virtual display, signs in as nurse, opens the preview on the first
# bed of room 301 and prints the station's CPU (share of one core, utime + stime) and resident
# memory every step, then the whole window's figures.
#
#   bash bench/station_soak.sh [--build-dir DIR] [--beds N] [--minutes M] [--step S]
#                              [--display :N] [--cpu LIST] [--ward-cpus LIST] [--out DIR]
#
# Run as root it starts in a network namespace of its own, so several can run side by side (each
# ward takes the station's fixed ports); --cpu pins the station, --ward-cpus the ward, the broker,
# the display and the sound server, so that nothing the station talks to runs on its core and
# takes it over at each request.
# Needs Xvfb, xdotool, xwd and ImageMagick; screenshots of the sign-in, the home and the preview go
# to the output folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-run-full
beds=64
minutes=10
step=10
display=:91
cpu=
ward_cpus=
out=
while [ $# -gt 0 ]; do
    case "$1" in
        --build-dir) build_dir=$2; shift 2 ;;
        --beds) beds=$2; shift 2 ;;
        --minutes) minutes=$2; shift 2 ;;
        --step) step=$2; shift 2 ;;
        --display) display=$2; shift 2 ;;
        --cpu) cpu=$2; shift 2 ;;
        --ward-cpus) ward_cpus=$2; shift 2 ;;
        --out) out=$2; shift 2 ;;
        --inside) inside=1; shift ;;
        *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
out=${out:-$(mktemp -d "${TMPDIR:-/tmp}/station-soak.XXXXXX")}
mkdir -p "$out"

for tool in Xvfb xdotool xwd; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb xdotool x11-apps)" >&2; exit 1; }
done
[ -x /usr/bin/convert ] || { echo "ImageMagick is missing (apt-get install imagemagick)" >&2; exit 1; }

if [ -z "${inside:-}" ] && [ "$(id -u)" = 0 ]; then
    exec unshare -n bash -c 'ip link set lo up && exec bash "$0" "$@" --inside' "$0" \
        --build-dir "$build_dir" --beds "$beds" --minutes "$minutes" --step "$step" \
        --display "$display" --cpu "${cpu:-}" --ward-cpus "${ward_cpus:-}" --out "$out"
fi

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

export DISPLAY=$display
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
# The alarm plays into a sound server of its own that discards it, as on a station without
# speakers attached.
pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    -L "module-native-protocol-unix socket=$out/pulse.sock auth-anonymous=1" \
    -L "module-null-sink sink_name=out" >"$out/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER=unix:$out/pulse.sock
for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

QV_BUILD_DIR=$build_dir QV_WARD_BEDS=$beds setsid bash scripts/run >"$out/run.log" 2>&1 &
pids+=($!)

station=
run_pid=${pids[-1]}
for _ in $(seq 600); do
    station=$(pgrep -f "install/Tavrin" -s "$run_pid" || true)
    [ -n "$station" ] && xdotool search --name "Tavrin|Korlith" >/dev/null 2>&1 && break
    # A build failure or a ward that could not start ends scripts/run: no use waiting on.
    if ! kill -0 "$run_pid" 2>/dev/null; then
        station=
        break
    fi
    sleep 0.5
done
[ -n "$station" ] || { tail -20 "$out/run.log" >&2; echo "the station did not start" >&2; exit 1; }
if [ -n "$cpu" ]; then
    taskset -apc "$cpu" "$station" >/dev/null
fi
if [ -n "$ward_cpus" ]; then
    for pid in $(pgrep -s "${pids[-1]}" | grep -vx "$station") "${pids[0]}" "${pids[1]}"; do
        taskset -apc "$ward_cpus" "$pid" >/dev/null 2>&1 || true
    done
fi

hz=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$station/stat"; }
# On a machine short of memory part of the station may sit in swap, which VmRSS leaves out.
rss_mb() {
    awk '/VmRSS/ {rss = $2} /VmSwap/ {swap = $2}
         END {printf "%.1f MB", rss / 1024; if (swap > 0) printf " (+ %.1f MB swapped)", swap / 1024}' \
        "/proc/$station/status"
}
# A large ward keeps the station busy for a while after sign-in (the home's cards, every bed's
# first reports): the preview button of a bed not yet shown online does nothing. So the home is
# left to settle until the station uses less than half a core over 2 s (at most a minute).
settle() {
    local before
    for _ in $(seq 30); do
        before=$(cpu_ticks)
        sleep 2
        [ $(($(cpu_ticks) - before)) -lt "$hz" ] && return
    done
}

shot() { xwd -root -silent | /usr/bin/convert xwd:- "png:$out/$1.png"; }
sleep 3
shot sign-in
# The sign-in page of a 1920 x 1080 screen: user name, password, confirm.
xdotool mousemove 959 437 click 1 && sleep 0.3 && xdotool type --delay 30 nurse
xdotool mousemove 959 506 click 1 && sleep 0.3 && xdotool type --delay 30 'Nurse@2024'
xdotool mousemove 959 692 click 1
sleep 8
settle
shot home
# "信号预览" on the first bed of room 301.
xdotool mousemove 555 269 click 1
sleep 8
shot preview

start=$(date +%s.%N)
start_ticks=$(cpu_ticks)
last=$start
last_ticks=$start_ticks
echo "station $station, output in $out" | tee "$out/cpu.txt"
for _ in $(seq $((minutes * 60 / step))); do
    sleep "$step"
    now=$(date +%s.%N)
    ticks=$(cpu_ticks)
    printf '%s %6.2f %% rss %s\n' "$(date +%T)" \
        "$(echo "($ticks - $last_ticks) * 100 / $hz / ($now - $last)" | bc -l)" "$(rss_mb)" | tee -a "$out/cpu.txt"
    last=$now
    last_ticks=$ticks
done
shot end
printf 'whole window: %.2f %% of a core over %.0f s, rss %s\n' \
    "$(echo "($last_ticks - $start_ticks) * 100 / $hz / ($last - $start)" | bc -l)" \
    "$(echo "$last - $start" | bc)" "$(rss_mb)" | tee -a "$out/cpu.txt"
