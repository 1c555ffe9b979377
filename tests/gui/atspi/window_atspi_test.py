#!/usr/bin/python3
"""The real window as a screen reader and a keyboard-only user meet it, on the real AT-SPI bus.

For each language the window speaks (zh_CN, zh_TW, en_US) the test starts its own Xvfb, a
private D-Bus session bus and the accessibility bus on it (at-spi-bus-launcher, which starts
the bus daemon and the registry), then a copy of the program with Qt's AT-SPI bridge always on.
It reads the window's tree through pyatspi and checks names, roles and states; walks the whole
tab order with xdotool's keys, reading the focus back through AT-SPI; and does the whole job by
keyboard alone: a type, three pictures picked in the file dialog, the output folder through F4
on the folder box, the quality, the start, the summary box, the home page. It listens for what
a screen reader hears meanwhile: each row's status cell renamed to done, the summary box coming
up as a dialog with its text. One run (zh_CN) also fills the list with 10,000 rows and reads it
as a table. Every process it starts is stopped by its process id, also when a check fails.

Usage: window_atspi_test.py PROGRAM HOME_PAGE_ADDRESS
Needs: Xvfb, dbus-daemon, at-spi2-core, python3-pyatspi, xdotool; Debian's /usr/bin/python3.
"""

import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

PROGRAM, HOME_PAGE = sys.argv[1], sys.argv[2]
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# What each language calls the controls (the window's catalogues) and the row states.
WORDS = {
    "zh_CN": {
        "title": "翠栎压图", "add": "添加图片", "types": ["压缩 PNG 图片", "压缩 JPG/JPEG 图片",
        "压缩 GIF 图片", "压缩 BMP 图片"], "quality": "图片质量（60%）",
        "quality_70": "图片质量（70 %）", "folder_box": "压缩后的图片保存位置",
        "folder_button": "选择输出文件夹", "start": "开始批量压缩", "list": "图片列表",
        "headings": ["所在位置", "类型", "大小（KB）", "状态"], "link": "官网",
        "progress": "更新下载进度", "not_done": "未完成", "done": "已完成",
        "summary": "已成功压缩 3 张图片的容量大小", "info": "提示",
    },
    "zh_TW": {
        "title": "翠櫟壓圖", "add": "新增圖片", "types": ["壓縮 PNG 圖片", "壓縮 JPG/JPEG 圖片",
        "壓縮 GIF 圖片", "壓縮 BMP 圖片"], "quality": "圖片品質（60%）",
        "quality_70": "圖片品質（70 %）", "folder_box": "壓縮後的圖片儲存位置",
        "folder_button": "選擇輸出資料夾", "start": "開始批次壓縮", "list": "圖片清單",
        "headings": ["所在位置", "類型", "大小（KB）", "狀態"], "link": "官網",
        "progress": "更新下載進度", "not_done": "未完成", "done": "已完成",
        "summary": "已成功壓縮 3", "info": "提示",
    },
    "en_US": {
        "title": "Zumbrela", "add": "Add Images", "types": ["Compress PNG images",
        "Compress JPEG images", "Compress GIF images", "Compress BMP images"],
        "quality": "Image quality (60%)", "quality_70": "Image quality (70%)",
        "folder_box": "Save compressed images to", "folder_button": "Choose output folder",
        "start": "Start Compressing", "list": "Image list",
        "headings": ["Location", "Type", "Size (KB)", "Status"], "link": "Website",
        "progress": "Update download progress", "not_done": "Pending", "done": "Done",
        "summary": "Compressed 3", "info": "Information",
    },
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, flush=True)
    return condition


def wait_for(condition, seconds=10.0, step=0.05):
    """The condition's value once it holds, or its last value at the deadline. A question over
    AT-SPI that got no answer in time (the program busy on a loaded machine) is asked again."""
    from gi.repository import GLib
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except GLib.GError:
            value = None
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def wait_while_growing(count, want, quiet):
    """count() once it is `want`, or its value once it has not changed for `quiet` seconds."""
    from gi.repository import GLib
    last, changed = None, time.monotonic()
    while True:
        try:
            now = count()
        except GLib.GError:  # no answer in time: asked again
            now = last
        if now == want:
            return now
        if now != last:
            last, changed = now, time.monotonic()
        elif time.monotonic() - changed > quiet:
            return now
        time.sleep(0.2)


def png_bytes(width, height):
    """A small opaque RGB PNG made here, one colour per row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes([(y * 40) % 256, 80, 160]) * width for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def this_runs(pid):
    """Whether `pid` is a live process whose environment holds this run's own runtime folder."""
    mark = ("XDG_RUNTIME_DIR=" + os.environ.get("XDG_RUNTIME_DIR", "")).encode()
    if not os.environ.get("XDG_RUNTIME_DIR", "").startswith(tempfile.gettempdir()):
        return False
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return mark in environ.read().split(b"\0") and running(pid)
    except OSError:
        return False


def started_here():
    """Processes whose environment holds this run's own runtime folder."""
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and int(entry) != os.getpid() and this_runs(int(entry))]


def running(pid):
    """Alive and not yet a zombie (a detached daemon's parent may never reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def hold(pid):
    """A pidfd of `pid` while it is one of this run's processes, else None. Process ids come
    round again soon on a busy machine (this one counts to 32768): a process of this run that
    has ended may have left its id to anyone's, and only a pidfd keeps to the one it was
    opened on. It is opened before the check, so the process checked is the one held."""
    try:
        pidfd = os.pidfd_open(pid)
    except OSError:  # gone
        return None
    try:
        if this_runs(pid):
            signal.pidfd_send_signal(pidfd, 0)  # still the one checked
            return pidfd
    except ProcessLookupError:
        pass
    os.close(pidfd)
    return None


def stop_held(pidfd):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            signal.pidfd_send_signal(pidfd, sig)
        except ProcessLookupError:
            break
        if select.select([pidfd], [], [], 5)[0]:  # readable once the process has ended
            break
    os.close(pidfd)


class Processes:
    """What the test started, stopped in the reverse order: its own children by their Popen,
    the daemons the accessibility bus started by a pidfd held from when they were found."""

    def __init__(self):
        self.started = []

    def add(self, process_or_pid, name):
        self.started.append((self.held(process_or_pid), name))
        return process_or_pid

    def add_before(self, pid, name, before):
        at = next(i for i, (_, known) in enumerate(self.started) if known == before)
        self.started.insert(at, (self.held(pid), name))

    @staticmethod
    def held(process_or_pid):
        return hold(process_or_pid) if isinstance(process_or_pid, int) else process_or_pid

    def stop_all(self):
        for item, name in reversed(self.started):
            if item is None:  # it had ended before it was found
                continue
            if isinstance(item, int):
                stop_held(item)
                continue
            if item.poll() is None:
                item.terminate()
                try:
                    item.wait(5)
                except subprocess.TimeoutExpired:
                    item.kill()
                    item.wait()
        self.started.clear()
        # Anything the accessibility bus started for this run and that outlived it (the
        # registry may still be starting when its bus goes).
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            for pid in started_here():
                pidfd = hold(pid)
                if pidfd is not None:
                    stop_held(pidfd)
            time.sleep(0.2)


def start_xvfb(processes, log):
    read_end, write_end = os.pipe()
    server = processes.add(subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=log, stderr=log), "Xvfb")
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        if select.select([read_end], [], [], 0.2)[0]:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        raise SystemExit("Xvfb did not start")
    return ":" + number.decode().strip()


def start_session_bus(processes, log):
    bus = processes.add(subprocess.Popen(
        ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
        stdout=subprocess.PIPE, stderr=log, text=True), "dbus-daemon")
    address = bus.stdout.readline().strip()
    if not address:
        raise SystemExit("the session bus did not start")
    return address


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(child) for child in listing.read().split()]
    except FileNotFoundError:
        return []


def start_accessibility_bus(processes, log):
    """at-spi-bus-launcher and what it starts: the accessibility bus's daemon (its child) and
    the registry (started on that bus, which detaches it), each kept by its process id."""
    launcher = processes.add(subprocess.Popen([LAUNCHER, "--launch-immediately"],
                                              stdout=log, stderr=log), "at-spi-bus-launcher")
    daemon = wait_for(lambda: children_of(launcher.pid), 10)
    if not daemon:
        raise SystemExit("at-spi-bus-launcher started no bus")
    for pid in daemon:
        processes.add(pid, "accessibility bus")
    # Until the launcher holds its name on the session bus, the first to ask for the
    # accessibility bus has the session bus start another launcher, which fails against this
    # one and takes the registry it started down with it.
    if not wait_for(lambda: owner_pid("--session", "org.a11y.Bus") == launcher.pid, 20):
        raise SystemExit("at-spi-bus-launcher did not take its name on the session bus")


def owner_pid(bus, name):
    """The process that holds `name` on `bus`; asking starts nothing."""
    reply = subprocess.run(["dbus-send", bus, "--print-reply=literal",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            "string:" + name], capture_output=True, text=True)
    words = reply.stdout.split()
    return int(words[-1]) if words else None


def registry_pid():
    """The registry's process, as the accessibility bus knows it."""
    bus = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                          "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                         capture_output=True, text=True).stdout.strip()
    return owner_pid("--bus=" + bus, "org.a11y.atspi.Registry")


LANGUAGES = os.environ.get("ZUMBRELA_ATSPI_LANGUAGES", "zh_CN zh_TW en_US").split()


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True)


def key(*names):
    """Keys pressed on the keyboard (XTEST), to whichever window has the input focus."""
    xdotool("key", "--delay", "30", *names)


def type_text(text):
    xdotool("type", "--delay", "5", text)


def role_of(node):
    """The node's role, or None once it has gone (a dialog closing, a row of a folder the file
    dialog is still reading)."""
    from gi.repository import GLib
    try:
        return node.getRoleName()
    except GLib.GError:
        return None


def parent_of(node):
    from gi.repository import GLib
    try:
        return node.parent
    except GLib.GError:  # gone meanwhile
        return None


def walk(node, skip_roles=("table",)):
    """The node and its descendants; a table's cells are read through its table interface."""
    from gi.repository import GLib
    try:
        role = node.getRoleName()
        # A node that goes while it is asked has no count (-1) rather than an error.
        count = 0 if role in skip_roles else node.childCount
        children = [node.getChildAtIndex(i) for i in range(count)]
    except GLib.GError:  # gone meanwhile
        return
    if count < 0:
        return
    yield node
    for child in children:
        if child is not None:
            yield from walk(child, skip_roles)


def states(node):
    import pyatspi
    from gi.repository import GLib
    try:
        return {pyatspi.stateToString(s) for s in node.getState().getStates()}
    except GLib.GError:  # gone meanwhile
        return set()


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


class Window:
    """A copy of the program in a folder of its own (its config.ini lands there), started with
    Qt's AT-SPI bridge on, in `language`; its pictures, output folder and a stand-in browser."""

    def __init__(self, language, scratch, processes):
        self.language = language
        self.folder = os.path.join(scratch, language)
        self.processes = processes
        self.pictures = os.path.join(self.folder, "pictures")
        self.output = os.path.join(self.folder, "output")
        self.opened = os.path.join(self.folder, "opened-urls")
        bin_folder = os.path.join(self.folder, "bin")
        for folder in (self.pictures, self.output, bin_folder):
            os.makedirs(folder)
        shutil.copy(PROGRAM, self.folder)
        for name in ("a.png", "b.png", "c.png"):
            with open(os.path.join(self.pictures, name), "wb") as picture:
                picture.write(png_bytes(7, 5))
        # The desktop's opener (xdg-open) as the program's home-page click reaches it.
        opener = os.path.join(bin_folder, "xdg-open")
        with open(opener, "w") as script:
            script.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened}'\n")
        os.chmod(opener, 0o755)
        self.environment = dict(os.environ, LANGUAGE=self.language, LANG="C.UTF-8",
                                QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                                PATH=bin_folder + ":" + os.environ["PATH"],
                                XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                                HOME=self.folder)
        # Under the sanitizers: the window is stopped by a signal, so no leak report is made at
        # its end, and unwinding the stack of every allocation (which only such a report reads;
        # Debian's Qt has no frame pointers) makes the file dialog's ten thousand entries so
        # slow that the window misses D-Bus's reply time.
        if "ASAN_OPTIONS" in self.environment:
            self.environment["ASAN_OPTIONS"] = self.environment["ASAN_OPTIONS"].replace(
                "fast_unwind_on_malloc=0", "fast_unwind_on_malloc=1")
        for name in ("QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "GTK_THEME", "LC_ALL",
                     "LC_MESSAGES"):
            self.environment.pop(name, None)

    def __enter__(self):
        import pyatspi
        self.process = self.processes.add(subprocess.Popen(
            [os.path.join(self.folder, "zumbrela")], cwd=self.folder, env=self.environment),
            "zumbrela")
        self.app = wait_for(self.find_application, 20)
        if not self.app:
            raise SystemExit("the window did not reach the accessibility bus")
        self.frame = self.app[0]
        # No window manager runs: the window is given the keyboard as one would give it.
        self.window_id = wait_for(lambda: self.x_window(self.process.pid), 10)
        self.give_keyboard()
        del pyatspi
        return self

    def give_keyboard(self):
        """What a window manager does when a window comes up or the one above it goes: with
        none running, X would leave the keyboard to no window."""
        xdotool("windowfocus", "--sync", self.window_id)

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def find_application(self):
        import pyatspi
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == self.process.pid and app.childCount:
                return app
        return None

    def x_window(self, pid):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "."],
                               capture_output=True, text=True).stdout.split()
        return found[-1] if found else None

    def focused(self):
        """The object that says it has the keyboard focus, in any window of the program."""
        for top in self.app:
            if top is None:
                continue
            for node in walk(top):
                if "focused" in states(node):
                    return node
        return None

    def by_name(self, name, role=None):
        for top in self.app:
            for node in walk(top):
                if node.name == name and (role is None or role_of(node) == role):
                    return node
        return None


def expect_focus(window, role, name, after):
    found = wait_for(lambda: (lambda f: f if f is not None and role_of(f) == role
                              and f.name == name else None)(window.focused()), 5)
    focused = window.focused()
    return check(found is not None, f"after {after}: focus on {role} {name!r}, found "
                 f"{focused.getRoleName() + ' ' + repr(focused.name) if focused else 'none'}")


class Heard:
    """The events a screen reader would be told of, as the registry delivers them."""

    def __init__(self, *kinds):
        import pyatspi
        self.kinds = kinds
        self.events = []
        for kind in kinds:
            pyatspi.Registry.registerEventListener(self.events.append, kind)

    def close(self):
        import pyatspi
        for kind in self.kinds:
            pyatspi.Registry.deregisterEventListener(self.events.append, kind)


def pump():
    from gi.repository import GLib
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def pumped(condition):
    def step():
        pump()
        return condition()
    return step


def dialog_of(window, roles=("dialog", "alert")):
    for top in window.app:
        if top is not None and role_of(top) in roles and "showing" in states(top):
            return top
    return None


def texts_in(node):
    return [n.name for n in walk(node) if n.getRoleName() == "label"]


def top_of(node):
    while node is not None:
        parent = parent_of(node)
        if parent is None or role_of(parent) == "application":
            return node
        node = parent
    return node


def keyboard_in(window, dialog, role=None):
    """What has the keyboard once `dialog` has taken it (of `role`, if given): a dialog shows
    before it is given the keyboard, and keys pressed in between go to the window below it."""
    return wait_for(lambda: (lambda f: f if f is not None and top_of(f) == dialog
                             and (role is None or role_of(f) == role) else None)(
                                 window.focused()), 20)


def pick_in_file_dialog(window, folder, names, then=None):
    """In the open file dialog: go to `folder`, then pick `names` (or let `then` pick, given
    the dialog's name box)."""
    dialog = wait_for(lambda: dialog_of(window, ("dialog",)), 20)
    if not check(dialog is not None, "the file dialog did not open"):
        return False
    # Keys go where the focus is: the name box, once the dialog has come up and taken it.
    name_box = keyboard_in(window, dialog, "text")
    if not check(name_box is not None, "the file dialog's name box has no focus"):
        return False
    text = name_box.queryText()
    type_text(folder)
    check(wait_for(lambda: text.getText(0, -1) == folder, 20), "the folder was not typed")
    key("Return")
    # Going into the folder empties the box.
    check(wait_for(lambda: text.getText(0, -1) == "", 20), "the dialog did not open the folder")
    if then:
        then(text)
    else:
        typed = " ".join(f'"{name}"' for name in names)
        type_text(typed)
        check(wait_for(lambda: text.getText(0, -1) == typed, 20), "the names were not typed")
    key("Return")
    closed = wait_for(lambda: dialog_of(window, ("dialog",)) is None, 60)
    window.give_keyboard()
    return check(closed, "the file dialog stayed open")


def column_headings(table):
    headers = [table.getColumnHeader(c) for c in range(table.nColumns)]
    return [header.name if header is not None else None for header in headers]


def check_tree(window, words):
    nodes = list(walk(window.frame))
    for node in nodes:
        if "focusable" in states(node) or actions(node):
            check(node.name.strip() != "", f"{node.getRoleName()} with actions "
                  f"{actions(node)} has no name")
    named = {(n.getRoleName(), n.name) for n in nodes}
    wanted = [("push button", words["add"]), ("slider", words["quality"]),
              ("text", words["folder_box"]), ("push button", words["folder_button"]),
              ("push button", words["start"]), ("table", words["list"]),
              ("link", words["link"]), ("progress bar", words["progress"])]
    wanted += [("radio button", name) for name in words["types"]]
    for role, name in wanted:
        check((role, name) in named, f"no {role} named {name!r}")
    check(window.frame.name == words["title"], f"window named {window.frame.name!r}")

    slider = window.by_name(words["quality"], "slider")
    if slider:
        value = slider.queryValue()
        check((value.currentValue, value.minimumValue, value.maximumValue) == (60, 10, 90),
              f"quality slider values {value.currentValue}, {value.minimumValue} to "
              f"{value.maximumValue}")
        check(slider.description != "", "the slider has no description")
    button = window.by_name(words["folder_button"], "push button")
    if button:
        check("focusable" not in states(button), "the folder button takes the focus")
        check("Press" in actions(button), "the folder button cannot be pressed")
    link = window.by_name(words["link"], "link")
    if link:
        check("Press" in actions(link) and "focusable" in states(link),
              f"the link: actions {actions(link)}, states {sorted(states(link))}")
    table = window.by_name(words["list"], "table")
    if table:
        # An empty table has no cell to ask for its column's header (Qt asks row 0's cell):
        # the headers are read as the table's children until rows exist.
        headings = [n.name for n in table if n is not None and "header" in n.getRoleName()]
        check(headings == words["headings"], f"list headings {headings}")
        check(table.queryTable().nColumns == 4, "the list has not 4 columns")
        check(words["headings"][0] in table.description, "the list's description "
              f"{table.description!r} does not name its columns")


def check_tab_order(window, words):
    """From the folder box (focused at start) once round the window with Tab."""
    expect_focus(window, "text", words["folder_box"], "start-up")
    order = [("push button", words["start"]), ("slider", words["quality"]),
             ("table", words["list"]), ("link", words["link"]), ("push button", words["add"]),
             ("radio button", words["types"][0]), ("text", words["folder_box"])]
    for role, name in order:
        key("Tab")
        expect_focus(window, role, name, "Tab")
    key("shift+Tab")
    expect_focus(window, "radio button", words["types"][0], "shift+Tab")


def check_job(window, words):
    """Type, pictures, folder, quality, start, summary, home page: keys only."""
    import pyatspi
    key("Down", "Down", "Down", "Up", "Up", "Up", "space")  # through the group and back
    radio = window.by_name(words["types"][0], "radio button")
    check(wait_for(lambda: "checked" in states(radio), 5), "PNG not chosen by the keyboard")
    key("shift+Tab")
    expect_focus(window, "push button", words["add"], "shift+Tab")
    key("space")
    pick_in_file_dialog(window, window.pictures, ["a.png", "b.png", "c.png"])
    table = window.by_name(words["list"], "table").queryTable()
    check(wait_for(lambda: table.nRows == 3, 5), f"{table.nRows} rows after the pick")
    check(column_headings(table) == words["headings"], f"headings {column_headings(table)}")
    for row, name in enumerate(["a.png", "b.png", "c.png"]):
        cells = [table.getAccessibleAt(row, c).name for c in range(4)]
        check(cells[0] == os.path.join(window.pictures, name) and cells[1] == "png"
              and cells[3] == words["not_done"], f"row {row} reads {cells}")

    expect_focus(window, "push button", words["add"], "the file dialog")
    key("Tab", "Tab")
    expect_focus(window, "text", words["folder_box"], "Tab, Tab")
    key("F4")
    dialog = wait_for(lambda: dialog_of(window, ("dialog",)), 10)
    if check(dialog is not None, "F4 in the folder box opened no folder dialog"):
        name_box = keyboard_in(window, dialog, "text")
        if check(name_box is not None, "the folder dialog's name box has no focus"):
            text = name_box.queryText()
            type_text(window.output)
            check(wait_for(lambda: text.getText(0, -1) == window.output, 20),
                  "the folder was not typed")
        key("Return")
        check(wait_for(lambda: dialog_of(window, ("dialog",)) is None, 10),
              "the folder dialog stayed open")
        window.give_keyboard()
    box = window.by_name(words["folder_box"], "text").queryText()
    check(wait_for(lambda: box.getText(0, -1) == window.output, 5),
          f"folder box reads {box.getText(0, -1)!r}")

    heard = Heard("object:property-change:accessible-name", "window:activate",
                  "object:property-change:accessible-value")
    key("Tab", "Tab")
    expect_focus(window, "slider", words["quality"], "Tab, Tab")
    key("Right")
    slider = window.by_name(words["quality_70"], "slider")
    if check(wait_for(pumped(lambda: window.by_name(words["quality_70"], "slider")), 5),
             "the slider's name did not follow its caption"):
        slider = window.by_name(words["quality_70"], "slider")
        check(slider.queryValue().currentValue == 70, "the slider does not say 70")
        # The new name can be read before the event that told it has been handed to us.
        check(wait_for(pumped(lambda: any(
            e.type == "object:property-change:accessible-name" and e.source == slider
            for e in heard.events)), 10), "no name change told for the slider")
    key("Left")
    key("shift+Tab")
    expect_focus(window, "push button", words["start"], "shift+Tab")
    heard.events.clear()
    key("space")
    summary = wait_for(pumped(lambda: dialog_of(window, ("alert", "dialog"))), 30)
    if check(summary is not None, "no summary box came up"):
        pump()
        check(summary.getRoleName() == "alert", f"summary box is a {summary.getRoleName()}")
        check(summary.name == words["info"], f"summary box captioned {summary.name!r}")
        check(any(words["summary"] in text for text in texts_in(summary)),
              f"summary box says {texts_in(summary)}")
        # The box shows before it is activated: told of it once it has the keyboard.
        check(wait_for(pumped(lambda: any(
            e.type.startswith("window:activate") and e.source == summary
            for e in heard.events)), 20), "the summary box was not told as activated")
        renamed = [e.source for e in heard.events
                   if e.type == "object:property-change:accessible-name"
                   and e.source.getRoleName() == "table cell"]
        status = [table.getAccessibleAt(row, 3) for row in range(3)]
        check(renamed == status, f"rows told done: {[r.name for r in renamed]}")
        check(all(cell.name == words["done"] for cell in status),
              f"status cells {[c.name for c in status]}")
        check(keyboard_in(window, summary) is not None, "the summary box has not the keyboard")
        key("Return")
        check(wait_for(lambda: dialog_of(window, ("alert", "dialog")) is None, 10),
              "Return did not close the summary box")
        window.give_keyboard()
    heard.close()
    check(sorted(os.listdir(window.output)) == ["a.png", "b.png", "c.png"],
          f"output folder holds {os.listdir(window.output)}")

    expect_focus(window, "push button", words["start"], "the summary box")
    key("Tab", "Tab", "Tab")
    expect_focus(window, "link", words["link"], "Tab, Tab, Tab")
    key("Return")
    opened = lambda: open(window.opened).read().split() if os.path.exists(window.opened) else []
    check(wait_for(lambda: opened() == [HOME_PAGE], 10), f"Return on the link opened {opened()}")
    link = window.by_name(words["link"], "link")
    link.queryAction().doAction(actions(link).index("Press"))
    check(wait_for(lambda: opened() == [HOME_PAGE] * 2, 10),
          f"pressing the link through AT-SPI opened {opened()}")


def check_long_list(window, words):
    """10,000 rows picked in the file dialog (all of a folder) and read as a table."""
    many = os.path.join(window.folder, "many")
    os.mkdir(many)
    for i in range(10000):
        open(os.path.join(many, f"p{i:05}.png"), "wb").close()
    key("Tab")
    expect_focus(window, "push button", words["add"], "Tab from the link")
    key("space")

    def select_all(name_box):
        # The dialog reads the folder in the background: Ctrl+A in its list until all of the
        # folder is selected (the name box cannot show it all: it holds 32767 characters).
        key("shift+Tab")
        views = ("list", "table", "tree", "tree table")

        def the_view():
            focus = window.focused()
            for node in (focus, parent_of(focus) if focus is not None else None):
                if node is not None and role_of(node) in views:
                    return node
            return None
        listing = wait_for(the_view, 20)
        if not check(listing is not None, "Shift+Tab did not reach the dialog's list"):
            return

        # The list is sorted only after the files have come in: selected before then, they are
        # handed over in the order the folder was read, as the name box then shows. Home
        # selects the first row alone, so that each Ctrl+A selects the whole list anew.
        in_order = '"p00000.png" "p00001.png"'

        def all_selected():
            key("Home", "ctrl+a")
            try:
                return (listing.queryTable().nSelectedRows == 10000
                        and name_box.getText(0, len(in_order)) == in_order)
            except NotImplementedError:
                return False
        if not wait_for(all_selected, 60, 0.5):
            check(False, "Ctrl+A in the file dialog missed files, or took them out of order")

    pick_in_file_dialog(window, many, [], then=select_all)
    table = window.by_name(words["list"], "table").queryTable()
    # The rows come in a few hundred at a time as the window gets back to its events, which
    # under the sanitizers on a loaded machine can take longer than a minute: the wait goes on
    # while they keep coming.
    got = wait_while_growing(lambda: table.nRows, 10000, 20)
    check(got == 10000, f"{got} rows, not 10000, and none came in for 20 s")
    started = time.monotonic()
    last = [getattr(table.getAccessibleAt(9999, c), "name", None) for c in range(4)]
    check(last == [os.path.join(many, "p09999.png"), "png", "0.0", words["not_done"]],
          f"the last row reads {last}")
    check(column_headings(table) == words["headings"],
          f"headings with 10,000 rows: {column_headings(table)}")
    print(f"10,000 rows: last row and headings read in {time.monotonic() - started:.2f} s")


def check_window(window, words, big):
    check_tree(window, words)
    check_tab_order(window, words)
    check_job(window, words)
    if big:
        check_long_list(window, words)


def main():
    scratch = tempfile.mkdtemp(prefix="zumbrela-atspi-")
    log = open(os.path.join(scratch, "daemons.log"), "w")
    processes = Processes()
    try:
        os.environ["DISPLAY"] = start_xvfb(processes, log)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, log)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        # The accessibility bus's socket goes to a folder of this run's own.
        os.environ["XDG_RUNTIME_DIR"] = os.path.join(scratch, "runtime")
        os.mkdir(os.environ["XDG_RUNTIME_DIR"], 0o700)
        start_accessibility_bus(processes, log)
        import pyatspi

        # The bus starts the registry for the first client that asks for it; from then on its
        # process id is known. On a loaded machine a registry so started now and then ends
        # at once, having said it could not open the display: it is asked for again, which
        # starts another, until one stays.
        def registry_started():
            pyatspi.Registry.getDesktop(0).childCount
            return registry_pid()
        registry = wait_for(registry_started, 20, 0.2)
        if registry:
            # Stopped after the bus it serves, so that nothing can start it again meanwhile.
            processes.add_before(registry, "at-spi2-registryd", "accessibility bus")
        else:
            check(False, "the accessibility registry did not start")
        for language in LANGUAGES:
            print(f"--- {language}", flush=True)
            with Window(language, scratch, processes) as window:
                check_window(window, WORDS[language], big=(language == "zh_CN"))
    finally:
        processes.stop_all()
        log.close()
        if not failures:
            shutil.rmtree(scratch, ignore_errors=True)
        else:
            print("kept for a look: " + scratch)
    if failures:
        print("some checks failed")
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
