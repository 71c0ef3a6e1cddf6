#!/usr/bin/env python3
"""Prints the toolbar's parts of a process's main window as the accessibility
tree gives them: one line per button or address box, its role, its name and
its extents on the screen (x y width height), in the tree's order.
    toolbar_extents.py PID
Exits 1 when the process shows no such parts (yet)."""
import sys

import pyatspi

ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_COMBO_BOX}


def walk(node, depth, out):
    if depth > 40 or node is None:
        return
    try:
        states = node.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            return
        if node.getRole() in ROLES:
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            out.append(f"{node.getRoleName()} {node.name or '-'} "
                       f"{box.x} {box.y} {box.width} {box.height}")
        for child in node:
            walk(child, depth + 1, out)
    except Exception:  # a part that went away meanwhile
        return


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
            if window.getRole() != pyatspi.ROLE_FRAME:
                continue
            out = []
            walk(window, 0, out)
            if out:
                print("\n".join(out))
                return 0
    return 1


sys.exit(main())
