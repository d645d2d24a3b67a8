"""A desktop for the smoke run: a virtual X display with a window manager, the accessibility
bus, and the hands (xdotool) and eyes (the accessibility tree, screenshots) of a person.

Every wait is for a condition with a deadline; the only pauses are short settle polls inside
those waits."""

import os
import shutil
import signal
import subprocess
import sys
import time


class StepFailure(Exception):
    pass


def log(text):
    print(text, flush=True)


def wait_until(condition, what, timeout=10.0, interval=0.1):
    """Polls the condition until it answers something true; raises StepFailure with `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a node that went away while it was read
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise StepFailure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


class Processes:
    """The processes the run starts, each in a session of its own, stopped in reverse order."""

    def __init__(self, logs):
        self.logs = logs
        self.started = []

    def start(self, name, argv, env=None, stdout=None):
        out = stdout or open(os.path.join(self.logs, name + ".log"), "wb")
        proc = subprocess.Popen(argv, env=env or os.environ.copy(), stdout=out,
                                stderr=subprocess.STDOUT if stdout is None else None,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        self.started.append((name, proc))
        return proc

    def stop_all(self):
        for name, proc in reversed(self.started):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    continue
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait(5)


def session_members(sid):
    """Process ids still running in the session `sid` (a program and everything it started)."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode(errors="replace")
        except OSError:
            continue
        # pid (comm) state ppid pgrp session ...
        fields = stat.rsplit(")", 1)[1].split()
        if fields[0] != "Z" and int(fields[3]) == sid:
            members.append(int(entry))
    return members


class Display:
    """Xvfb with a window manager; X input through xdotool, screenshots with ImageMagick."""

    def __init__(self, processes, width=1440, height=900):
        self.processes = processes
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=open(os.path.join(processes.logs, "xvfb.log"), "wb"), stderr=subprocess.STDOUT,
            start_new_session=True)
        processes.started.append(("xvfb", xvfb))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline or xvfb.poll() is not None:
                raise StepFailure("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise StepFailure("Xvfb did not report its display")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.name
        log(f"display {self.name} ({width}x{height})")
        processes.start("openbox", ["openbox", "--sm-disable"])
        wait_until(self._wm_running, "the window manager")

    def _wm_running(self):
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
        return "window id" in out.stdout

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], check=True)

    def pointer(self):
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True, check=True)
        values = dict(line.split("=", 1) for line in out.stdout.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    def move_to(self, x, y, steps=12):
        """Moves the pointer there along a straight path, as a hand does: what it passes over
        sees it pass (hover, tooltips)."""
        fx, fy = self.pointer()
        at = (fx, fy)
        for i in range(1, steps + 1):
            point = (int(fx + (x - fx) * i / steps), int(fy + (y - fy) * i / steps))
            # --sync waits for the pointer to move: never ask it to stay where it is.
            if point != at:
                self.xdotool("mousemove", "--sync", *point)
                at = point

    def click_at(self, x, y):
        self.move_to(x, y)
        self.xdotool("click", "1")

    def type_text(self, text):
        self.xdotool("type", "--delay", "25", "--", text)

    def key(self, name):
        self.xdotool("key", "--clearmodifiers", name)

    def screenshot(self, path):
        subprocess.run(["import", "-silent", "-window", "root", path], check=False)

    def windows_named(self, title):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                             capture_output=True, text=True)
        return [w for w in out.stdout.split() if w]

    def close_through_wm(self, title):
        """Asks the window manager to close the window, as its close button does."""
        subprocess.run(["wmctrl", "-c", title], check=True)


def start_accessibility_bus():
    """The desktop's accessibility bus (at-spi-bus-launcher) on this D-Bus session, so the
    toolkit's bridge and pyatspi meet there."""
    if not os.path.exists("/usr/share/dbus-1/services/org.a11y.Bus.service"):
        raise StepFailure("the accessibility bus is missing (at-spi2-core)")
    # Asking for its address starts it (D-Bus activation of at-spi-bus-launcher), as a desktop
    # session does; it ends with the session.
    def bus_address():
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                              "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, text=True)
        return out.returncode == 0 and "unix:" in out.stdout

    wait_until(bus_address, "the accessibility bus")
    # Assistive technology is on, as a screen reader turns it on.
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                    "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status",
                    "string:IsEnabled", "variant:boolean:true"], capture_output=True)


def require_tools():
    for tool in ("Xvfb", "openbox", "xdotool", "wmctrl", "xprop", "import", "dbus-send"):
        if not shutil.which(tool):
            raise StepFailure(f"{tool} is missing: run scripts/setup")


def fail(text):
    log("FAILED: " + text)
    sys.exit(1)
