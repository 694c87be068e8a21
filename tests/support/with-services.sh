#!/bin/bash
# Runs a command with private instances of the services some tests need, and
# stops every daemon it started (by PID) when the command ends.
#   with-services.sh --services=secrets,mdns -- COMMAND...
#   secrets: a session bus with gnome-keyring's Secret Service, unlocked.
#   mdns:    a private system bus and avahi-daemon in a network namespace of
#            its own with only loopback (never the machine's own namespace:
#            that would send multicast onto real interfaces). Needs root.
#   netns:   the command itself runs in that namespace (made when mdns did not
#            make it), so that servers on fixed ports never meet each other
#            or anything of the machine's. Needs root.
set -euo pipefail

services=""
while [ $# -gt 0 ]; do
    case "$1" in
        --services=*) services="${1#--services=}"; shift ;;
        --) shift; break ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "usage: $0 --services=secrets,mdns -- COMMAND..." >&2; exit 2; }

work=$(mktemp -d /tmp/twinshelf-services.XXXXXX)
pids=()
netns=""

cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    [ -z "$netns" ] || ip netns del "$netns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to five seconds for a check to pass.
wait_for() {
    for _ in $(seq 100); do
        if "$@" >/dev/null 2>&1; then return 0; fi
        sleep 0.05
    done
    echo "with-services: timed out waiting for: $*" >&2
    return 1
}

start_secrets() {
    export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime"
    mkdir -p "$XDG_DATA_HOME"
    mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
    local out
    out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
    export DBUS_SESSION_BUS_ADDRESS=$(echo "$out" | sed -n 1p)
    pids+=("$(echo "$out" | sed -n 2p)")
    printf 'twinshelf-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$work/keyring.log" 2>&1 &
    pids+=($!)
    wait_for sh -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'"
}

make_netns() {
    [ -z "$netns" ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "with-services: this test needs a private network namespace, and making one needs root;" \
            "run the tests as root (e.g. sudo make test)" >&2
        exit 1
    fi
    netns="twinshelf-$$"
    ip netns add "$netns"
    ip -n "$netns" link set lo up
}

start_mdns() {
    make_netns
    local out
    out=$(dbus-daemon --config-file=/usr/share/dbus-1/system.conf \
        --address="unix:path=$work/system_bus_socket" --nopidfile --fork --print-pid=1)
    pids+=("$out")
    export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"
    cat >"$work/avahi.conf" <<CONF
[server]
use-ipv6=no
allow-interfaces=lo
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
CONF
    mkdir -p /run/avahi-daemon
    # The daemon's pid file is fixed under /run/avahi-daemon: a tmpfs private
    # to the namespace's mount namespace keeps it apart from any other daemon.
    ip netns exec "$netns" sh -c 'mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon \
        --no-drop-root --no-chroot --no-rlimits -f "$1"' sh "$work/avahi.conf" >"$work/avahi.log" 2>&1 &
    pids+=($!)
    wait_for sh -c "dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState | grep -q 'int32 2'" || { cat "$work/avahi.log" >&2; return 1; }
}

run_in_netns=""
IFS=',' read -ra wanted <<<"$services"
for service in "${wanted[@]}"; do
    case "$service" in
        secrets) start_secrets ;;
        mdns) start_mdns ;;
        netns) make_netns; run_in_netns=1 ;;
        "") ;;
        *) echo "with-services: unknown service '$service'" >&2; exit 2 ;;
    esac
done

set +e
if [ -n "$run_in_netns" ]; then
    ip netns exec "$netns" "$@"
else
    "$@"
fi
status=$?
exit $status
