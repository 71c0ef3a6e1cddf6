#!/usr/bin/env python3
"""Prints the pairing code that a process's dialog 连接其他设备 shows, read as a
screen reader reads it: the text of the label named 配对码 in the
accessibility tree, its digits without the space shown between the halves.
    pairing_code.py PID
Exits 1 when the process shows no such dialog (yet)."""
import sys

import pyatspi

TITLE = "连接其他设备"
NAME = "配对码"


def find(node, depth):
    if depth > 40 or node is None:
        return None
    try:
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            return None
        if node.getRole() == pyatspi.ROLE_LABEL and node.name == NAME:
            text = node.queryText()
            return text.getText(0, text.characterCount)
        for child in node:
            found = find(child, depth + 1)
            if found is not None:
                return found
    except Exception:  # a part that went away meanwhile
        return None
    return None


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for window in app:
            try:
                if window.name != TITLE:
                    continue
            except Exception:
                continue
            code = find(window, 0)
            if code is not None:
                code = "".join(code.split())
                if code.isdigit():
                    print(code)
                    return 0
    return 1


sys.exit(main())
