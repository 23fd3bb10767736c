#!/usr/bin/env bash
# The whole first start, offline on this machine: a local HTTPS mirror serves a catalogue answer and
# a small runtime package made from this machine's JDK; the program's loopback build (its catalogue
# link and extra CA point at that mirror) runs with a throwaway HOME, in a window on your display
# or, when there is none, under Xvfb. Then a second start shows the warm hand-off.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target kalmira kalmira_loopback

demo=$root/build/loopback
rm -rf "$demo/home" "$demo/www" "$demo/mirror.port"
mkdir -p "$demo/home" "$demo/www"

# A small runtime: java.base only, from the JDK on this machine.
if [[ ! -f $demo/jre.tar.gz ]]; then
  echo "demo: making a runtime package from this machine's JDK (once)"
  rm -rf "$demo/staging"
  jlink --add-modules java.base --strip-debug --no-man-pages --no-header-files --compress=2 \
        --output "$demo/staging/jre-25-full"
  tar -czf "$demo/jre.tar.gz.partial" -C "$demo/staging" jre-25-full
  mv "$demo/jre.tar.gz.partial" "$demo/jre.tar.gz"
  rm -rf "$demo/staging"
fi

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

python3 tests/fixtures/loopback_mirror.py --package "$demo/jre.tar.gz" --www "$demo/www" \
  --cert-dir "$demo/certs" --port-file "$demo/mirror.port" --throttle > "$demo/mirror.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -f $demo/mirror.port ]] && break; sleep 0.1; done
[[ -f $demo/mirror.port ]] || { echo "demo: the mirror did not start"; cat "$demo/mirror.log"; exit 1; }
# The mirror took a free port: the loopback program is told which, so runs beside it never meet.
KALMIRA_LOOPBACK_PORT=$(cat "$demo/mirror.port")
export KALMIRA_LOOPBACK_PORT
echo "demo: the mirror listens on 127.0.0.1:$KALMIRA_LOOPBACK_PORT"

if [[ -z ${DISPLAY:-} ]]; then
  echo "demo: no display, starting Xvfb"
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  pids+=($!)
  read -r display <&3
  export DISPLAY=:$display
  # Xvfb has no GPU, and as root the web process sandbox cannot be set up.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  [[ $(id -u) -eq 0 ]] && export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

export HOME=$demo/home
echo "demo: first start (window, download, unpack, hand-off) with HOME=$HOME"
build/kalmira-loopback &
program=$!
if [[ -n ${display:-} ]]; then
  # Nobody sees an Xvfb screen: keep a picture of it twice a second instead.
  rm -rf "$demo/screens"; mkdir -p "$demo/screens"
  shot=0
  while kill -0 "$program" 2>/dev/null; do
    import -window root "$demo/screens/$(printf %03d $shot).png" 2>/dev/null || true
    shot=$((shot + 1)); sleep 0.5
  done
  echo "demo: pictures of the Xvfb screen are in $demo/screens/"
fi
status=0; wait "$program" || status=$?
echo "demo: the first start ended with status $status"
sleep 1
echo "demo: second start (a fresh runtime is recorded: no window)"
build/kalmira-loopback
echo "demo: the second start ended with status $?"
sleep 1
