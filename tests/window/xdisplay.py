"""X displays (a private Xvfb, or the desktop's) and the few ways to look at and drive their windows."""

import ctypes
import os
import subprocess
import time
from pathlib import Path


def _ere_escape(text: str) -> str:
    """`text` as a POSIX extended regular expression that matches it literally (xdotool --name)."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


class XDisplay:
    """An X display (such as ":0") and the ways to find, look at and drive its windows."""

    def __init__(self, display):
        self.display = display

    def client_env(self, base_env):
        env = dict(base_env)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def _xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.client_env(os.environ),
                              capture_output=True, text=True, timeout=30)

    def windows(self, title):
        """Ids of the mapped windows titled exactly `title`."""
        found = self._xdotool("search", "--onlyvisible", "--name", "^" + _ere_escape(title) + "$")
        return found.stdout.split()

    def wait_window(self, title, proc=None, timeout=30.0):
        """The id of the first mapped window titled `title`; fails when `proc` ends first."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.windows(title)
            if ids:
                return ids[0]
            if proc is not None and proc.poll() is not None:
                out, err = proc.communicate() if proc.stdout else ("", "")
                raise AssertionError(f"the updater ended (status {proc.returncode}) before '{title}' showed\n"
                                     f"{out}\n{err}")
            time.sleep(0.05)
        raise AssertionError(f"no window '{title}' within {timeout} s")

    def keys(self, window, *keys):
        self._xdotool("windowfocus", "--sync", window)
        self._xdotool("key", "--clearmodifiers", *keys)

    def click(self, window, x, y):
        """A click of the first mouse button at (x, y) of the window."""
        self._xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def type(self, window, text):
        self._xdotool("windowfocus", "--sync", window)
        self._xdotool("type", "--delay", "5", text)

    def geometry(self, window):
        """(width, height) of the window's client area."""
        out = self._xdotool("getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def size_hints(self, window):
        return subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], env=self.client_env(os.environ),
                              capture_output=True, text=True, timeout=30).stdout

    def screenshot(self, window, path: Path):
        """Saves the window (or "root") as PNG and returns its pixels: (width, height, rgb bytes)."""
        path.parent.mkdir(parents=True, exist_ok=True)
        env = self.client_env(os.environ)
        subprocess.run(["import", "-window", window, str(path)], env=env, check=True, timeout=30)
        ppm = subprocess.run(["convert", str(path), "ppm:-"], check=True, capture_output=True, timeout=30).stdout
        return _parse_ppm(ppm)

    def close_window(self, window):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError("cannot open " + self.display)

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                        ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                        ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = int(window)
        event.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        x.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
        x.XFlush(display)
        x.XCloseDisplay(display)


class Xvfb(XDisplay):
    """Xvfb on a free display number, for the tests' own windows."""

    def __init__(self, width=1600, height=1200):
        super().__init__(None)
        self.size = f"{width}x{height}x24"
        self.proc = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and drops any
        # client whose connection setup is still pending then, so a window that opens just as
        # the previous test's last client closes would fail to find the display.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size,
                                      "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        return False

    def client_env(self, base_env):
        env = super().client_env(base_env)
        # No session bus here: keep GTK's settings in memory and leave accessibility off.
        env["GSETTINGS_BACKEND"] = "memory"
        env["NO_AT_BRIDGE"] = "1"
        return env


def text_row_extent(index, pixels):
    """(first x, last x) of the dark (text) pixels in band `index` of rows holding such pixels,
    counted from the top from 0, or None when there are fewer bands. In the progress window band
    0 is the heading and band 1 the status line."""
    width, height, rgb = pixels
    bands, previous_row_dark = [], False
    for y in range(height):
        row = rgb[3 * y * width:3 * (y + 1) * width]
        xs = [x for x in range(width) if max(row[3 * x:3 * x + 3]) < 110]
        if xs and not previous_row_dark:
            bands.append([])
        if xs:
            bands[-1].extend(xs)
        previous_row_dark = bool(xs)
    if len(bands) <= index:
        return None
    return min(bands[index]), max(bands[index])


def _parse_ppm(data: bytes):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]
