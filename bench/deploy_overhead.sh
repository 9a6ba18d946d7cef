#!/usr/bin/env bash
# Deployment overhead: `quenfel run` against a plain shell deployment doing
# the same work (git fetch --depth 1 + reset --hard, cp -a of the output,
# ln -s + mv -T), on the same repositories, side by side.
#
#   bench/deploy_overhead.sh [QUENFEL_BINARY]
#
# The container runtime is a stand-in that runs the build command directly
# in the clone, so the container start (about 0.6 s) is left out. Two sites:
# small (200 files, 5 MB) and large (10,000 files, 200 MB); two cases each:
# nothing new, and one new commit. Prints the median of several runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/quenfel}
runs=${RUNS:-7}
work=$(mktemp -d /var/tmp/quenfel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The runtime stand-in: `run ... --volume <clone>:/workspace:Z ... <image> sh -c <cmd>`.
cat > "$work/runtime" <<'SH'
#!/bin/sh
clone=
prev=
for a in "$@"; do
    [ "$prev" = "--volume" ] && [ -z "$clone" ] && clone=${a%:/workspace:Z}
    prev=$a
done
eval "cmd=\${$#}"
cd "$clone" && exec sh -c "$cmd"
SH
chmod +x "$work/runtime"

make_site() { # name files total_bytes
    local name=$1 files=$2 bytes=$3
    local src="$work/$name-src"
    git init -q -b main "$src"
    mkdir -p "$src/public"
    local size=$((bytes / files))
    for ((i = 0; i < files; i++)); do
        head -c "$size" /dev/urandom > "$src/public/f$i.bin"
    done
    printf 'image: none\ncommand: "true"\npublic: public\n' > "$src/quenfel.yaml"
    git -C "$src" add -A
    git -C "$src" -c user.name=b -c user.email=b@b commit -q -m init
    git clone -q --bare "$src" "$work/$name.git"
    cat > "$work/$name.toml" <<TOML
listen_address = "127.0.0.1:8080"
container_runtime = "$work/runtime"
base_dir = "$work/$name-q"
log_dir = "$work/$name-q/logs"
log_level = "info"
max_builds_to_keep = 0
[[sites]]
name = "$name"
repo_url = "$work/$name.git"
branch = "main"
webhook_token = "t"
TOML
    # The shell deployment's clone.
    git clone -q --depth 1 -b main "file://$work/$name.git" "$work/$name-s/clone"
    mkdir -p "$work/$name-s/builds"
}

new_commit() { # name
    local src="$work/$1-src"
    echo "$RANDOM" > "$src/public/changed.txt"
    git -C "$src" add -A
    git -C "$src" -c user.name=b -c user.email=b@b commit -q -m change
    git -C "$src" push -q "$work/$1.git" main
}

script_deploy() { # name
    local s="$work/$1-s" ts
    ts=$(date -u +%Y%m%d-%H%M%S-%N)
    git -C "$s/clone" fetch -q --depth 1 origin main
    git -C "$s/clone" reset -q --hard origin/main
    cp -a "$s/clone/public" "$s/builds/$ts"
    ln -s "$s/builds/$ts" "$s/builds/current.tmp"
    mv -T "$s/builds/current.tmp" "$s/builds/current"
    # keep the tree from growing between runs, outside the timed part
}

quenfel_deploy() { # name
    NO_COLOR=1 "$bin" --config "$work/$1.toml" run "$1" >/dev/null 2>&1
}

now_ns() { date +%s%N; }

median_ms() { sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] / 1e6}'; }

measure() { # label name with_commit
    local label=$1 name=$2 with_commit=$3 q=() s=()
    for ((r = 0; r < runs; r++)); do
        [ "$with_commit" = 1 ] && new_commit "$name"
        local t0 t1 t2
        t0=$(now_ns); quenfel_deploy "$name"; t1=$(now_ns)
        q+=($((t1 - t0)))
        t1=$(now_ns); script_deploy "$name"; t2=$(now_ns)
        s+=($((t2 - t1)))
        # Trim old builds of both outside the timing (the script has no
        # retention step, so quenfel's is switched off: max_builds_to_keep = 0).
        ls -1d "$work/$name-s/builds/"2* | head -n -2 | xargs -r rm -rf
        ls -1d "$work/$name-q/builds/$name/"2* | head -n -2 | xargs -r rm -rf
        rm -f "$work/$name-q/logs/$name/"*.log
    done
    local qm sm
    qm=$(printf '%s\n' "${q[@]}" | median_ms)
    sm=$(printf '%s\n' "${s[@]}" | median_ms)
    printf '%-28s quenfel %9s ms   script %9s ms   ratio %s\n' "$label" "$qm" "$sm" \
        "$(awk -v a="$qm" -v b="$sm" 'BEGIN {printf "%.2f", a / b}')"
}

make_site small 200 $((5 * 1024 * 1024))
make_site large 10000 $((200 * 1024 * 1024))
# First deployments, untimed.
quenfel_deploy small; script_deploy small
quenfel_deploy large; script_deploy large

measure "small, nothing new" small 0
measure "small, one new commit" small 1
measure "large, nothing new" large 0
measure "large, one new commit" large 1
