#!/usr/bin/env python3
"""Reference for the working book of a genre and a situation, written apart from the C++ code.

Reads {"canonical": {name: canonical name}, "book": document, "cases": [[situation, genre], ...]}
on standard input and writes [{"merged": bool, "book": document or null}] on standard output.

The merge is RFC 7386 (JSON Merge Patch) as the RFC's own pseudo-code gives it; on top of it the
book keeps its refusals (a null send stays null under a genre variant unless the variant's sends
say "override_refusals": true) and the level targets of the sources a variant no longer covers
(an entry named <name>__base_seat)."""

import json
import sys


def clone(value):
    # A deep copy; a JSON round trip is several times quicker than copy.deepcopy on a book.
    return json.loads(json.dumps(value))


def merge_patch(target, patch):
    # RFC 7386, section 2.
    if isinstance(patch, dict):
        if not isinstance(target, dict):
            target = {}
        for name, value in patch.items():
            if value is None:
                target.pop(name, None)
            else:
                target[name] = merge_patch(target.get(name), value)
        return target
    return clone(patch)


def obj(d, key):
    v = d.get(key) if isinstance(d, dict) else None
    return v if isinstance(v, dict) else None


def working_book(base, situation, genre, canonical):
    if not isinstance(base, dict):
        return False, None
    mode = obj(obj(base, "situation_modes"), situation) if situation else None
    variant = obj(obj(base, "genre_variants"), genre) if genre else None
    if mode is None and variant is None:
        return False, None
    book = clone(base)
    if mode is not None:
        book = merge_patch(book, mode)
    if variant is not None:
        book = merge_patch(book, variant)
        vsends = variant.get("sends")
        override = isinstance(vsends, dict) and vsends.get("override_refusals") is True
        base_map = obj(obj(base, "sends"), "send_map")
        book_map = obj(obj(book, "sends"), "send_map")
        if not override and base_map is not None and book_map is not None:
            for inst, entry in base_map.items():
                if isinstance(entry, dict) and isinstance(book_map.get(inst), dict):
                    for send in ("plate", "hall", "room", "slap"):
                        if send in entry and entry[send] is None:
                            book_map[inst][send] = None
    base_targets = obj(obj(base, "gain"), "instrument_targets")
    book_targets = obj(obj(book, "gain"), "instrument_targets")
    if base_targets is not None and book_targets is not None:
        covered = set()
        for entry in book_targets.values():
            sources = entry.get("sources") if isinstance(entry, dict) else None
            if isinstance(sources, list):
                covered.update(canonical[s] for s in sources if isinstance(s, str))
        seats = []
        for name, entry in base_targets.items():
            if not isinstance(entry, dict) or not isinstance(entry.get("sources"), list) or "target" not in entry:
                continue
            left = [s for s in entry["sources"] if isinstance(s, str) and canonical[s] not in covered]
            if left:
                seats.append((name + "__base_seat", {"target": entry["target"], "sources": left}))
        for name, seat in seats:
            book_targets[name] = seat
    return True, book


def main():
    job = json.load(sys.stdin)
    out = []
    for situation, genre in job["cases"]:
        merged, book = working_book(job["book"], situation, genre, job["canonical"])
        out.append({"merged": merged, "book": book})
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
