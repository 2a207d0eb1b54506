"""A book under construction: nested dicts whose setting leaves are V(value, reason)."""

import copy
import json


class V:
    """A setting's value and the reason for it."""

    def __init__(self, value, why):
        self.value = value
        self.why = why


def walk_to(book, path, create=False):
    """The dict that holds the last segment of `path` ('a/b/c' -> book['a']['b'])."""
    node = book
    for seg in path.split("/")[:-1]:
        if seg not in node:
            if not create:
                raise KeyError(path)
            node[seg] = {}
        node = node[seg]
    return node, path.split("/")[-1]


def get(book, path):
    node, last = walk_to(book, path)
    return node[last]


def differ(book, path, value, why, house="QUORVEN"):
    """Sets `path` to a value that differs from the house sound's, noting both."""
    node, last = walk_to(book, path, create=True)
    old = node.get(last)
    if isinstance(old, V):
        why = "%s (%s: %s)" % (why, house, json.dumps(old.value, ensure_ascii=False))
    node[last] = V(value, why)


def derive(base, name, style_name, engineer, description, bio):
    """A new book from `base`, with its own identity."""
    b = copy.deepcopy(base)
    b["name"] = name
    b["style_name"] = style_name
    b["engineer"] = engineer
    b["description"] = description
    b["bio"] = bio
    return b
