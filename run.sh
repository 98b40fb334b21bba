#!/usr/bin/env bash
# Builds the programs it runs and runs a classroom on this machine: strongboxd on port 9100
# with room 1, and the sample lesson shown to a presenter and a viewer.
#   - With a display: two podium windows, logged in, the presenter's tour of the
#     lesson running; close both windows (or Ctrl-C) to stop.
#   - Without one: the same classroom in two headless folio-host processes; what
#     each participant shows is written to PNG files, and the script exits.
# Beside the server runs folio-web, the web gateway: students open the printed
# URL in any browser. --server-only runs the server (and the gateway) alone in the
# foreground. --tokens runs the room for invited participants only: a fresh
# secret, and a join token for each of them (the presenter's, the viewer's and
# the browser's). Ctrl-C stops everything this script started.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'EOF'
usage: ./run.sh [--server-only | --headless] [--tokens] [--port N] [--web-port N]
  (none)         the classroom: podium windows where a display exists, else headless
  --server-only  strongboxd on the port with room 1 and the web gateway, in the foreground
  --headless     the headless classroom even where a display exists
  --tokens       only invited participants: a secret for the server and a join
                 token (strongbox-token) for the presenter, the viewer and the browser
  --port N       the server's port (default 9100)
  --web-port N   the web gateway's port (default 8080)
EOF
}

mode=auto
port=9100
web_port=8080
tokens=0
while (($#)); do
  case $1 in
    --server-only) mode=server ;;
    --headless) mode=headless ;;
    --tokens) tokens=1 ;;
    --port) (($# > 1)) || { usage >&2; exit 2; }; port=$2; shift ;;
    --port=*) port=${1#*=} ;;
    --web-port) (($# > 1)) || { usage >&2; exit 2; }; web_port=$2; shift ;;
    --web-port=*) web_port=${1#*=} ;;
    -h | --help) usage; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
[[ $port =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || { echo "run.sh: bad port $port" >&2; exit 2; }
[[ $web_port =~ ^[0-9]+$ ]] && ((web_port >= 1 && web_port <= 65535)) || {
  echo "run.sh: bad web port $web_port" >&2
  exit 2
}

scripts/install-deps.sh

if [[ $mode == auto ]]; then
  mode=headless
  if [[ -n ${DISPLAY:-} ]] && xdotool getdisplaygeometry >/dev/null 2>&1; then mode=desktop; fi
fi

# Only the programs this run starts (the tests are ./test.sh's).
targets=(strongboxd)
case $mode in
  desktop) targets+=(podium-lesson pgx podium) ;;
  headless) targets+=(podium-lesson pgx folio-host) ;;
esac
if ((tokens)); then targets+=(strongbox-token); fi
scripts/configure.sh default
cmake --build --preset default -j "${FOLIO_JOBS:-2}" --target "${targets[@]}"

bin=$PWD/build/default
strongboxd=$bin/tools/strongboxd/strongboxd
out=$PWD/build/classroom

# With --tokens: a secret only this user may read, and the server's option for it.
server_options=(--port "$port" --room 1)
if ((tokens)); then
  mkdir -p "$out"
  secret=$out/secret
  (umask 077 && head -c 48 /dev/urandom | base64 >"$secret")
  server_options+=(--secret-file "$secret")
fi
# token ROLE NAME [--draw]: a join token for room 1.
token() {
  "$bin/tools/strongbox-token/strongbox-token" --secret-file "$secret" --room 1 --role "$1" --name "$2" "${@:3}"
}

# The address students open: the web gateway's, with a viewer's join token in a
# room that wants one.
web_url() {
  local host
  host=$(hostname -I 2>/dev/null | awk '{print $1}')
  local url="http://${host:-127.0.0.1}:$web_port/?room=1"
  if ((tokens)); then url+="&token=$(token viewer student)"; fi
  printf '%s\n' "$url"
}
folio_web=$bin/tools/folio-web/folio-web

if [[ $mode == server ]]; then
  if ((tokens)); then
    echo "run.sh: the secret is $secret; a presenter's token:"
    token presenter teacher
  fi
  "$strongboxd" "${server_options[@]}" &
  server_pid=$!
  "$folio_web" --server "127.0.0.1:$port" --port "$web_port" &
  web_pid=$!
  trap 'kill -TERM $server_pid $web_pid 2>/dev/null || true' INT TERM
  sleep 0.5
  echo "run.sh: students join in a browser at $(web_url)"
  # Ctrl-C (SIGINT) or SIGTERM closes the rooms and exits 0.
  wait "$server_pid" || true
  kill -TERM "$web_pid" 2>/dev/null || true
  wait "$web_pid" 2>/dev/null || true
  exit 0
fi

rm -rf "$out/lesson" "$out/storage" "$out"/*.log "$out"/*.in "$out"/*.png
mkdir -p "$out"

# --- What this script starts, and how it all stops ---------------------------
pids=()
stop_all() {
  trap - EXIT INT TERM
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
trap 'echo; echo "run.sh: stopping"; stop_all; exit 0' INT TERM

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

# Waits up to SECONDS for a line matching PATTERN in FILE while process PID lives.
wait_for_line() {
  local file=$1 pattern=$2 pid=$3 seconds=$4
  local deadline=$((SECONDS + seconds))
  until grep -qE "$pattern" "$file" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || return 1
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# --- The sample lesson: four pages drawn by podium-lesson, packed by pgx -------
lesson=$out/lesson
"$bin/podium/lesson/podium-lesson" "$lesson" >/dev/null
"$bin/tools/pgx/pgx" images "$lesson/lesson.pgx" "$lesson"/lesson-[0-9].png >/dev/null

# --- The server ----------------------------------------------------------------
"$strongboxd" "${server_options[@]}" --storage "$out/storage" >"$out/strongboxd.log" 2>&1 &
pids+=($!)
wait_for_line "$out/strongboxd.log" 'listening on' "$!" 10 || fail "strongboxd did not start: $(cat "$out/strongboxd.log")"
echo "run.sh: $(grep 'listening on' "$out/strongboxd.log")"

# --- The web gateway: students in a browser -------------------------------------
"$folio_web" --server "127.0.0.1:$port" --port "$web_port" >"$out/folio-web.log" 2>&1 &
pids+=($!)
wait_for_line "$out/folio-web.log" 'listening on' "$!" 10 || fail "folio-web did not start: $(cat "$out/folio-web.log")"
echo "run.sh: students join in a browser at $(web_url)"

script=$PWD/scripts/classroom/presenter.script

# The login of each participant: a join token, or (open room) the viewer role
# taken by the window itself.
presenter_login=()
viewer_login=(--viewer)
host_presenter=()
host_viewer=()
if ((tokens)); then
  presenter_login=(--token "$(token presenter teacher)")
  viewer_login=(--token "$(token viewer pupil)")
  host_presenter=(--account "${presenter_login[1]}")
  host_viewer=(--account "${viewer_login[1]}")
fi

# --- With a display: two podium windows --------------------------------------
if [[ $mode == desktop ]]; then
  screen_width=$(xdotool getdisplaygeometry | cut -d' ' -f1)
  viewer_x=$((screen_width >= 1640 ? screen_width - 820 : 120))
  podium=$bin/podium/podium
  "$podium" --port "$port" "${viewer_login[@]}" --login --open "$lesson/lesson.pgx" --position "$viewer_x,40" \
    >"$out/viewer.log" 2>&1 &
  pids+=($!)
  viewer=$!
  wait_for_line "$out/viewer.log" 'logged in as user' "$viewer" 20 || fail "the viewer did not log in: $(cat "$out/viewer.log")"
  "$podium" --port "$port" "${presenter_login[@]}" --login --open "$lesson/lesson.pgx" --script "$script" --position 20,40 \
    >"$out/presenter.log" 2>&1 &
  pids+=($!)
  presenter=$!
  wait_for_line "$out/presenter.log" 'logged in as user' "$presenter" 20 || fail "the presenter did not log in: $(cat "$out/presenter.log")"
  cat <<EOF
run.sh: two podium windows are open in room 1 of 127.0.0.1:$port
  presenter (left, $(grep -o 'user [0-9]*' "$out/presenter.log")): the tour turns pages and draws; then draw with
            the mouse (pen) and turn pages from the page's right-click menu
  viewer    (right, $(grep -o 'user [0-9]*' "$out/viewer.log")): follows every page turn and drawing
  the lesson: $lesson/lesson.pgx (its PDF, lesson.pdf, opens by printing where the Vellum printer is installed)
Close both windows, or press Ctrl-C, to stop.
EOF
  wait "$presenter" "$viewer" || true
  echo "run.sh: the windows are closed"
  exit 0
fi

# --- Without a display: the same classroom in two folio-host processes -------
export QT_QPA_PLATFORM=offscreen
declare -A fd pid
start_host() {
  local name=$1
  local -n login=host_$name
  mkfifo "$out/$name.in"
  "$bin/tools/folio-host/folio-host" --connect "127.0.0.1:$port" "${login[@]}" --commands --size 800x600 \
    <"$out/$name.in" >"$out/$name.log" 2>&1 &
  pids+=($!)
  pid[$name]=$!
  exec {fd[$name]}>"$out/$name.in"
  wait_for_line "$out/$name.log" '^event (1|2) ' "${pid[$name]}" 20 &&
    grep -qE '^event 1 ' "$out/$name.log" || fail "the $name did not log in: $(cat "$out/$name.log")"
}

answers() { grep -cE '^(ok|error)' "$1" || true; }

# ask NAME COMMAND: runs one command in a participant's window; prints the answer.
ask() {
  local name=$1 command=$2 log=$out/$1.log
  local before
  before=$(answers "$log")
  printf '%s\n' "$command" >&"${fd[$name]}"
  local deadline=$((SECONDS + 60))
  while (($(answers "$log") <= before)); do
    kill -0 "${pid[$name]}" 2>/dev/null || fail "the $name stopped at \"$command\""
    ((SECONDS < deadline)) || fail "the $name did not answer \"$command\""
    sleep 0.05
  done
  local answer
  answer=$(grep -E '^(ok|error)' "$log" | tail -n 1)
  [[ $answer == ok* ]] || fail "the $name answered \"$command\" with: $answer"
  printf '%s\n' "$answer"
}

# The value of KEY in a state answer.
field() { sed -E "s/.* $2=([^ ]*).*/\1/" <<<"$1"; }

start_host viewer
ask viewer "open-main $lesson/lesson.pgx" >/dev/null
# In a room with tokens the server made it a viewer; in an open room it asks.
((tokens)) || ask viewer "message 1226 2" >/dev/null
ask viewer "wait-for role=2 pages=4 20" >/dev/null
start_host presenter
ask presenter "open-main $lesson/lesson.pgx" >/dev/null
ask presenter "wait-for pages=4 20" >/dev/null

# records NAME: the drawing records of the current page, one a line, without the
# lock mark (bit 31 of the id) that a drawing selected by the other side carries.
records() {
  local answer
  answer=$(ask "$1" objects)
  tail -n "${answer#ok }" "$out/$1.log" | awk '{ if ($10 >= 2147483648) $10 -= 2147483648; print }'
}

pictures=()
snapshot() {
  local name=$1 state page objects
  state=$(ask presenter state)
  page=$(field "$state" page)
  objects=$(field "$state" objects)
  # The viewer has caught up when it shows the same page with as many drawings,
  # and they are the presenter's.
  ask viewer "wait-for page=$page objects=$objects 30" >/dev/null
  [[ $(records presenter) == "$(records viewer)" ]] || fail "$name: the viewer's drawings differ from the presenter's"
  echo "run.sh: $name: the viewer shows page $page with the presenter's $objects drawing(s)"
  local who
  for who in presenter viewer; do
    ask "$who" "export-page $out/$name-$who-page.png" >/dev/null
    ask "$who" "screenshot $out/$name-$who-window.png" >/dev/null
    pictures+=("$out/$name-$who-page.png" "$out/$name-$who-window.png")
  done
}

while IFS= read -r line; do
  line=${line#"${line%%[![:space:]]*}"}
  case $line in
    '# snapshot '*) snapshot "${line#'# snapshot '}" ;;
    '' | '#'* | 'sleep '*) ;;
    *) ask presenter "$line" >/dev/null ;;
  esac
done <"$script"

ask presenter quit >/dev/null
ask viewer quit >/dev/null
cat <<EOF
run.sh: the headless classroom ran in room 1 of 127.0.0.1:$port: a presenter and a viewer
(two folio-host processes) opened the sample lesson; the presenter turned pages and drew,
and the viewer followed. What each of them showed:
$(printf '  %s\n' "${pictures[@]}")
  *-page.png: the page with its drawings at 100 % (the presenter's also shows the frame of the
  drawing it selected last); *-window.png: the document window as each of them saw it (800 x 600)
The lesson: $lesson/lesson.pgx and its pages lesson-1.png ... lesson-4.png; lesson.pdf is the
same lesson to open by printing (a folio-host "open" of it converts it through the Vellum printer).
EOF
