"""Another program on the clipboard, written with GTK 3 as GTK programs use it.

    gtk_peer.py own-text     owns the clipboard with the UTF-8 text on stdin
    gtk_peer.py own-image    owns the clipboard with the picture (PNG) on stdin
    gtk_peer.py read-text    writes the clipboard's text to stdout as UTF-8
    gtk_peer.py read-image   writes the clipboard's picture to stdout as PNG

An owner prints "ready" once it owns the clipboard and serves it until it is
killed. A reader exits with status 1 when the clipboard has nothing of the
kind. On Wayland the clipboard goes only to a program with the keyboard
focus, so the peer first shows a small window and waits for it to be
focused; an owner hides it again once the clipboard is set.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402


def on_wayland():
    return type(Gdk.Display.get_default()).__name__.startswith("GdkWayland")


def act(mode, data):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if mode == "own-text":
        clipboard.set_text(data.decode("utf-8"), -1)
    elif mode == "own-image":
        loader = GdkPixbuf.PixbufLoader.new_with_type("png")
        loader.write(data)
        loader.close()
        clipboard.set_image(loader.get_pixbuf())
    elif mode == "read-text":
        text = clipboard.wait_for_text()
        if text is None:
            return 1
        sys.stdout.buffer.write(text.encode("utf-8"))
    elif mode == "read-image":
        pixbuf = clipboard.wait_for_image()
        if pixbuf is None:
            return 1
        ok, png = pixbuf.save_to_bufferv("png", [], [])
        if not ok:
            return 1
        sys.stdout.buffer.write(png)
    else:
        raise SystemExit(f"unknown mode {mode!r}")
    if mode.startswith("own-"):
        Gdk.Display.get_default().sync()
        print("ready", flush=True)
        return None
    sys.stdout.flush()
    return 0


def main():
    mode = sys.argv[1]
    data = sys.stdin.buffer.read() if mode.startswith("own-") else b""
    status = []

    def run_once(window=None):
        result = act(mode, data)
        if window is not None and mode.startswith("own-"):
            window.hide()
        if result is not None:
            status.append(result)
            Gtk.main_quit()
        return False

    if on_wayland():
        window = Gtk.Window(title="gtk peer")
        window.set_default_size(64, 64)
        focused = []

        def on_focus(widget, event):
            if not focused:
                focused.append(True)
                GLib.idle_add(run_once, window)
            return False

        window.connect("focus-in-event", on_focus)
        window.show_all()
    else:
        GLib.idle_add(run_once)
    Gtk.main()
    return status[0] if status else 0


if __name__ == "__main__":
    sys.exit(main())
