"""A clipboard owner that offers a PNG, starts sending it in chunks, and
exits after the first chunk, as a program that crashes mid-transfer would.

Prints "ready" once it owns the clipboard. Run with DISPLAY set.
"""

import os
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event

CHUNK = 64 * 1024


def main():
    payload = sys.stdin.buffer.read()
    d = display.Display()
    window = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    clipboard = d.intern_atom("CLIPBOARD")
    targets = d.intern_atom("TARGETS")
    png = d.intern_atom("image/png")
    incr = d.intern_atom("INCR")
    window.set_selection_owner(clipboard, X.CurrentTime)
    d.flush()
    print("ready", flush=True)

    transfer = None  # (requestor, property) once the PNG is on its way
    while True:
        e = d.next_event()
        if e.type == X.SelectionRequest:
            requestor = d.create_resource_object("window", e.requestor)
            prop = e.property or e.target
            if e.target == targets:
                requestor.change_property(prop, Xatom.ATOM, 32, [targets, png])
            elif e.target == png:
                requestor.change_attributes(event_mask=X.PropertyChangeMask)
                requestor.change_property(prop, incr, 32, [len(payload)])
                transfer = (requestor, prop)
            else:
                prop = X.NONE
            requestor.send_event(event.SelectionNotify(
                time=e.time, requestor=e.requestor, selection=e.selection,
                target=e.target, property=prop))
            d.flush()
        elif (e.type == X.PropertyNotify and transfer and e.state == X.PropertyDelete
              and e.window.id == transfer[0].id and e.atom == transfer[1]):
            requestor, prop = transfer
            requestor.change_property(prop, png, 8, payload[:CHUNK])
            d.flush()
            # The first chunk is out: die before the rest.
            os._exit(0)


if __name__ == "__main__":
    main()
