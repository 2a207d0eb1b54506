#!/usr/bin/env bash
# A book saved twice within one second while eight processors tick: under strace, the book file
# is opened for reading three times (the first load, then once per save), never by the ticks
# in between.
#   book_reads_strace.sh <test_processor>
# Exits 77 (skipped) when strace is missing or may not trace here.
set -uo pipefail
suite="$1"
command -v strace >/dev/null 2>&1 || { echo "SKIP: strace is not installed"; exit 77; }
strace -f -qq -e trace=openat -o /dev/null true 2>/dev/null || { echo "SKIP: strace may not trace here"; exit 77; }

log="$(mktemp "${TMPDIR:-/tmp}/quorven-book-strace.XXXXXX")"
trap 'rm -f "$log"' EXIT
strace -f -qq -e trace=openat -o "$log" "$suite" \
    --gtest_filter='TickBook.TwoSavesWithinASecondWhileEightTracksTickAreReadOnceEach' >/dev/null 2>&1 \
    || { echo "FAIL: the test itself failed"; exit 1; }
reads=$(grep '/rulebooks/eng\.json"' "$log" | grep -c 'O_RDONLY')
writes=$(grep '/rulebooks/eng\.json"' "$log" | grep -c 'O_WRONLY')
echo "book file opened for reading $reads times, for writing $writes times"
[ "$writes" -eq 3 ] || { echo "FAIL: the test wrote the book $writes times, not 3"; exit 1; }
[ "$reads" -eq 3 ] || { grep '/rulebooks/eng\.json"' "$log"; echo "FAIL: expected 3 reads (load, two saves)"; exit 1; }
echo "PASS"
