"""Reads and presses the client's widgets through the accessibility interface (AT-SPI), on the
session bus named by DBUS_SESSION_BUS_ADDRESS when this module is first imported."""
import re

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def nodes(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child)


def application(name, pid=None):
    """The running application called `name` (of process `pid` when given), or None."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_name() == name and (pid is None or app.get_process_id() == pid):
                return app
        except GLib.Error:  # an application that has just ended
            continue
    return None


def window(app, title_pattern):
    """The shown top-level window of `app` whose title matches `title_pattern`, or None."""
    try:
        for i in range(app.get_child_count()):
            child = app.get_child_at_index(i)
            if child is not None and re.fullmatch(title_pattern, child.get_name() or "") and \
                    child.get_state_set().contains(Atspi.StateType.SHOWING):
                return child
    except GLib.Error:
        return None
    return None


def named(node, role, name):
    return next((n for n in nodes(node) if n.get_role_name() == role and n.get_name() == name), None)


def names(node, role):
    return [n.get_name() for n in nodes(node) if n.get_role_name() == role]


def press(node):
    """Runs a button's first action (press)."""
    actions = node.get_action_iface()
    if actions is None or actions.get_n_actions() == 0:
        raise AssertionError(f"{node.get_name()!r} cannot be pressed")
    actions.do_action(0)
