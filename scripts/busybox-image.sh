#!/usr/bin/env bash
# Prepares a private, offline podman environment under DIR and prints nothing.
#
#   scripts/busybox-image.sh DIR
#
# Afterwards:
#   DIR/podman            executable wrapper: exports CONTAINERS_CONF and
#                         CONTAINERS_STORAGE_CONF for this environment and runs
#                         /usr/bin/podman "$@". Use it as the container runtime.
#   image                 localhost/quenfel-busybox:latest, a root file system
#                         holding /bin/busybox (static) with one link per
#                         applet, /tmp (1777) and /workspace; PATH=/bin.
#   DIR/containers.conf, DIR/storage.conf, DIR/policy.json, DIR/store/
#                         the configuration and the private image store.
#
# Nothing outside DIR is touched: the store, run root, temporary files,
# volumes and network configuration all live below DIR. A second run on the
# same DIR only checks that the image is there. Remove the environment with
#   DIR/podman system reset --force; rm -rf DIR
# (the reset unmounts the store's private overlay mount).
#
# Needs root and the Debian packages podman, runc, uidmap and busybox-static.
# podman's default OCI runtime (crun) is replaced by runc, and the container
# ulimits are pinned, because the hosts this runs on reject both otherwise.
set -euo pipefail

if [ "$#" -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi

IMAGE=localhost/quenfel-busybox:latest
BUSYBOX=/bin/busybox

mkdir -p "$1"
dir=$(cd "$1" && pwd)
store="$dir/store"

if [ ! -x "$dir/podman" ]; then
    mkdir -p "$store/graph" "$store/run" "$store/tmp" "$store/volumes" "$store/networks"

    cat >"$dir/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]

[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$store/events.log"
lock_type = "file"
tmp_dir = "$store/tmp"
volume_path = "$store/volumes"

[network]
network_config_dir = "$store/networks"
EOF

    cat >"$dir/storage.conf" <<EOF
[storage]
driver = "overlay"
graphroot = "$store/graph"
runroot = "$store/run"
EOF

    echo '{"default":[{"type":"insecureAcceptAnything"}]}' >"$dir/policy.json"

    cat >"$dir/podman.tmp" <<EOF
#!/bin/sh
export CONTAINERS_CONF='$dir/containers.conf'
export CONTAINERS_STORAGE_CONF='$dir/storage.conf'
exec /usr/bin/podman "\$@"
EOF
    chmod 755 "$dir/podman.tmp"
    # Renamed last, so a half-made environment is redone on the next run.
    mv "$dir/podman.tmp" "$dir/podman"
fi

if "$dir/podman" image exists "$IMAGE"; then
    exit 0
fi

rootfs="$dir/rootfs"
rm -rf "$rootfs"
mkdir -p "$rootfs/bin" "$rootfs/workspace" "$rootfs/tmp"
chmod 1777 "$rootfs/tmp"
cp "$BUSYBOX" "$rootfs/bin/busybox"
for applet in $("$BUSYBOX" --list); do
    [ "$applet" = busybox ] || ln -s busybox "$rootfs/bin/$applet"
done

tar -C "$rootfs" -cf "$dir/rootfs.tar" .
"$dir/podman" import --quiet \
    --signature-policy "$dir/policy.json" \
    --change 'ENV PATH=/bin' \
    --change 'WORKDIR /workspace' \
    "$dir/rootfs.tar" "$IMAGE" >/dev/null
rm -rf "$rootfs" "$dir/rootfs.tar"
