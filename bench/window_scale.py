#!/usr/bin/python3
"""How the real window takes a drop of many files: N small PNGs dragged onto the picture list.

Starts its own Xvfb and the program built in BUILD (a copy of it in a scratch folder), chooses
PNG with a click, then drags N files onto the list from a drag source of its own that speaks
XDND to the window as a file manager does (enter, position, drop; the file list handed over as
text/uri-list through the X selection, in INCR pieces as large transfers go), and pings the
window every few milliseconds as a window manager does until every row is in. Prints:

- the longest answer to a ping (and the median and 99th percentile) from the drop until the
  last row, an unanswered ping counted as the wait until it was given up;
- the time from the drop to the last row: the moment the program's adding thread
  ("zumbrela-add") has ended and the window's thread has gone idle (under 1 ms of CPU in
  30 ms; nothing else runs in it then), less that idle stretch;
- the window's memory (VmRSS) before the drop, after it, and after a second drop of one file
  replaced the list, and the bytes a row takes;
- with --pass: the pass over the dropped list through the window's own buttons (output folder
  in the folder dialog, the batch button, until the summary box), with the longest ping during
  it, against zumbrela-batch over the same files with as many workers, each into a fresh
  folder; and the time the window takes to close with the list in it.

    bench/window_scale.py [--build build/release] [--files 10000] [--interval-ms 5]
                          [--pass] [--screenshots DIR]

Needs: Xvfb, xdotool, python3-xlib (run with Debian's /usr/bin/python3), and in BUILD the
targets zumbrela, zumbrela-batch and zumbrela-write-pictures. Shares its X helpers with
bench/window_ping.py.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from urllib.parse import quote

from Xlib import X, Xatom
from Xlib.protocol import event as xevent

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_ping as wp  # noqa: E402

# The list fills Panel2, right of Panel1 (MainUnit.ui): a point well inside it.
LIST_POINT = (305 + 357, 300)
# Bytes of the file list handed over per INCR piece: a request of the core protocol holds
# at most 256 KiB.
INCR_PIECE = 128 * 1024
XDND_VERSION = 5


def fail(message):
    raise SystemExit("window_scale: " + message)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def thread_cpu_ns(pid, tid):
    times = wp.thread_times((pid, tid))
    return times[0] if times else 0


class DragSource:
    """An XDND drag source on its own (unmapped) window: offers `data` as text/uri-list."""

    def __init__(self, screen, data):
        self.s = screen
        d = screen.d
        self.atom = screen.atom
        self.window = screen.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        self.data = data
        self.names = {n: self.atom(n) for n in (
            "XdndAware", "XdndSelection", "XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop",
            "XdndFinished", "XdndLeave", "XdndActionCopy", "text/uri-list", "TARGETS", "INCR")}
        self.accepted = None
        self.finished = None
        self.incr = {}  # requestor window id -> (window, property, offset)
        d.sync()

    def message(self, target, kind, values):
        data = (32, values + [0] * (5 - len(values)))
        e = xevent.ClientMessage(window=target, client_type=self.names[kind], data=data)
        target.send_event(e, event_mask=X.NoEventMask)
        self.s.d.flush()

    def start(self, target, root_point, stamp):
        self.window.set_selection_owner(self.names["XdndSelection"], stamp)
        self.message(target, "XdndEnter",
                     [self.window.id, XDND_VERSION << 24, self.names["text/uri-list"]])
        self.message(target, "XdndPosition", [self.window.id, 0,
                                              (root_point[0] << 16) | root_point[1], stamp,
                                              self.names["XdndActionCopy"]])

    def drop(self, target, stamp):
        self.message(target, "XdndDrop", [self.window.id, 0, stamp])

    def on_event(self, e, now):
        n = self.names
        if e.type == X.ClientMessage and e.client_type == n["XdndStatus"]:
            self.accepted = bool(e.data[1][1] & 1)
        elif e.type == X.ClientMessage and e.client_type == n["XdndFinished"]:
            self.finished = now
        elif e.type == X.SelectionRequest:
            self.answer(e)
        elif e.type == X.PropertyNotify and e.state == X.PropertyDelete:
            self.next_piece(e)

    def answer(self, e):
        requestor, prop = e.requestor, e.property
        if e.target == self.names["TARGETS"]:
            requestor.change_property(prop, Xatom.ATOM, 32, [self.names["text/uri-list"]])
        elif e.target == self.names["text/uri-list"]:
            if len(self.data) <= INCR_PIECE:
                requestor.change_property(prop, e.target, 8, self.data)
            else:
                requestor.change_attributes(event_mask=X.PropertyChangeMask)
                requestor.change_property(prop, self.names["INCR"], 32, [len(self.data)])
                self.incr[requestor.id] = [requestor, prop, 0]
        else:
            prop = X.NONE
        notify = xevent.SelectionNotify(time=e.time, requestor=requestor, selection=e.selection,
                                        target=e.target, property=prop)
        requestor.send_event(notify, event_mask=X.NoEventMask)
        self.s.d.flush()

    def next_piece(self, e):
        transfer = self.incr.get(e.window.id)
        if not transfer or e.atom != transfer[1]:
            return
        window, prop, at = transfer
        piece = self.data[at:at + INCR_PIECE]
        window.change_property(prop, self.names["text/uri-list"], 8, piece)
        if piece:
            transfer[2] = at + len(piece)
        else:
            del self.incr[e.window.id]
        self.s.d.flush()


def write_files(writer, folder, count):
    """`count` copies of one small PNG, named so that their order is their number's."""
    os.makedirs(folder, exist_ok=True)
    names = ["p%06d.png" % i for i in range(count)]
    if all(os.path.exists(os.path.join(folder, n)) for n in (names[0], names[-1])):
        return [os.path.join(folder, n) for n in names]
    seed = os.path.join(folder, "seed")
    subprocess.run([writer, "png", "32", "24", "1", seed], check=True)
    with open(os.path.join(seed, "p00.png"), "rb") as f:
        picture = f.read()
    shutil.rmtree(seed)
    for n in names:
        with open(os.path.join(folder, n), "wb") as f:
            f.write(picture)
    return [os.path.join(folder, n) for n in names]


def uri_list(files):
    return "".join("file://" + quote(f) + "\r\n" for f in files).encode()


def threads_of(pid):
    return set(os.listdir("/proc/%d/task" % pid))


def drop_and_wait(screen, pinger, window, pid, files, interval_ns, program, wine=False):
    """Drops `files` on the list; gives (drop sent at, last row at, figures, worst stamp)."""
    source = DragSource(screen, uri_list(files))
    coords = screen.root.translate_coords(window, *LIST_POINT)
    point = (coords.x, coords.y)
    stamp = screen.server_time()
    source.start(window, point, stamp)
    deadline = time.monotonic() + 30
    pinger.run(interval_ns, lambda: source.accepted is not None or time.monotonic() > deadline,
               False, source.on_event)
    if not source.accepted:
        fail("the window did not accept the drag (status %r)" % source.accepted)
    main_tid = pid
    state = {"seen_adder": False, "last": None}
    # Under Wine the threads carry no names of ours: the adding thread is the one that was not
    # there before the drop.
    before_drop = threads_of(pid)
    last_cpu = [thread_cpu_ns(pid, main_tid), time.monotonic_ns()]
    pinger.round_trips.clear()
    dropped = time.monotonic_ns()
    source.drop(window, stamp + 1)
    deadline = time.monotonic() + 120

    def whole():
        now = time.monotonic_ns()
        adder = (threads_of(pid) - before_drop) if wine else wp.thread_named(pid, "zumbrela-add")
        if adder:
            state["seen_adder"] = True
        if program.poll() is not None or time.monotonic() > deadline:
            fail("the drop never came in whole (adding thread %s, drop %s)" % (
                "seen" if state["seen_adder"] else "never seen",
                "finished" if source.finished else "never finished"))
        cpu = thread_cpu_ns(pid, main_tid)
        # A small drop's thread may come and go between two looks: the window's thread busy
        # until its rows are in, and idle afterwards, is the sign that counts.
        if cpu - last_cpu[0] > 1_000_000 or adder or source.finished is None:
            last_cpu[:] = [cpu, now]
            return False
        if now - last_cpu[1] >= 30_000_000:
            state["last"] = last_cpu[1]
            return True
        return False

    pinger.run(interval_ns, whole, True, source.on_event)
    last = state["last"]
    return dropped, last, wp.figures(dropped, pinger.settle(True), last)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(wp.ROOT, "build", "release"))
    parser.add_argument("--files", type=int, default=10000)
    parser.add_argument("--files-dir", help="where the PNGs are (written there when missing)")
    parser.add_argument("--interval-ms", type=float, default=5.0)
    parser.add_argument("--pass", dest="run_pass", action="store_true",
                        help="also run the pass over the list and zumbrela-batch over the files")
    parser.add_argument("--screenshots", metavar="DIR")
    parser.add_argument("--wine", metavar="EXE",
                        help="run this zumbrela.exe under Wine instead (WINEPREFIX and WINEPATH "
                        "as scripts/test-windows.sh sets them; no --pass)")
    options = parser.parse_args()
    if options.screenshots:
        os.makedirs(options.screenshots, exist_ok=True)
        wp.SCREENSHOTS.append(options.screenshots)
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            fail(tool + " is missing (scripts/install-deps.sh installs it)")
    program_path = options.wine or os.path.join(options.build, "src", "zumbrela")
    batch = os.path.join(options.build, "cli", "zumbrela-batch")
    writer = os.path.join(options.build, "bench", "zumbrela-write-pictures")
    for need in (program_path, batch, writer):
        if not os.access(need, os.X_OK):
            fail(need + " is missing: build it first")
    interval_ns = int(options.interval_ms * 1e6)

    work = tempfile.mkdtemp(prefix="zumbrela-window-scale-")
    server = program = None
    try:
        files = write_files(writer, options.files_dir or os.path.join(work, "in"), options.files)
        one = write_files(writer, os.path.join(work, "one"), 1)
        copy = os.path.join(work, "program")
        os.mkdir(copy)
        shutil.copy2(program_path, copy)
        server, name, env = wp.start_display(work, unset=("LANGUAGE",))
        command = [os.path.join(copy, os.path.basename(program_path))]
        if options.wine:
            command = ["/usr/lib/wine/wine64"] + command
        program = wp.start_program(command, env, work)
        screen = wp.Screen(name)
        pid = program.pid
        window = wp.wait_for("the window", lambda: screen.main_window(pid), 60, program)
        watched = {"the window's thread": (pid, pid)}
        pinger = wp.answering_pinger(screen, window, watched)
        time.sleep(0.5)
        geometry = window.get_geometry()
        wp.click(window, wp.RB_PNG)
        time.sleep(0.3)
        before = rss_kib(pid)

        dropped, last, figures = drop_and_wait(screen, pinger, window, pid, files, interval_ns,
                                               program, bool(options.wine))
        after = rss_kib(pid)
        wp.shot("after_drop")
        print("drop of %d files: last row %.0f ms after the drop" % (
            len(files), (last - dropped) / 1e6))
        print("during the add: " + figures)
        print("memory: %.1f MiB before, %.1f MiB after, %.0f bytes a row" % (
            before / 1024, after / 1024, (after - before) * 1024 / len(files)))

        if options.run_pass:
            out = os.path.join(work, "out")
            os.mkdir(out)
            wp.click(window, wp.btn_dir(geometry.height))
            wp.answer_dialog(screen, pid, program, out + "/", "the folder dialog")
            time.sleep(0.5)
            x, y = wp.btn_batch(geometry.height)
            ended = {}
            on_event = wp.summary_box_watcher(set(w.id for w in screen.windows_of(pid)), ended)

            pinger.round_trips.clear()
            wp.xdotool("mousemove", "--window", window.id, "--sync", x, y)
            started = time.monotonic_ns()
            wp.xdotool("click", "1")
            pinger.run(interval_ns, lambda: "box" in ended or program.poll() is not None, True,
                       on_event)
            finished = ended.get("box", time.monotonic_ns())
            print("pass: %d written, %.0f ms from the click to the summary box" % (
                len(os.listdir(out)), (finished - started) / 1e6))
            print("during the pass: " + wp.figures(started, pinger.settle(True)))
            wp.xdotool("key", "Return")
            wp.wait_for("the summary to close", lambda: not screen.dialogs_of(pid), 30, program)
            cli_out = os.path.join(work, "cli-out")
            os.mkdir(cli_out)
            list_file = os.path.join(work, "list")
            with open(list_file, "w") as f:
                f.write("".join(p + "\n" for p in files))
            begun = time.monotonic_ns()
            subprocess.run([batch, "--type", "png", "--quality", "60", "--output", cli_out,
                            "--quiet", "--files-from", list_file], check=True)
            cli = time.monotonic_ns() - begun
            print("zumbrela-batch over the same files: %.0f ms (the window took %.2fx)" % (
                cli / 1e6, (finished - started) / cli))

        # A list of one replaces it: what is given back.
        pinger.round_trips.clear()
        drop_and_wait(screen, pinger, window, pid, one, interval_ns, program, bool(options.wine))
        time.sleep(0.5)
        print("memory after a list of one replaced it: %.1f MiB" % (rss_kib(pid) / 1024))
        if not options.run_pass:
            drop_and_wait(screen, pinger, window, pid, files, interval_ns, program,
                          bool(options.wine))
        # The window manager's close: WM_DELETE_WINDOW, then the program ends.
        e = xevent.ClientMessage(window=window, client_type=screen.wm_protocols,
                                 data=(32, [screen.atom("WM_DELETE_WINDOW"), X.CurrentTime,
                                            0, 0, 0]))
        closing = time.monotonic_ns()
        window.send_event(e, event_mask=X.NoEventMask)
        screen.d.flush()
        program.wait(timeout=60)
        print("closing with %d rows: %.0f ms from the close to the program's end" % (
            len(files), (time.monotonic_ns() - closing) / 1e6))
    finally:
        wp.stop(program)
        wp.stop(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
