#!/usr/bin/env bash
# Runs a test program that drives our MCP server with the official TypeScript SDK. The SDK is installed with npm
# into the build folder once. Without Node.js or the registry the test is skipped, except in CI, where it fails.
set -uo pipefail
sdk_dir=$1
test_program=$2
here=$(cd "$(dirname "$0")" && pwd)
sdk_version=1.32.2

give_up() {
    echo "run-sdk-test: $1" >&2
    if [ -n "${CI:-}" ]; then exit 1; fi
    exit 77
}

command -v node >/dev/null && command -v npm >/dev/null || give_up "Node.js and npm are not installed"
mkdir -p "$sdk_dir"
if [ ! -f "$sdk_dir/node_modules/@modelcontextprotocol/sdk/package.json" ] ||
    ! grep -q "\"version\": \"$sdk_version\"" "$sdk_dir/node_modules/@modelcontextprotocol/sdk/package.json"; then
    [ -f "$sdk_dir/package.json" ] || echo '{"private": true, "type": "module"}' >"$sdk_dir/package.json"
    (cd "$sdk_dir" && npm install --no-audit --no-fund --loglevel=error "@modelcontextprotocol/sdk@$sdk_version") ||
        give_up "npm could not install @modelcontextprotocol/sdk@$sdk_version"
fi
cp "$here"/*.mjs "$sdk_dir/"
MCP_SDK_DIR=$sdk_dir exec "$test_program"
