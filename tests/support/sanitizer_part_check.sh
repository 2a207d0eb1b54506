#!/usr/bin/env bash
# A sanitizer pass that runs a suite in part compiles only the sources its list names
# (tests/<folder>/<sanitizer>-sanitizer.txt: a "filter" line, then source files). This checks,
# on the whole suite built plainly, that those sources hold every test the filter picks: a test
# added to the filter from another source would otherwise silently not run under the sanitizer.
#   sanitizer_part_check.sh WHOLE_SUITE_EXECUTABLE LIST_FILE SOURCE_FOLDER
set -euo pipefail
exe="$1" list="$2" folder="$3"
filter="$(sed -n 's/^filter //p' "$list")"
[ -n "$filter" ] || { echo "no filter line in $list" >&2; exit 1; }
sources=()
while read -r name; do
  [ -f "$folder/$name" ] || { echo "$list names $name, which $folder does not hold" >&2; exit 1; }
  sources+=("$folder/$name")
done < <(grep -E '^[^#[:space:]]+\.cpp$' "$list")
[ ${#sources[@]} -gt 0 ] || { echo "$list names no sources" >&2; exit 1; }

# Suite lines of the listing end in "." (with a comment after typed suites); a parameterised
# suite reads "Prefix/Suite." and a typed one "Suite/0.".
suites="$("$exe" --gtest_list_tests --gtest_filter="$filter" | { grep -v '^ ' || true; } |
  sed -E 's/\.([[:space:]].*)?$//' | awk -F/ '{ n = NF; while (n > 1 && $n ~ /^[0-9]+$/) --n; print $n }' | sort -u)"
[ -n "$suites" ] || { echo "the filter of $list picks no test of $exe" >&2; exit 1; }
missing=0
for suite in $suites; do
  if ! grep -qE "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P) \\($suite," "${sources[@]}"; then
    echo "$list: the filter picks suite $suite, which none of its sources holds" >&2
    missing=1
  fi
done
[ "$missing" -eq 0 ] && echo "$(wc -w <<<"$suites") suites picked, all in the ${#sources[@]} listed sources"
exit "$missing"
