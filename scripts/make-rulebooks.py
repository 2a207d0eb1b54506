#!/usr/bin/env python3
"""Writes the house rulebooks (rulebooks/<id>.json) and the key table of rulebooks/README.md from
one place: the key table in scripts/rulebooks/schema.py and each book's values with the reason
for each (scripts/rulebooks/ixomar.py, engineers.py). The blank book is every key of the house
sound at its neutral value.

  scripts/make-rulebooks.py           writes the books and the README's table
  scripts/make-rulebooks.py --check   writes nothing; fails when a file differs from what it would write
"""

import copy
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # nothing written beside the sources
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "rulebooks"))

from book import V  # noqa: E402
import schema  # noqa: E402
from ixomar import ixomar  # noqa: E402
from engineers import ombe, tovi_marsk, ultimate  # noqa: E402

ROOT = os.path.dirname(HERE)
BOOKS_DIR = os.path.join(ROOT, "rulebooks")
METADATA = {"name", "style_name", "engineer", "description", "bio", "stars", "_built_with"}
NOTES_KEY = "_notes"


# --- paths against the key table -----------------------------------------------------------------
def seg_matches(pattern, seg):
    if pattern.startswith("<") and pattern.endswith(">"):
        allowed = schema.PLACEHOLDERS[pattern]
        if allowed is None:
            return True
        if allowed == "index":
            return seg.isdigit()
        return seg in allowed
    return pattern == seg


def pattern_matches(pattern_segs, segs):
    return len(pattern_segs) == len(segs) and all(seg_matches(p, s) for p, s in zip(pattern_segs, segs))


ROW_SEGS = [(r, r.full.split("/")) for r in schema.ROWS]
PATCH_SEGS = [p.split("/") for p in schema.PATCHES]


def row_for(segs):
    for r, ps in ROW_SEGS:
        if pattern_matches(ps, segs):
            return r
    return None


def has_rows_below(segs):
    return any(len(ps) > len(segs) and pattern_matches(ps[:len(segs)], segs) for _, ps in ROW_SEGS) \
        or any(len(ps) > len(segs) and pattern_matches(ps[:len(segs)], segs) for ps in PATCH_SEGS)


def is_patch(segs):
    return any(pattern_matches(ps, segs) for ps in PATCH_SEGS) and segs != ["situation_modes", "stage_live"]


def walk(node, segs=(), eff=(), out=None):
    """Every setting leaf of a plain JSON document as (path segments, effective segments, value):
    the path in the document and the path its row is found under (a patch's members land on the
    book's root). A container is entered when rows lie below it; anything else is a leaf."""
    if out is None:
        out = []
    segs, eff = list(segs), list(eff)
    if segs and is_patch(segs) and isinstance(node, dict):
        for k, v in node.items():
            walk(v, segs + [k], [k], out)
    elif isinstance(node, (dict, list)) and (not segs or has_rows_below(eff)):
        items = node.items() if isinstance(node, dict) else ((str(i), v) for i, v in enumerate(node))
        for k, v in items:
            if segs or k != NOTES_KEY:
                walk(v, segs + [k], eff + [k], out)
    else:
        out.append((segs, eff, node))
    return out


# --- building the books ---------------------------------------------------------------------------
def fill_gain_staging(b):
    """The scorer reads the level plan as one number per instrument."""
    targets = {}
    for entry in b["gain"]["instrument_targets"].values():
        for src in entry["sources"].value:
            targets[src] = V(entry["target"].value, "the level plan's target for %s" % src)
    b["gain_staging"] = {"instrument_targets": targets}


def neutral(house):
    """The blank book: the house sound's keys, each at its neutral value."""
    b = copy.deepcopy(house)
    b["situation_modes"] = {"stage_live": b["situation_modes"]["stage_live"]}
    b["genre_variants"] = {}

    def visit(node, segs):
        for k in list(node.keys()):
            v = node[k]
            s = segs + [k]
            if isinstance(v, V):
                r = row_for(s)
                shown = json.dumps(v.value, ensure_ascii=False)
                if r is not None and r.neutral is not None:
                    value = r.neutral(v.value) if callable(r.neutral) else r.neutral
                else:
                    value = v.value
                if value == v.value:
                    why = "kept from the house sound: %s" % v.why
                else:
                    why = "neutral start; the house sound uses %s: %s" % (shown, v.why)
                node[k] = V(value, why)
            elif isinstance(v, dict):
                visit(v, s)
    visit(b, [])
    b.update({"name": "blank", "style_name": "Start from Scratch", "engineer": "",
              "description": "Edit these numbers to make this book your own. Every setting starts neutral: "
                             "nothing is cut, lifted, squeezed or sent until you say so.",
              "bio": ""})
    b["stars"] = V(5, "as a book without stars")
    return b


def books():
    house = ixomar()
    out = {"ixomar": house, "tovi_marsk": tovi_marsk(), "ombe": ombe(), "ultimate": ultimate()}
    for b in out.values():
        fill_gain_staging(b)
    out["blank"] = neutral(out["ixomar"])
    return out


def plain(node):
    if isinstance(node, V):
        return plain(node.value)
    if isinstance(node, dict):
        return {k: plain(v) for k, v in node.items()}
    if isinstance(node, list):
        return [plain(v) for v in node]
    return node


def notes_of(b):
    notes = {}

    def visit(node, segs):
        if isinstance(node, V):
            notes["/".join(segs)] = node.why
        elif isinstance(node, dict):
            for k, v in node.items():
                visit(v, segs + [k])
    visit(b, [])
    return notes


def in_range(rng, value):
    """True when every number of `value` lies in the row's range ("lo..hi", or "name lo..hi, ..."
    for the members of objects in a list); texts and true/false are not ranged here."""
    if isinstance(value, bool) or value is None:
        return True
    if isinstance(value, str) and rng.startswith("one of:"):
        return value in [x.strip() for x in rng[len("one of:"):].split(",")]
    ratio = re.fullmatch(r"\s*(-?[\d.]+)\s*:\s*(-?[\d.]+)\s*", value) if isinstance(value, str) else None
    if ratio:
        value = float(ratio.group(1)) / float(ratio.group(2))
    pairs = re.findall(r"(?:(\w+) )?(-?[\d.]+)\.\.(-?[\d.]+)", rng)
    if not pairs:
        return True
    def ok(v, name=None):
        for n, lo, hi in pairs:
            if (n or None) in (None, name) and not (float(lo) <= v <= float(hi)):
                return False
        return True
    if isinstance(value, (int, float)):
        return ok(value)
    if isinstance(value, list):
        for e in value:
            if isinstance(e, (int, float)) and not isinstance(e, bool) and not ok(e):
                return False
            if isinstance(e, dict):
                for k, v in e.items():
                    if isinstance(v, (int, float)) and not isinstance(v, bool) and not ok(v, k):
                        return False
    return True


def check_book(bid, b):
    """Every leaf has a row, and its value lies in the row's range."""
    problems = []
    for segs, eff, value in walk(plain(b)):
        r = row_for(eff)
        if r is None:
            problems.append("%s: %s matches no row of the key table" % (bid, "/".join(segs)))
        elif not in_range(r.rng, value):
            problems.append("%s: %s = %s is outside %s" % (bid, "/".join(segs), json.dumps(value), r.rng))
    return problems


def dumps(node, indent=0):
    """JSON with two-space indents, lists of plain values kept on one line."""
    pad = "  " * indent
    if isinstance(node, dict):
        if not node:
            return "{}"
        items = ['%s  %s: %s' % (pad, json.dumps(k, ensure_ascii=False), dumps(v, indent + 1)) for k, v in node.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(node, list):
        if all(not isinstance(e, (dict, list)) for e in node):
            return json.dumps(node, ensure_ascii=False)
        return "[\n" + ",\n".join(pad + "  " + dumps(e, indent + 1) for e in node) + "\n" + pad + "]"
    return json.dumps(node, ensure_ascii=False)


def text_of(b):
    doc = plain(b)
    doc[NOTES_KEY] = notes_of(b)
    return dumps(doc) + "\n"


# --- the README's key table -----------------------------------------------------------------------
def cell(text):
    return str(text).replace("|", "\\|")


def house_value(house, r):
    segs = r.full.split("/")
    found = []

    def visit(node, path):
        if len(path) == len(segs):
            if pattern_matches(segs, path):
                found.append((path, node))
            return
        if isinstance(node, V):
            node = node.value
        if isinstance(node, dict):
            for k, v in node.items():
                if seg_matches(segs[len(path)], k):
                    visit(v, path + [k])
        elif isinstance(node, list):
            for i, v in enumerate(node):
                if seg_matches(segs[len(path)], str(i)):
                    visit(v, path + [str(i)])
    visit(house, [])
    if not found:
        return "-"

    def show(path, v):
        v = plain(v)
        if isinstance(v, dict) or (isinstance(v, list) and has_rows_below(path)):
            return "(see below)" if v else "{}"
        return json.dumps(v, ensure_ascii=False)
    if len(found) == 1 and not any(p.startswith("<") for p in segs):
        return show(*found[0])
    shown = ["%s: %s" % ("/".join(p for p, q in zip(path, segs) if q.startswith("<")), show(path, v))
             for path, v in found[:4]]
    more = " ... (%d in all)" % len(found) if len(found) > 4 else ""
    return "; ".join(shown) + more


def table(house):
    lines = []
    section = None
    for r in schema.ROWS:
        top = "(top level)" if not r.path and r.key in METADATA else r.full.split("/")[0]
        if top != section:
            section = top
            lines += ["", "### %s" % (top if top == "(top level)" else "`%s`" % top), "",
                      "| Path | Key | Read by | Type, unit | Range | When missing | QUORVEN |",
                      "|---|---|---|---|---|---|---|"]
        lines.append("| %s | `%s` | %s | %s | %s | %s | %s |" % (
            "`%s`" % r.path if r.path else "(top level)", cell(r.key), cell("; ".join(r.readers)), cell(r.kind),
            cell(r.rng), cell(r.missing) + (" (may be left out)" if r.optional else ""),
            cell(house_value(house, r))))
    return "\n".join(lines) + "\n"


BEGIN, END = "<!-- key table: begin -->", "<!-- key table: end -->"


def readme_text(house):
    path = os.path.join(BOOKS_DIR, "README.md")
    text = open(path, encoding="utf-8").read()
    head, rest = text.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    return head + BEGIN + "\n" + table(house) + END + tail


def main():
    check = "--check" in sys.argv[1:]
    all_books = books()
    problems = []
    for bid, b in all_books.items():
        problems += check_book(bid, b)
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    outputs = {os.path.join(BOOKS_DIR, bid + ".json"): text_of(b) for bid, b in all_books.items()}
    outputs[os.path.join(BOOKS_DIR, "README.md")] = readme_text(all_books["ixomar"])
    stale = []
    for path, text in outputs.items():
        # Read as bytes are (newline=""): a book turned to CR LF line ends is not what this
        # script writes, and the program embeds the file byte for byte.
        current = open(path, encoding="utf-8", newline="").read() if os.path.exists(path) else None
        if current == text:
            continue
        if check:
            stale.append(os.path.relpath(path, ROOT))
        else:
            tmp = path + ".writing"
            with open(tmp, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
            os.replace(tmp, path)
            print("wrote", os.path.relpath(path, ROOT))
    if stale:
        print("out of date (run scripts/make-rulebooks.py): " + ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
