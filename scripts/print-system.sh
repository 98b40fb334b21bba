#!/usr/bin/env bash
# A private CUPS scheduler for tests and benchmarks; the system's scheduler is
# never touched. Its configuration, state, logs and socket all live under DIR.
#
#   print-system.sh start DIR [DRIVER]   prints CUPS_SERVER=DIR/cups.sock and
#                                        FOLIO_PRINT_DIR=DIR/vellum/
#   print-system.sh stop DIR
#
# DRIVER is the vellum-driver program to offer as the "vellum" backend; without it
# the one of the default build, else the installed one, is used. With
# PRINT_SYSTEM_OWNER=PID the scheduler also ends when that process ends (a test
# that crashed leaves nothing running).
#
# The driver's folders are made as the runtime package makes them: DIR/vellum/
# (0755) with VellumDriver.ini (0644) and the spool folder pages/ (0755), all
# root's. Started by root, the backend is installed root's with mode 0700, so
# CUPS runs it as root and it writes each job for the job's user, as installed;
# started by another user, everything runs as that user and the driver writes
# only that user's jobs.
set -euo pipefail

usage() { echo "usage: $0 start DIR [DRIVER] | stop DIR" >&2; exit 2; }
[[ $# -ge 2 ]] || usage
cmd=$1
dir=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/.." && pwd)

stop() {
  local pidfile=$dir/cupsd.pid
  [[ -f $pidfile ]] || return 0
  local pid
  pid=$(cat "$pidfile")
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$pidfile"
}

# The same folders, owners and modes as the runtime package's postinst.
make_driver_folders() {
  local folder=$1
  install -d -m 755 "$folder" "$folder/pages"
  chmod 755 "$folder" "$folder/pages"
  printf '[KX]\npath="%s/pages/"\n' "$folder" >"$folder/VellumDriver.ini"
  chmod 644 "$folder/VellumDriver.ini"
}

start() {
  local driver=${1:-}
  if [[ -z $driver ]]; then
    for candidate in "$root/build/default/tools/vellum-driver/vellum-driver" /usr/lib/cups/backend/vellum; do
      [[ -x $candidate ]] && { driver=$candidate; break; }
    done
  fi
  [[ -n $driver && -x $driver ]] || { echo "print-system: no vellum-driver found" >&2; exit 1; }
  [[ -x /usr/sbin/cupsd ]] || { echo "print-system: cupsd is not installed (scripts/install-deps.sh)" >&2; exit 1; }
  stop
  mkdir -p "$dir"/{etc/ppd,etc/ssl,spool/tmp,run,cache,log,bin/backend}
  # CUPS runs filters as an unprivileged user when started by root: they must
  # reach the job files under DIR.
  chmod 755 "$dir" "$dir/spool" "$dir/bin" "$dir/bin/backend"
  chmod 1777 "$dir/spool/tmp"
  # The programs CUPS runs: the system's filters and helpers, and our backend. A
  # copy rather than a link: CUPS checks the owner and mode of what it runs.
  for entry in /usr/lib/cups/*; do
    name=$(basename "$entry")
    [[ $name == backend ]] && continue
    ln -sfn "$entry" "$dir/bin/$name"
  done
  if [[ $(id -u) -eq 0 ]]; then
    install -o root -g root -m 700 "$driver" "$dir/bin/backend/vellum"
  else
    install -m 755 "$driver" "$dir/bin/backend/vellum"
  fi
  make_driver_folders "$dir/vellum"

  local user group
  if [[ $(id -u) -eq 0 ]]; then user=lp; group=lp; else user=$(id -un); group=$(id -gn); fi
  cat >"$dir/etc/cups-files.conf" <<CONF
User $user
Group $group
SystemGroup $(id -gn)
ServerRoot $dir/etc
ServerBin $dir/bin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot $dir/spool
TempDir $dir/spool/tmp
StateDir $dir/run
CacheDir $dir/cache
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/run/printcap
FileDevice No
Sandboxing Relaxed
CONF
  cat >"$dir/etc/cupsd.conf" <<CONF
Listen $dir/cups.sock
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
LogLevel info
MaxJobs 100
PreserveJobHistory Yes
PreserveJobFiles No
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
    Allow all
  </Limit>
</Policy>
CONF
  /usr/sbin/cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" \
    >"$dir/log/cupsd.out" 2>&1 </dev/null &
  echo $! >"$dir/cupsd.pid"
  if [[ -n ${PRINT_SYSTEM_OWNER:-} ]]; then
    local cupsd=$! owner=$PRINT_SYSTEM_OWNER
    (while kill -0 "$owner" 2>/dev/null && kill -0 "$cupsd" 2>/dev/null; do sleep 1; done
     kill "$cupsd" 2>/dev/null) >/dev/null 2>&1 </dev/null &
    disown
  fi
  for _ in $(seq 1 100); do
    if [[ -S $dir/cups.sock ]] && CUPS_SERVER=$dir/cups.sock lpstat -r >/dev/null 2>&1; then
      echo "CUPS_SERVER=$dir/cups.sock"
      echo "FOLIO_PRINT_DIR=$dir/vellum/"
      return 0
    fi
    kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "print-system: cupsd did not start; see $dir/log" >&2
  cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
  stop
  exit 1
}

case $cmd in
  start) start "${3:-}" ;;
  stop) stop ;;
  *) usage ;;
esac
