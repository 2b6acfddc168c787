"""The X server's windows and properties, as a desktop's tests see them."""

import sys

try:
    from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol
except ImportError:
    # The interpreter that runs the tests may not be the system's own (a
    # version manager's shim, say); Debian installs python3-xlib, a pure
    # Python package, into the system's dist-packages.
    sys.path.append("/usr/lib/python3/dist-packages")
    from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

from processes import poll


class XWindows:
    """Atoms, properties, titles and the focus of windows on the desktop's X server.

    A mixin of Desktop, which gives it the connection `_x`, the atom cache
    `_atoms`, and `run` and `describe`.
    """

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self._x.intern_atom(name)
        return self._atoms[name]

    def window(self, wid):
        return self._x.create_resource_object("window", wid)

    def _reply(self, wid, name, kind=X.AnyPropertyType):
        try:
            return self.window(wid).get_full_property(self.atom(name), kind)
        except xerror.XError:
            return None

    def _property(self, wid, name, kind=X.AnyPropertyType):
        reply = self._reply(wid, name, kind)
        return reply.value if reply is not None else None

    def title(self, wid):
        """The window's title: _NET_WM_NAME, else WM_NAME when it is UTF-8 or Latin-1."""
        reply = self._reply(wid, "_NET_WM_NAME", self.atom("UTF8_STRING"))
        if reply is not None:
            return bytes(reply.value).decode("utf-8")
        reply = self._reply(wid, "WM_NAME")
        if reply is None:
            return None
        if reply.property_type == self.atom("UTF8_STRING"):
            return bytes(reply.value).decode("utf-8")
        if reply.property_type == Xatom.STRING:
            return bytes(reply.value).decode("latin-1")
        return None

    def window_pid(self, wid):
        value = self._property(wid, "_NET_WM_PID", Xatom.CARDINAL)
        return int(value[0]) if value is not None and len(value) else None

    def window_types(self, wid):
        value = self._property(wid, "_NET_WM_WINDOW_TYPE", Xatom.ATOM)
        return [self._x.get_atom_name(a) for a in value] if value is not None else []

    def geometry(self, wid):
        g = self.window(wid).get_geometry()
        return g.width, g.height

    def focused_window(self):
        return self._x.get_input_focus().focus.id

    def focus(self, wid):
        """Gives `wid` the keyboard focus and waits until the server reports it."""
        self.run(["xdotool", "windowfocus", str(wid)])
        poll(lambda: self.focused_window() == wid, what=f"the focus on window {wid:#x}",
             describe=self.describe)

    def send_delete_window(self, wid):
        """Asks the window to close, as a window manager's close box does."""
        message = protocol.event.ClientMessage(
            window=self.window(wid), client_type=self.atom("WM_PROTOCOLS"),
            data=(32, [self.atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        self.window(wid).send_event(message, event_mask=X.NoEventMask)
        self._x.flush()
