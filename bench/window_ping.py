#!/usr/bin/python3
"""How fast the real window answers the window manager's _NET_WM_PING during a pass.

Starts its own Xvfb and the program built in BUILD (a copy of it in a scratch folder, so the
output folder the program remembers lands there and not in the build), picks the pictures and
the output folder through the window's own buttons and file dialogs with xdotool, as a user
would, then clicks the batch button and pings the window every few milliseconds, as a window
manager does to find out whether a program hangs, until the pass's summary box appears. Prints
the pings sent while the pass ran, the median, 99th percentile and worst round trip, and the
pass's duration; for the slowest answer and the whole pass, how long the window's thread, Xvfb
and this script each ran and waited for a CPU (the kernel's schedstat), which tells a busy
window from a busy machine. Nothing in the program is told it is being measured.

    bench/window_ping.py [--build build/release] [--pictures N] [--size 4000x3000]
                         [--interval-ms 5] [--pictures-dir DIR] [--cpus LIST]
                         [--screenshots DIR]

Needs: Xvfb, xdotool, python3-xlib (Debian's package: run with Debian's /usr/bin/python3), and
in BUILD the targets zumbrela and zumbrela-write-pictures.
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, error
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Where the buttons sit in the window (MainUnit.ui): Panel1 fills the left column from the top;
# Panel4 sits on Panel1's bottom edge, above the status strip.
STATUS_STRIP_HEIGHT = 31
PANEL4_HEIGHT = 187
RB_PNG = (26, 88)
BTN_ADD = (152, 36)


def panel4_point(height, x, y):
    return x, height - STATUS_STRIP_HEIGHT - PANEL4_HEIGHT + y


def btn_dir(height):
    return panel4_point(height, 275, 99)


def btn_batch(height):
    return panel4_point(height, 152, 155)


def fail(message):
    raise SystemExit("window_ping: " + message)


def start_xvfb(log):
    """A free display, as the server itself reports it."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=log, stderr=log)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.2)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        return server, None
    return server, ":" + number.decode().strip()


def start_display(work, unset=()):
    """Xvfb on a free display, its log in WORK, and the environment the program runs in on it:
    a runtime folder of its own in WORK, and Qt's own file dialogs on X, whatever desktop the
    caller runs in (UNSET names more of the caller's settings to leave out)."""
    log = open(os.path.join(work, "xvfb.log"), "wb")
    server, name = start_xvfb(log)
    if not name:
        stop(server)
        fail("Xvfb did not start")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, DISPLAY=name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
               LANG="C.UTF-8")
    for key in ("QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                "WAYLAND_DISPLAY") + tuple(unset):
        env.pop(key, None)
    return server, name, env


def start_program(command, env, work):
    """The program started in WORK, its output to WORK/zumbrela.log; xdotool, started from
    here, is pointed at its display."""
    program_log = open(os.path.join(work, "zumbrela.log"), "wb")
    program = subprocess.Popen(command, env=env, cwd=work, stdout=program_log,
                               stderr=program_log)
    os.environ["DISPLAY"] = env["DISPLAY"]
    return program


def stop(process):
    """Stops a process this script started, by its id."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Screen:
    def __init__(self, name):
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom
        self.wm_protocols = self.atom("WM_PROTOCOLS")
        self.ping = self.atom("_NET_WM_PING")
        self.pid_atom = self.atom("_NET_WM_PID")
        # Qt sends its answer to the root window with StructureNotify|SubstructureRedirect;
        # SubstructureRedirect is the window manager's alone (and taking it would keep every
        # window from mapping), so StructureNotify receives the answers. SubstructureNotify
        # tells when the program maps a new top-level window, such as the summary box.
        self.root.change_attributes(event_mask=X.StructureNotifyMask | X.SubstructureNotifyMask
                                    | X.PropertyChangeMask)
        self.d.sync()

    def server_time(self):
        """The server's clock now, read from the PropertyNotify of a change on the root."""
        probe = self.atom("ZUMBRELA_WINDOW_PING_TIME")
        self.root.change_property(probe, Xatom.INTEGER, 32, [0])
        self.d.sync()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.PropertyNotify and e.atom == probe:
                    return e.time
            select.select([self.d.fileno()], [], [], 0.1)
        fail("the server's time could not be read")

    def windows_of(self, pid):
        """The program's mapped top-level windows (no window manager: the root's children)."""
        found = []
        for child in self.root.query_tree().children:
            try:
                owner = child.get_full_property(self.pid_atom, Xatom.CARDINAL)
                if not owner or owner.value[0] != pid:
                    continue
                if child.get_attributes().map_state != X.IsViewable:
                    continue
                found.append(child)
            except error.BadWindow:
                continue
        return found

    def main_window(self, pid):
        for window in self.windows_of(pid):
            if window.get_wm_transient_for() is None:
                return window
        return None

    def dialogs_of(self, pid):
        return [w for w in self.windows_of(pid) if w.get_wm_transient_for() is not None]


def wait_for(what, test, timeout, program):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        if program.poll() is not None:
            fail("the program ended while waiting for " + what)
        time.sleep(0.1)
    fail("gave up waiting for " + what)


SCREENSHOTS = []  # the folder given with --screenshots, if any


def shot(tag):
    """A picture of the screen at a step of the driving, to see where it went astray."""
    if SCREENSHOTS:
        subprocess.run(["import", "-window", "root", os.path.join(SCREENSHOTS[0], tag + ".png")])


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(window, point):
    xdotool("mousemove", "--window", window.id, "--sync", point[0], point[1], "click", "1")


def answer_dialog(screen, pid, program, text, what):
    """Types `text` into the file dialog that has just opened and presses Return."""
    dialog = wait_for(what, lambda: screen.dialogs_of(pid), 30, program)[0]
    # No window manager hands out the focus: keys typed through XTEST reach the focused window.
    time.sleep(0.5)
    xdotool("windowfocus", "--sync", dialog.id)
    shot(what.replace(" ", "_") + "_0")
    xdotool("type", "--delay", "2", text)
    time.sleep(0.3)
    shot(what.replace(" ", "_") + "_1")
    xdotool("key", "Return")
    wait_for(what + " to close", lambda: not screen.dialogs_of(pid), 30, program)


def summary_box_watcher(known, ended):
    """An event handler that notes in ended["box"] when the summary box maps: the first new
    dialog of the program after the click, among windows not in `known` (a tooltip or a menu is
    mapped past any manager, override-redirect, and is no dialog)."""

    def on_event(e, now):
        if (e.type == X.MapNotify and "box" not in ended and not e.override
                and e.window.id not in known):
            try:
                if e.window.get_wm_transient_for() is not None:
                    ended["box"] = now
            except error.BadWindow:
                pass

    return on_event


def percentile(sorted_values, fraction):
    """Nearest rank: the smallest value at least `fraction` of the values do not exceed."""
    rank = max(1, -(-len(sorted_values) * fraction // 1))
    return sorted_values[int(rank) - 1]


def thread_times(task):
    """The ns a thread (pid, thread id) has run, and has been ready to run but waited for a CPU
    (the kernel's schedstat): a slow answer with little running was the machine's doing."""
    try:
        with open("/proc/%d/task/%d/schedstat" % task) as f:
            run, wait = f.read().split()[:2]
        return int(run), int(wait)
    except (OSError, ValueError):
        return None


def thread_named(pid, name):
    """The first thread of process `pid` the kernel knows by `name`."""
    for tid in sorted(int(t) for t in os.listdir("/proc/%d/task" % pid)):
        try:
            with open("/proc/%d/task/%d/comm" % (pid, tid)) as f:
                if f.read().strip() == name:
                    return pid, tid
        except OSError:
            continue
    return None


def time_split(name, before, after):
    if not before or not after:
        return ""
    return "%s %.1f ms on a CPU, %.1f ms waiting for one" % (
        name, (after[0] - before[0]) / 1e6, (after[1] - before[1]) / 1e6)


class Pinger:
    """Pings `window` as a window manager does and matches the answers by their timestamps."""

    def __init__(self, screen, window, watched):
        self.screen = screen
        self.window = window
        self.watched = watched  # name -> (pid, thread id) whose times are taken per ping
        self.base_time = screen.server_time()
        self.base_clock = time.monotonic_ns()
        self.last_stamp = self.base_time
        # timestamp -> (sent at, ns; counted in the pass; the watched threads' times then)
        self.sent = {}
        # (round trip ns, counted, (the watched threads' times then and at the answer, sent at))
        self.round_trips = []

    def fresh_stamp(self):
        elapsed_ms = (time.monotonic_ns() - self.base_clock) // 1_000_000
        stamp = max(self.base_time + elapsed_ms, self.last_stamp + 1) & 0xFFFFFFFF
        self.last_stamp = stamp
        return stamp

    def send(self, counted):
        stamp = self.fresh_stamp()
        message = xevent.ClientMessage(
            window=self.window, client_type=self.screen.wm_protocols,
            data=(32, [self.screen.ping, stamp, self.window.id, 0, 0]))
        self.window.send_event(message, event_mask=X.NoEventMask)
        self.screen.d.flush()
        self.sent[stamp] = (time.monotonic_ns(), counted, self.times())

    def read(self, timeout, on_event=None):
        """Reads what has arrived, waiting at most `timeout` seconds for the first of it."""
        d = self.screen.d
        if not d.pending_events():
            select.select([d.fileno()], [], [], max(0.0, timeout))
        while d.pending_events():
            e = d.next_event()
            now = time.monotonic_ns()
            if (e.type == X.ClientMessage and e.client_type == self.screen.wm_protocols
                    and e.data[1][0] == self.screen.ping):
                stamp = e.data[1][1]
                if stamp in self.sent:
                    sent_at, counted, then = self.sent.pop(stamp)
                    self.round_trips.append(
                        (now - sent_at, counted, (then, self.times(), sent_at)))
            elif on_event:
                on_event(e, now)

    def times(self):
        return {name: thread_times(pid) for name, pid in self.watched.items()}

    def run(self, interval_ns, until, counted=True, on_event=None):
        next_ping = time.monotonic_ns()
        while not until():
            now = time.monotonic_ns()
            if now >= next_ping:
                self.send(counted)
                next_ping += interval_ns
                if next_ping < now:
                    next_ping = now + interval_ns
            self.read((next_ping - time.monotonic_ns()) / 1e9, on_event)

    def drain(self, seconds):
        deadline = time.monotonic() + seconds
        while self.sent and time.monotonic() < deadline:
            self.read(0.05)

    def settle(self, counted):
        """Waits for the answers still on their way, then gives the pings sent with `counted`:
        the answered as (sent at, round trip, the watched threads' times then and at the
        answer), the unanswered as their times of sending, and when they were given up."""
        self.drain(2)
        given_up_at = time.monotonic_ns()
        trips = [(split[2], t, split[:2]) for t, c, split in self.round_trips if c == counted]
        unanswered = [s for s, c, _ in self.sent.values() if c == counted]
        self.sent.clear()
        self.round_trips.clear()
        return trips, unanswered, given_up_at


def answering_pinger(screen, window, watched):
    """A Pinger for the window, once the window has answered its first ping."""
    pinger = Pinger(screen, window, watched)
    pinger.send(False)
    pinger.drain(10)
    if pinger.sent:
        fail("the window did not answer its first ping")
    return pinger


def figures(since, settled, until=None):
    """Round trips in ms (nearest rank) of the pings sent before `until`, an unanswered ping
    counted as the longest wait; for the slowest answer, when it was sent and how the watched
    threads spent it."""
    trips, unanswered, given_up_at = settled
    if until is not None:
        trips = [trip for trip in trips if trip[0] < until]
        unanswered = [sent_at for sent_at in unanswered if sent_at < until]
    waited = max([given_up_at - sent_at for sent_at in unanswered], default=0)
    values = sorted([t / 1e6 for _, t, _ in trips] + [waited / 1e6] * len(unanswered))
    if not values:
        return "no pings"
    worst = "unanswered" if unanswered else "%.2f ms" % values[-1]
    if trips:
        sent_at, _, (then, after) = max(trips, key=lambda trip: trip[1])
        split = [time_split(name, then[name], after[name]) for name in then]
        worst += " (%sslowest sent %.0f ms in" % ("answered " if unanswered else "",
                                                  (sent_at - since) / 1e6)
        if all(split):
            worst += "; meanwhile " + "; ".join(split)
        worst += ")"
    return "%d pings, median %.2f ms, 99th percentile %.2f ms, worst %s, %d unanswered" % (
        len(values), percentile(values, 0.5), percentile(values, 0.99), worst, len(unanswered))


def picture_sizes(files):
    """The largest and smallest picture, read from the PNG headers."""
    sizes = []
    for name in files:
        with open(name, "rb") as f:
            header = f.read(24)
        sizes.append((int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")))
    return "%dx%d to %dx%d" % (max(sizes) + min(sizes))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--pictures", type=int, default=10)
    parser.add_argument("--size", default="4000x3000")
    parser.add_argument("--interval-ms", type=float, default=5.0)
    parser.add_argument("--pictures-dir",
                        help="PNGs to use, written there first if it holds none (default: fresh)")
    parser.add_argument("--cpus", help="run the program on these CPUs only (taskset -c LIST)")
    parser.add_argument("--screenshots", metavar="DIR",
                        help="keep screenshots of the driving steps there (ImageMagick's import)")
    options = parser.parse_args()
    if options.screenshots:
        os.makedirs(options.screenshots, exist_ok=True)
        SCREENSHOTS.append(options.screenshots)
    for tool in ["Xvfb", "xdotool"] + (["taskset"] if options.cpus else []):
        if not shutil.which(tool):
            fail(tool + " is missing (scripts/install-deps.sh installs it)")
    width, height = (int(v) for v in options.size.split("x"))

    program_path = os.path.join(options.build, "src", "zumbrela")
    writer = os.path.join(options.build, "bench", "zumbrela-write-pictures")
    for need in (program_path, writer):
        if not os.access(need, os.X_OK):
            fail(need + " is missing: build the targets zumbrela and zumbrela-write-pictures")

    work = tempfile.mkdtemp(prefix="zumbrela-window-ping-")
    server = program = None
    try:
        pictures = options.pictures_dir or os.path.join(work, "in")
        os.makedirs(pictures, exist_ok=True)
        if not any(n.endswith(".png") for n in os.listdir(pictures)):
            subprocess.run([writer, "png", str(width), str(height), str(options.pictures),
                            pictures], check=True)
        files = sorted(os.path.join(os.path.abspath(pictures), n)
                       for n in os.listdir(pictures) if n.endswith(".png"))
        if any('"' in f for f in files):
            fail("a picture's path holds a quote, which the file dialog cannot take")
        out = os.path.join(work, "out")
        os.mkdir(out)
        # A portable copy: the program keeps config.ini beside itself when it may write there.
        copy = os.path.join(work, "program")
        os.mkdir(copy)
        shutil.copy2(program_path, copy)

        server, name, env = start_display(work)
        command = [os.path.join(copy, "zumbrela")]
        if options.cpus:
            command = ["taskset", "-c", options.cpus] + command
        program = start_program(command, env, work)

        screen = Screen(name)
        pid = program.pid
        window = wait_for("the window", lambda: screen.main_window(pid), 60, program)
        protocols = [screen.d.get_atom_name(a) for a in (window.get_wm_protocols() or [])]
        print("window 0x%x, WM_PROTOCOLS: %s" % (window.id, " ".join(protocols)))
        if "_NET_WM_PING" not in protocols:
            fail("the window does not list _NET_WM_PING: it would never answer a ping")

        # The window is placed once shown; its first answer says its event loop runs.
        # The answer's way: this script sends, Xvfb passes it on, Qt's reader thread takes it
        # off the connection and wakes the window's thread, which answers; Xvfb passes the
        # answer back and this script reads it.
        watched = {"the window's thread": (pid, pid)}
        reader = thread_named(pid, "QXcbEventQueue")
        if reader:
            watched["Qt's X reader thread"] = reader
        watched.update({"Xvfb": (server.pid, server.pid), "this script": (os.getpid(),) * 2})
        pinger = answering_pinger(screen, window, watched)
        time.sleep(0.5)
        geometry = window.get_geometry()
        click(window, RB_PNG)
        click(window, BTN_ADD)
        answer_dialog(screen, pid, program, " ".join('"%s"' % f for f in files), "the file dialog")
        shot("after_files")
        click(window, btn_dir(geometry.height))
        # The trailing separator leaves the completer nothing to offer (the folder is empty):
        # its list would take the Return.
        answer_dialog(screen, pid, program, out + "/", "the folder dialog")
        shot("after_folder")
        # The window remembers the folder once the dialog has gone: config.ini naming it says
        # the pick was taken.
        config = os.path.join(copy, "config.ini")

        def remembered():
            try:
                with open(config, encoding="utf-8") as f:
                    return out in f.read()
            except FileNotFoundError:
                return False

        wait_for("config.ini to name the output folder", remembered, 30, program)

        # A second of pings with the window idle, for comparison, once it has settled.
        time.sleep(0.5)
        pinger.round_trips.clear()
        idle_start = time.monotonic_ns()
        idle_end = time.monotonic() + 1
        pinger.run(int(options.interval_ms * 1e6), lambda: time.monotonic() >= idle_end, False)
        print("idle window: " + figures(idle_start, pinger.settle(False)))

        # The timed click goes through XTEST as xdotool's does, from this connection, so the
        # pass's start is the moment it is sent.
        x, y = btn_batch(geometry.height)
        xdotool("mousemove", "--window", window.id, "--sync", x, y)
        ended = {}
        on_event = summary_box_watcher(set(w.id for w in screen.windows_of(pid)), ended)

        times_before = pinger.times()
        xtest.fake_input(screen.d, X.ButtonPress, 1)
        xtest.fake_input(screen.d, X.ButtonRelease, 1)
        screen.d.flush()
        started = time.monotonic_ns()
        deadline = time.monotonic() + 600

        def pass_over():
            if "tenth" not in ended and len(os.listdir(out)) >= len(files):
                ended["tenth"] = time.monotonic_ns()
            if time.monotonic() > deadline or program.poll() is not None:
                ended.setdefault("gave up", time.monotonic_ns())
            return "box" in ended or "gave up" in ended

        pinger.run(int(options.interval_ms * 1e6), pass_over, True, on_event)
        times_after = pinger.times()
        finished = ended.get("box", ended.get("gave up"))
        settled = pinger.settle(True)
        shot("summary")
        written = len(os.listdir(out))
        print("pass: %d pictures (%s), %d written, %.0f ms from the click to the summary box%s" % (
            len(files), picture_sizes(files), written, (finished - started) / 1e6,
            " (tenth file at %.0f ms)" % ((ended["tenth"] - started) / 1e6)
            if "tenth" in ended else ""))
        print("during the pass: " + figures(started, settled))
        # The window's thread builds the summary box after the tenth file: the same figures
        # without that.
        if "tenth" in ended:
            print("until the tenth file: " + figures(started, settled, ended["tenth"]))
        split = [time_split(name, times_before[name], times_after[name]) for name in times_before]
        if all(split):
            print("threads during the pass: " + "; ".join(split))
        if "gave up" in ended or written != len(files):
            fail("the pass did not end with every picture written (%d of %d)" % (
                written, len(files)))
    except SystemExit:
        said = os.path.join(work, "zumbrela.log")
        if os.path.exists(said) and os.path.getsize(said):
            sys.stderr.write("the program's output:\n")
            sys.stderr.write(open(said, encoding="utf-8", errors="replace").read()[-4000:])
        raise
    finally:
        stop(program)
        stop(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit(1))
    main()
