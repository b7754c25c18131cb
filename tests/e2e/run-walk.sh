#!/usr/bin/env bash
# Runs the randomized walk (or any command) through run-e2e.sh inside a network namespace of its own, where only
# the loopback is up: whatever the walk drives the program to reach (an image host, a sync server, a typed
# address) fails at once instead of leaving the machine, and servers it starts (the tool server, the walk's page
# server) cannot meet those of other tests. Exits 77 (skipped) when no such namespace can be made.
set -u
here=$(cd "$(dirname "$0")" && pwd)

if [ "${E2E_WALK_NAMESPACE:-}" != inside ]; then
    if ! command -v unshare >/dev/null 2>&1 || ! unshare -rn true 2>/dev/null; then
        echo "run-walk: no network namespace can be made here (unshare -rn); skipping"
        exit 77
    fi
    # Mapped to root at first, which may bring the loopback up; then back to the caller's own ids.
    exec unshare -rn --kill-child env E2E_WALK_NAMESPACE=inside E2E_WALK_UID="$(id -u)" E2E_WALK_GID="$(id -g)" \
        "$0" "$@"
fi

ip=$(command -v ip || echo /usr/sbin/ip)
if ! "$ip" link set lo up; then
    echo "run-walk: the loopback of the walk's network namespace did not come up"
    exit 1
fi
if [ "${E2E_WALK_UID:-0}" != 0 ]; then
    exec unshare --user --map-user="$E2E_WALK_UID" --map-group="$E2E_WALK_GID" -- "$here/run-e2e.sh" "$@"
fi
exec "$here/run-e2e.sh" "$@"
