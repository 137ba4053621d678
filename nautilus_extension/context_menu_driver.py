"""Drives a running GNOME Files through the accessibility tree, as a user would: right-
clicks the file named on the command line in the folder that Nautilus shows, and picks
"Share with Zarvo" from the context menu.

Run by Debian's /usr/bin/python3 (python3-pyatspi) on the display and session bus of
that Nautilus. It looks at the tree on each accessibility event, and, since GTK 4.8
leaves out the events of much that it shows (a popover's items), also every tenth of a
second: it waits for what is shown, never a fixed time. A guard of GUARD seconds turns
what never comes into a failure that says what was last seen.
Exit status: 0 the item was activated, 3 the context menu showed without it, 4 the
file never showed or its menu never opened (the message says which), 5 Nautilus never
came up in the accessibility tree.

    context_menu_driver.py FILE-NAME GUARD
"""
import sys

import pyatspi
from gi.repository import GLib

ITEM = "Share with Zarvo"
# The last entry of the context menu of a file: once it is there, the menu is whole.
LAST_OF_THE_MENU = "Properties"

registry = pyatspi.Registry
file_name = sys.argv[1]
guard_seconds = int(sys.argv[2])
state = {"clicked": False, "status": 5, "why": "Nautilus never came up in the accessibility tree", "pending": False}


def find(accessible, role, name, depth=0):
    """The first accessible below `accessible` with that role and name, or None."""
    if accessible is None or depth > 80:
        return None
    try:
        if accessible.getRoleName() == role and accessible.name == name:
            return accessible
        for index in range(accessible.childCount):
            found = find(accessible.getChildAtIndex(index), role, name, depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        pass  # Gone while being looked at: the next event looks again.
    return None


def nautilus():
    for application in registry.getDesktop(0):
        if application is not None and application.name == "org.gnome.Nautilus":
            return application
    return None


def finish(status, why):
    state["status"], state["why"] = status, why
    registry.stop()


def look():
    """Takes the next step that what is shown allows."""
    state["pending"] = False
    application = nautilus()
    if application is None:
        return False
    if state["status"] == 5:
        state["status"], state["why"] = 4, "Nautilus never showed " + file_name
    if not state["clicked"]:
        cell = find(application, "table cell", file_name)
        if cell is None:
            return False
        extents = cell.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        # Without a window manager the window lies at the screen's origin.
        registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2, "b3c")
        state["clicked"] = True
        state["why"] = "the context menu of " + file_name + " never opened"
        return False
    # The popover of the context menu, there once it has opened.
    menu = find(application, "menu", "GtkPopoverMenu")
    if menu is None:
        return False
    item = find(menu, "menu item", ITEM)
    if item is not None:
        item.queryAction().doAction(0)
        finish(0, "activated")
    elif find(menu, "menu item", LAST_OF_THE_MENU) is not None:
        finish(3, "the context menu of " + file_name + " showed without " + ITEM)
    return False


def on_event(event):
    # Events come in bursts: one look once the burst is handled.
    if not state["pending"]:
        state["pending"] = True
        GLib.idle_add(look)


def on_tick():
    look()
    return True


def on_guard():
    finish(state["status"], state["why"])
    return False


for kind in ("object:children-changed", "object:state-changed:showing", "object:state-changed:selected",
             "window:create", "window:activate"):
    registry.registerEventListener(on_event, kind)
GLib.idle_add(look)
GLib.timeout_add(100, on_tick)
GLib.timeout_add_seconds(guard_seconds, on_guard)
registry.start()
print(state["why"])
sys.exit(state["status"])
