#!/usr/bin/env bash
# `make bench-bundle` runs this name.
exec "$(dirname "$0")/bundle-size.sh" "$@"
