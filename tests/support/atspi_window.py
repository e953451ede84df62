#!/usr/bin/python3
"""Reads a running application's accessibility tree over AT-SPI, as a screen reader would.

    atspi_window.py APP_NAME [--want-button NAME] [--press NAME] [--want-dialog] [--timeout SECONDS]

Waits for the application on the accessibility bus and for a button named NAME (a letter-case-blind match,
as its text may be drawn in capitals), activates it when given with --press, waits for an open dialog when
asked, then
prints one JSON object: the dialogs (role, name, the names of their push buttons) and the top-level push
button names. Exits 1 with a JSON "error" when a wait runs out.
"""
import json
import sys
import time

import pyatspi

BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
DIALOG_ROLES = (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def snapshot(app):
    dialogs, buttons = [], []
    for node in walk(app):
        role = node.getRole()
        if role in DIALOG_ROLES:
            names = [n.name for n in walk(node) if n.getRole() in BUTTON_ROLES]
            dialogs.append({"role": node.getRoleName(), "name": node.name, "buttons": names})
        elif role in BUTTON_ROLES:
            buttons.append(node.name)
    return {"dialogs": dialogs, "buttons": buttons}


def until(what, check, deadline):
    while time.monotonic() < deadline:
        try:
            found = check()
        except Exception:
            found = None
        if found:
            return found
        time.sleep(0.2)
    print(json.dumps({"error": f"timed out waiting for {what}"}, ensure_ascii=False))
    sys.exit(1)


def main():
    args = sys.argv[1:]
    app_name = args.pop(0)
    press = None
    wanted = None
    want_dialog = False
    timeout = 60.0
    while args:
        flag = args.pop(0)
        if flag == "--press":
            press = wanted = args.pop(0)
        elif flag == "--want-button":
            wanted = args.pop(0)
        elif flag == "--want-dialog":
            want_dialog = True
        elif flag == "--timeout":
            timeout = float(args.pop(0))
    deadline = time.monotonic() + timeout
    app = until("the application on the accessibility bus", lambda: find_app(app_name), deadline)
    if wanted:
        def button():
            for node in walk(app):
                if node.getRole() in BUTTON_ROLES and node.name.casefold() == wanted.casefold():
                    return node
            return None

        target = until(f'the button "{wanted}"', button, deadline)
        if press:
            target.queryAction().doAction(0)
    if want_dialog:
        until("an open dialog", lambda: snapshot(app)["dialogs"], deadline)
    print(json.dumps(snapshot(app), ensure_ascii=False))


if __name__ == "__main__":
    main()
