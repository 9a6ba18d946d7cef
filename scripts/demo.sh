#!/usr/bin/env bash
# Installs what is needed, builds quenfel, and deploys a small demo site with
# `quenfel run`: a local Git repository holding a page and a quenfel.yaml,
# built in a throw-away podman container from an offline busybox image.
# Everything lives under build/demo; a second run only redeploys.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j"$(nproc)" quenfel

demo="$root/build/demo"
mkdir -p "$demo"

echo "== podman environment and image (private, offline)"
bash scripts/busybox-image.sh "$demo/podman-env"

if [ ! -d "$demo/repo.git" ]; then
    echo "== demo repository"
    rm -rf "$demo/src"
    git init -q -b main "$demo/src"
    cat > "$demo/src/index.md" <<'PAGE'
Hello from quenfel
PAGE
    cat > "$demo/src/quenfel.yaml" <<'YAML'
image: localhost/quenfel-busybox:latest
command: mkdir -p public && { echo "<!doctype html><title>quenfel demo</title><h1>$(cat index.md)</h1><p>built $(date -u)</p>"; } > public/index.html && ls -l public
public: public
YAML
    git -C "$demo/src" add -A
    git -C "$demo/src" -c user.name=demo -c user.email=demo@localhost commit -q -m "Demo site"
    git clone -q --bare "$demo/src" "$demo/repo.git"
fi

cat > "$demo/quenfel.toml" <<TOML
listen_address = "127.0.0.1:8080"
container_runtime = "$demo/podman-env/podman"
base_dir = "$demo/srv"
log_dir = "$demo/logs"
log_level = "info"
max_builds_to_keep = 3

[[sites]]
name = "demo"
repo_url = "$demo/repo.git"
branch = "main"
webhook_token = "demo-token"
post_deploy = ["sh", "-c", "echo deployed \$QUENFEL_SITE at \$QUENFEL_BUILD_TIMESTAMP"]
TOML

echo "== quenfel validate"
build/quenfel --config "$demo/quenfel.toml" validate
echo "== quenfel run demo"
build/quenfel --config "$demo/quenfel.toml" run demo
echo "== quenfel status"
build/quenfel --config "$demo/quenfel.toml" status

current="$demo/srv/builds/demo/current"
echo
echo "current -> $(readlink "$current")"
echo "Serve it with any static web server, for example:"
echo "  python3 -m http.server --directory $current 8000"
echo "or point an nginx 'root' at $current (see README)."
