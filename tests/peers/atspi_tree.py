"""Prints, as JSON, what a screen reader finds of one application through AT-SPI.

    atspi_tree.py APPLICATION-NAME

Each node has its role, name, description, states, the key bindings of its
actions and its children. Exits with status 1 when the application is not on
the accessibility bus. DBUS_SESSION_BUS_ADDRESS names the bus to ask.
"""

import json
import sys

import pyatspi


def node(accessible, depth=0):
    try:
        action = accessible.queryAction()
        bindings = [action.getKeyBinding(i) for i in range(action.nActions)]
    except NotImplementedError:
        bindings = []
    states = accessible.getState()
    result = {
        "role": accessible.getRoleName(),
        "name": accessible.name,
        "description": accessible.description,
        "states": sorted(pyatspi.stateToString(s) for s in states.getStates()),
        "bindings": bindings,
        "children": [],
    }
    if depth < 12:
        result["children"] = [node(child, depth + 1) for child in accessible if child is not None]
    return result


def main():
    wanted = sys.argv[1]
    desktop = pyatspi.Registry.getDesktop(0)
    for application in desktop:
        if application is not None and application.name == wanted:
            json.dump(node(application), sys.stdout, ensure_ascii=False)
            return 0
    names = [a.name for a in desktop if a is not None]
    print(f"no application {wanted!r} among {names!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
