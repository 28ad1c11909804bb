#!/usr/bin/env python3
"""A desktop's tray and notification side on a D-Bus session bus, for end-to-end runs without a
desktop: a StatusNotifierWatcher with a host (org.kde.StatusNotifierWatcher) and a notification
server (org.freedesktop.Notifications). It prints one JSON line per event on standard output:

    {"event": "ready"}
    {"event": "registered", "service": ..., "path": ...}       an item registered with the watcher
    {"event": "notify", "app_name": ..., "summary": ..., "body": ..., "timeout": ..., "id": ...,
     "replaces_id": ..., "shown": [id, ...]}                   "shown": the notifications on screen
    {"event": "closed", "id": ...}                               CloseNotification was called
    {"event": "expired", "id": ...}                              a notification's time-out ran out
    {"event": "menu", "items": [{"id": ..., "type": ..., "label": ...}, ...]}
    {"event": "properties", "values": {...}}
    {"event": "done", "command": ...}  /  {"event": "error", "command": ..., "message": ...}

and reads commands, one a line, on standard input, each about the last item that registered:

    activate            calls Activate(0, 0) on the item
    menu                reads the item's menu (com.canonical.dbusmenu GetLayout)
    click LABEL         opens the menu, clicks the item labelled LABEL and closes the menu
    properties          reads the item's properties

    dbus_tray_host.py   (on the bus named by DBUS_SESSION_BUS_ADDRESS)
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
NOTIFICATIONS = "org.freedesktop.Notifications"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"
CALL_TIMEOUT = 5.0  # seconds for a call to the item
MENU_CLOSE_DELAY_MS = 300  # from a click on a menu item to the menu's closing


def say(event, **fields):
    print(json.dumps(dict(event=event, **fields), ensure_ascii=False), flush=True)


def plain(value):
    """D-Bus values as JSON values."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (int, dbus.Byte)):
        return int(value)
    if isinstance(value, float):
        return float(value)
    if isinstance(value, (str, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        if isinstance(value, dbus.Array) and value.signature == "y":
            return f"<{len(value)} bytes>"
        return [plain(v) for v in value]
    return repr(value)


# dbus-python leaves properties out of its introspection data, and Qt reads the watcher's
# properties through introspection, so the watcher describes itself.
WATCHER_INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []  # "service/path" in order of registration

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus service, or only its object path on the caller's connection.
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            service, path = sender, service
        self.items.append((str(service), str(path)))
        self.StatusNotifierItemRegistered(f"{service}{path}")
        say("registered", service=str(service), path=str(path))

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER)
    def StatusNotifierHostRegistered(self):
        pass

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([s + p for s, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        values = self._properties()
        if interface != WATCHER or name not in values:
            raise dbus.exceptions.DBusException(f"no property {interface}.{name}",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        return values[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties() if interface == WATCHER else {}

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s", path_keyword="object_path",
                         connection_keyword="connection")
    def Introspect(self, object_path, connection):
        return WATCHER_INTROSPECTION


class Notifications(dbus.service.Object):
    """A server that stacks its bubbles, as many do: each notification stays on screen, beside the
    others, until its time-out runs out or it is closed; one sent with the id of a shown one
    replaces it in place and keeps its id."""

    DEFAULT_TIMEOUT_MS = 5000  # for a time-out of -1

    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last_id = 0
        self.shown = {}  # id -> the GLib source that ends it, or None when it never expires

    def _end(self, notification_id):
        source = self.shown.pop(notification_id, None)
        if source is not None:
            GLib.source_remove(source)

    def _expire(self, notification_id):
        self.shown.pop(notification_id, None)
        say("expired", id=notification_id)
        self.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(1))
        return False

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        notification_id = int(replaces_id)
        if notification_id in self.shown:
            self._end(notification_id)
        else:
            self.last_id += 1
            notification_id = self.last_id
        timeout_ms = self.DEFAULT_TIMEOUT_MS if timeout < 0 else int(timeout)
        self.shown[notification_id] = (GLib.timeout_add(timeout_ms, self._expire, notification_id)
                                       if timeout_ms > 0 else None)
        say("notify", id=notification_id, app_name=str(app_name), replaces_id=int(replaces_id),
            summary=str(summary), body=str(body), timeout=int(timeout), actions=plain(actions),
            shown=sorted(self.shown))
        return dbus.UInt32(notification_id)

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, notification_id):
        say("closed", id=int(notification_id))
        if int(notification_id) in self.shown:
            self._end(int(notification_id))
            self.NotificationClosed(notification_id, dbus.UInt32(3))

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["body", "actions", "icon-static"], signature="s")

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return "kestrava-test-host", "Kestrava", "1.0", "1.2"

    @dbus.service.signal(NOTIFICATIONS, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass


def menu_items(layout):
    """The children of the menu's root, in order: (id, properties, children) each."""
    _, (_, _, children) = layout
    items = []
    for child in children:
        item_id, properties, _ = child
        items.append({"id": int(item_id), "type": str(properties.get("type", "standard")),
                      "label": str(properties.get("label", ""))})
    return items


class Host:
    def __init__(self, bus, watcher):
        self.bus = bus
        self.watcher = watcher

    def item(self):
        if not self.watcher.items:
            raise RuntimeError("no item has registered")
        service, path = self.watcher.items[-1]
        return self.bus.get_object(service, path, introspect=False)

    def menu(self):
        item = self.item()
        path = item.Get(ITEM, "Menu", dbus_interface=PROPERTIES, timeout=CALL_TIMEOUT)
        return self.bus.get_object(item.bus_name, path, introspect=False)

    def run(self, line):
        """Runs one command. Calls that make the item act are made without waiting, so that the
        host still answers the calls the item makes meanwhile (a notification, say)."""
        line = line.strip()
        command, _, argument = line.partition(" ")

        def done():
            say("done", command=line)

        def failed(error):
            say("error", command=line, message=str(error))

        if command == "activate":
            self.item().Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface=ITEM, timeout=CALL_TIMEOUT,
                                 reply_handler=done, error_handler=failed)
            return
        if command == "menu":
            layout = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU,
                                           timeout=CALL_TIMEOUT)
            say("menu", items=menu_items(layout))
        elif command == "click":
            menu = self.menu()
            layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU, timeout=CALL_TIMEOUT)
            found = [i["id"] for i in menu_items(layout) if i["label"] == argument]
            if not found:
                raise RuntimeError(f"no menu item {argument!r}")
            # As a host does: the menu is prepared and opened, the item clicked while it is open,
            # and the menu closed a moment later.
            no_data = dbus.Int32(0, variant_level=1)
            menu.AboutToShow(dbus.Int32(0), dbus_interface=MENU, timeout=CALL_TIMEOUT)
            menu.Event(dbus.Int32(0), "opened", no_data, dbus.UInt32(0), dbus_interface=MENU, timeout=CALL_TIMEOUT)

            def close_menu():
                menu.Event(dbus.Int32(0), "closed", no_data, dbus.UInt32(0), dbus_interface=MENU,
                           timeout=CALL_TIMEOUT, reply_handler=done, error_handler=failed)
                return False

            menu.Event(dbus.Int32(found[0]), "clicked", no_data, dbus.UInt32(0), dbus_interface=MENU,
                       timeout=CALL_TIMEOUT, reply_handler=lambda: GLib.timeout_add(MENU_CLOSE_DELAY_MS, close_menu),
                       error_handler=failed)
            return
        elif command == "properties":
            values = self.item().GetAll(ITEM, dbus_interface=PROPERTIES, timeout=CALL_TIMEOUT)
            say("properties", values=plain(values))
        else:
            raise RuntimeError(f"unknown command {command!r}")
        done()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    notifications = Notifications(bus)
    names = [dbus.service.BusName(name, bus, do_not_queue=True) for name in (WATCHER, NOTIFICATIONS)]
    host = Host(bus, watcher)
    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        if line.strip():
            try:
                host.run(line)
            except (dbus.exceptions.DBusException, RuntimeError) as error:
                say("error", command=line.strip(), message=str(error))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      on_input)
    say("ready")
    loop.run()
    del names, notifications


if __name__ == "__main__":
    main()
