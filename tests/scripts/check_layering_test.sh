#!/usr/bin/env bash
# scripts/check-layering on small trees: a clean one passes, and in a tree with one include of
# each wrong kind every offence is reported on its own line, and nothing else is.
set -euo pipefail
check=$(realpath "$(dirname "$0")/../../scripts/check-layering")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

put() {
  mkdir -p "$(dirname "$tmp/$1")"
  printf '%s\n' "${@:2}" >"$tmp/$1"
}

expect() {
  local name=$1 want_status=$2 want=$3 got status=0
  got=$(cd "$tmp" && "$check" src 2>&1) || status=$?
  if [ "$status" != "$want_status" ] || [ "$got" != "$want" ]; then
    printf '%s: exit %s, want %s\n--- got:\n%s\n--- want:\n%s\n' \
      "$name" "$status" "$want_status" "$got" "$want" >&2
    exit 1
  fi
}

# Includes down the layers, beside the file, and of system headers are all fine.
put src/lib/base/error.hpp '#include <string>'
put src/lib/sys/fs.hpp '#include "lib/base/error.hpp"'
put src/lib/sql/value.hpp '#include "lib/base/error.hpp"' '#include <sqlite3.h>'
put src/lib/graph/query.cpp '#include "query.hpp"' '#include "lib/sql/value.hpp"'
put src/lib/graph/query.hpp '#pragma once'
put src/store/client.hpp '#include "lib/graph/query.hpp"' '#include "lib/sys/fs.hpp"'
put src/cmd/cmd.hpp '#include "store/client.hpp"' '#include "lib/sql/value.hpp"'
put src/main.cpp '#include "cmd/cmd.hpp"'
expect "clean tree" 0 "layering: ok"

put src/lib/sql/debug.cpp '#include "lib/base/error.hpp"' '#include "lib/sys/fs.hpp"'
put src/lib/graph/write.cpp '#include "lib/migrate/plan.hpp"'
put src/store/tx.cpp '// An upward include, spaced and in angle brackets.' '  #  include <cmd/cmd.hpp>'
put src/lib/base/format.cpp '#include "../../cmd/cmd.hpp"' '#include "nowhere.hpp"'
put src/lib/cli/flag.cpp '#include "lib/extra/thing.hpp"'
put src/tools/gen.cpp '#include "lib/base/error.hpp"'
expect "one bad include of each kind" 1 "\
src/lib/base/format.cpp:1: lib/base may not include ../../cmd/cmd.hpp (cmd); lib/base may include: nothing outside itself
src/lib/base/format.cpp:2: includes \"nowhere.hpp\", which is in no layer (project headers are named from src/, outside ones in <>)
src/lib/cli/flag.cpp:1: includes lib/extra/thing.hpp from lib/extra, which is in no layer
src/lib/graph/write.cpp:1: lib/graph may not include lib/migrate/plan.hpp (lib/migrate); lib/graph may include: lib/sql lib/sys lib/base
src/lib/sql/debug.cpp:2: lib/sql may not include lib/sys/fs.hpp (lib/sys); lib/sql may include: lib/base
src/store/tx.cpp:2: store may not include cmd/cmd.hpp (cmd); store may include: lib/graph lib/migrate lib/sql lib/cli lib/table lib/sys lib/base
src/tools/gen.cpp: belongs to no layer (add its folder to scripts/check-layering)"
echo "check-layering: ok"
