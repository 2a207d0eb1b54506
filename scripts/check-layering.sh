#!/usr/bin/env bash
# Fails when a source file includes from a folder above its own in the layer order below.
#   scripts/check-layering.sh [source root]   checks the tree (default: this repository)
#   scripts/check-layering.sh --self-test      proves on planted files that it can fail
# The build already keeps each library to the folders it links; this also covers headers,
# whose includes are compiled inside whichever target includes them, and tests and benchmarks.
set -euo pipefail

# The layers, lowest first. Includes run one way, from a folder to the ones on earlier lines,
# so every layer builds, tests and changes without knowing what is built on top of it.
# Folders on one line sit side by side and neither includes the other. The windows climb from
# the kit: the engine panels and the mixer room (views), the track editor and its persona and
# coaching panels (editor), the studio engine, the studio window above it (studio/window), the
# pages, and the program's shell (app).
order='
diag
analysis
rules
dsp
hub
rack/ipc
rack rackhost
services
processor
look
views
editor
studio
studio/window
pages
app
'
# The rack host is a separate program that speaks to the rack only through the shared pages.
reaches_only='rackhost: rack/ipc diag'

# Tests: tests/<folder>/ may include what <folder> may, its own test folder and tests/support/.
# tests/support/, other test folders (fuzz, ...) and bench/ may include any source folder and
# tests/support/, but never a suite's own folder.

check() {
    local root="$1"
    cd "$root"
    local files
    files="$(find . \( -name '.git' -o -name 'build*' -o -name node_modules \) -prune -o \
                  -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \
                             -o -name '*.c' -o -name '*.cxx' -o -name '*.mm' -o -name '*.inl' \) -print \
             | sed 's|^\./||' | LC_ALL=C sort)"
    [ -n "$files" ] || { echo "check-layering: no sources under $root" >&2; return 1; }

    # One line per include: file<TAB>line<TAB>included path.
    printf '%s\n' "$files" | tr '\n' '\0' \
      | xargs -0 awk '/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<][^">]+[">]/ {
            inc = $0; sub(/^[^"<]*["<]/, "", inc); sub(/[">].*$/, "", inc)
            print FILENAME "\t" FNR "\t" inc }' \
      | awk -F'\t' -v order="$order" -v reaches="$reaches_only" -v filelist="$files" '
        function folderOf(path,    n, parts) {
            n = split(path, parts, "/")
            if (n >= 2 && (parts[1] "/" parts[2]) in rank) return parts[1] "/" parts[2]
            if (n >= 2 && parts[1] in rank) return parts[1]
            return ""
        }
        function allowed(from, to,    r) {
            if (from == to) return 1
            if (from in only) return index(" " only[from] " ", " " to " ") > 0
            return rank[to] < rank[from]
        }
        function fail(msg) { print FILENAME_ msg > "/dev/stderr"; bad++ }
        BEGIN {
            n = split(order, lines, "\n"); r = 0
            for (i = 1; i <= n; i++) {
                if (lines[i] ~ /^[[:space:]]*$/) continue
                r++; m = split(lines[i], names, " ")
                for (j = 1; j <= m; j++) rank[names[j]] = r
            }
            split(reaches, parts, ":"); sub(/^ +/, "", parts[2]); only[parts[1]] = parts[2]
            nf = split(filelist, all, "\n")
            for (i = 1; i <= nf; i++) {
                f = all[i]; where = ""
                if (f ~ /^tests\// || f ~ /^bench\//) continue
                if (f !~ /\//) continue
                if (folderOf(f) == "")
                    { print f ": folder not in the layer order of scripts/check-layering.sh" > "/dev/stderr"; bad++ }
            }
        }
        {
            file = $1; line = $2; inc = $3
            FILENAME_ = file ":" line ": "
            if (inc ~ /(^|\/)\.\.\//) { fail("includes \"" inc "\" by a relative path; name it from the source root"); next }
            if (file ~ /^tests\//) {
                split(file, fp, "/"); suite = fp[2]
                if (inc ~ /^(tests\/)?support\//) next
                if (inc ~ /^tests\//) {
                    split(inc, ip, "/")
                    if (ip[2] != suite)
                        fail("includes \"" inc "\" from another test folder; shared test code lives in tests/support/")
                    next
                }
                to = folderOf(inc)
                if (to == "") next
                if (suite in rank) {
                    sub_ = folderOf(substr(file, 7))
                    from = sub_ != "" ? sub_ : suite
                    if (!allowed(from, to))
                        fail("the tests of " from " include \"" inc "\" from " to ", a folder above or beside it")
                }
                next
            }
            if (file ~ /^bench\//) {
                if (inc ~ /^tests\// && inc !~ /^tests\/support\//)
                    fail("includes \"" inc "\"; benchmarks share test code only through tests/support/")
                next
            }
            from = folderOf(file)
            to = folderOf(inc)
            if (from == "" || to == "") next
            if (!allowed(from, to))
                fail("includes \"" inc "\" from " to ", a folder above or beside " from)
        }
        END { if (bad > 0) { print bad " include(s) break the layer order" > "/dev/stderr"; exit 1 } }'
}

self_test() {
    local tmp
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' RETURN
    plant() { mkdir -p "$tmp/$1/$(dirname "$2")"; printf '%s\n' "$3" > "$tmp/$1/$2"; }
    local good=(
        'analysis/A.h|#include <vector>'
        'rules/R.h|#include "analysis/A.h"'
        'rack/L.h|#include "rack/ipc/P.h"'
        'rackhost/H.cpp|#include "rack/ipc/P.h"'
        'hub/H.cpp|#include "diag/Diagnostics.h"'
        'tests/rules/T.cpp|#include "support/Signals.h"'
        'tests/rules/U.cpp|#include "tests/rules/Kit.h"'
        'tests/rack/V.cpp|#include "rack/ipc/P.h"'
        'bench/B.cpp|#include "tests/support/Signals.h"'
        'editor/E.cpp|#include "views/V.h"'
        'studio/S.cpp|#include "editor/E.h"'
        'studio/window/W.cpp|#include "studio/S.h"'
        'pages/P.cpp|#include "studio/window/W.h"'
        'app/A.cpp|#include "pages/P.h"'
        'tests/studio/window/T.cpp|#include "studio/window/W.h"'
    )
    local bad=(
        'analysis/A.h|#include "rules/R.h"'
        'rack/ipc/P.h|#include "rack/L.h"'
        'rackhost/H.cpp|#include "dsp/E.h"'
        'rack/L.cpp|#include "rackhost/H.h"'
        'look/L.h|#include "views/V.h"'
        'views/V.h|#include "editor/E.h"'
        'editor/E.cpp|#include "studio/S.h"'
        'studio/S.h|#include "studio/window/W.h"'
        'studio/window/W.cpp|#include "pages/P.h"'
        'pages/P.h|#include "app/A.h"'
        'processor/P.cpp|#include "editor/E.h"'
        'tests/studio/T.cpp|#include "studio/window/W.h"'
        'dsp/E.cpp|#  include  <hub/H.h>'
        'rules/R.cpp|#include "../hub/H.h"'
        'tests/analysis/T.cpp|#include "rules/R.h"'
        'tests/rules/T.cpp|#include "tests/dsp/Kit.h"'
        'tests/support/S.h|#include "tests/hub/Kit.h"'
        'bench/B.cpp|#include "tests/analysis/Kit.h"'
        'widgets/W.h|#include <vector>'
    )
    local i=0 c
    for c in "${good[@]}"; do
        i=$((i + 1)); plant "good$i" "${c%%|*}" "${c#*|}"
        plant "good$i" analysis/Base.h '#pragma once'
        if ! (check "$tmp/good$i") 2>/dev/null; then echo "self-test: refused ${c}" >&2; return 1; fi
    done
    for c in "${bad[@]}"; do
        i=$((i + 1)); plant "bad$i" "${c%%|*}" "${c#*|}"
        plant "bad$i" analysis/Base.h '#pragma once'
        if (check "$tmp/bad$i") 2>/dev/null; then echo "self-test: let through ${c}" >&2; return 1; fi
    done
    echo "check-layering: self-test passed (${#good[@]} accepted, ${#bad[@]} refused)"
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
else
    root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
    check "$root"
    echo "check-layering: every include runs down the layer order"
fi
