"""The smoke run: the release program on a real X display, driven by real input (xdotool) and
read through the accessibility tree (pyatspi), as a person with a screen reader uses it.

    smoke.py --bin BUILD/bin --port PORT --artifacts DIR --devtools DIR

Each step waits for what it needs with a deadline. A failed step prints the accessibility tree
of the window and keeps a screenshot; the run ends with the count of unnamed controls per
screen, and fails when any screen has one."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import (Display, Processes, StepFailure, log, require_tools, session_members,  # noqa: E402
                     start_accessibility_bus, wait_until)

import pyatspi  # noqa: E402

from tree import Program, centre, context_of, describe, name_of, states, text_of  # noqa: E402

TITLE = "Vorlix"
DEMO_EMAIL = "demo@vorlix.local"
DEMO_PASSWORD = "vorlix-demo-password"
MESSAGE = "Plan a launch week for a tiny team"
# The first words of the stand-in's reply to any message.
REPLY_START = "Here is a short answer about"
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_PUSH_BUTTON_MENU)
TEXT_FIELDS = (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT)


class Smoke:
    def __init__(self, args):
        self.args = args
        self.artifacts = args.artifacts
        os.makedirs(self.artifacts, exist_ok=True)
        self.logs = os.path.join(self.artifacts, "logs")
        os.makedirs(self.logs, exist_ok=True)
        self.processes = Processes(self.logs)
        self.shot = 0
        self.unnamed = []  # (screen, count, descriptions)
        self.times = []
        self.program = None
        self.app = None
        self.display = None

    # ---- what a person does ----------------------------------------------------------------

    def screenshot(self, name):
        self.shot += 1
        self.display.screenshot(os.path.join(self.artifacts, f"{self.shot:02d}-{name}.png"))

    def reveal(self, node, what):
        """Turns the wheel over the page until the node lies wholly inside the window, as a person
        scrolls to what they want to press."""
        window = self.program.window()
        wx, wy, ww, wh = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        for _ in range(40):
            x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if y >= wy and y + h <= wy + wh:
                return
            before = (x, y)
            self.display.move_to(max(wx + 1, min(x + w // 2, wx + ww - 20)), wy + wh // 2, 1)
            self.display.xdotool("click", "5" if y + h > wy + wh else "4")
            try:
                wait_until(lambda: tuple(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))[:2] != before,
                           f"{what} to move under the wheel", 2, 0.05)
            except StepFailure:
                break
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if y < wy or y + h > wy + wh:
            raise StepFailure(f"{what} cannot be scrolled into the window ({describe(node)})")

    def click(self, node, what=None):
        self.reveal(node, what or describe(node))
        x, y = centre(node)
        log(f"  click {what or describe(node)} at {x},{y}")
        self.display.click_at(x, y)

    def click_into(self, field, what):
        """Clicks into a text field and waits until it holds the keyboard focus."""
        self.click(field, what)
        wait_until(lambda: states(field).contains(pyatspi.STATE_FOCUSED),
                   f"{what} to hold the keyboard focus after the click (focus is on "
                   f"{self.describe_focus()})", 5)

    def describe_focus(self):
        try:
            focus = self.program.focused()
            return describe(focus) if focus else "nothing"
        except Exception as error:
            return f"unknown ({error})"

    def type_into(self, field, what, text):
        """Clicks into the field, types, and reads the field back: it must hold what was typed."""
        before = text_of(field)
        self.click_into(field, what)
        self.display.type_text(text)
        wait_until(lambda: text_of(field) == before + text,
                   f"{what} to read back \"{before + text}\" (it reads \"{text_of(field)}\"; "
                   f"focus is on {self.describe_focus()})", 10)

    def button(self, name, timeout=15.0):
        return self.program.wait_for(f"the button \"{name}\"", timeout, role=BUTTONS, name=name)

    def count_unnamed(self, screen):
        found = self.program.unnamed_controls()
        descriptions = [describe(n) + context_of(n) for n in found]
        self.unnamed.append((screen, len(found), descriptions))
        log(f"  unnamed controls on {screen}: {len(found)}")
        for d in descriptions:
            log(f"    {d}")
        # Containers that take the keyboard focus without a name: a Tab stop a screen reader
        # cannot call anything (printed, not failed).
        stops = self.program.unnamed_tab_stops()
        if stops:
            log(f"  unnamed focusable containers on {screen}: {len(stops)}")

    # ---- the run -----------------------------------------------------------------------------

    def step(self, name, action):
        log(f"step: {name}")
        started = time.monotonic()
        try:
            action()
        except Exception as error:
            log(f"FAILED at step \"{name}\": {error}")
            if not isinstance(error, StepFailure):
                traceback.print_exc()
            try:
                self.screenshot("failed-" + re.sub(r"[^a-z0-9]+", "-", name.lower()))
                log("accessibility tree of the window:")
                log(self.program.dump() if self.program else "(no program)")
            except Exception as dump_error:
                log(f"(the tree could not be read: {dump_error})")
            raise SystemExit(1)
        self.times.append((name, time.monotonic() - started))

    def start_standin(self):
        out_path = os.path.join(self.logs, "standin.log")
        out = open(out_path, "wb")
        self.processes.start("standin", [os.path.join(self.args.bin, "vorlix-standin"), "--port",
                                         str(self.args.port)], stdout=out)

        def started():
            with open(out_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
            return lines if len(lines) >= 3 else None

        lines = wait_until(started, "the stand-in platform to listen", 20)
        self.base_url = lines[0].strip()
        self.anon_key = lines[2].split(":", 1)[1].strip()
        log(f"  stand-in at {self.base_url}")

    def start_desktop(self):
        require_tools()
        self.display = Display(self.processes)
        start_accessibility_bus()

    def start_program(self):
        home = tempfile.mkdtemp(prefix="vorlix-smoke-home-")
        env = os.environ.copy()
        env.update({
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "QT_QPA_PLATFORM": "xcb",
            # Qt's accessibility bridge on, as under a desktop with a screen reader running.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "PATH": self.args.devtools + os.pathsep + env.get("PATH", ""),
            "LANG": "C.UTF-8",
        })
        env.pop("QT_IM_MODULE", None)
        if os.getuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        self.app = self.processes.start("vorlix", [os.path.join(self.args.bin, "vorlix")], env=env)
        self.program = Program(self.app.pid, TITLE)
        wait_until(self.program.window, "the window in the accessibility tree", 30)
        self.screenshot("launch")

    def sign_in(self):
        login = self.button("Login", 30)
        self.screenshot("signed-out")
        self.count_unnamed("signed out")
        self.click(login)
        email = self.program.wait_for("the e-mail field", role=TEXT_FIELDS, predicate=lambda n: "mail" in name_of(n).lower())
        password = self.program.wait_for("the password field", role=pyatspi.ROLE_PASSWORD_TEXT)
        # The page slides in: it is clicked once it stands still.
        self.wait_still(email, "the e-mail field")
        self.type_into(email, "the e-mail field", DEMO_EMAIL)
        self.click_into(password, "the password field")
        self.display.type_text(DEMO_PASSWORD)
        # A hidden text is not read out; the focus must still be where the typing went.
        if not states(password).contains(pyatspi.STATE_FOCUSED):
            raise StepFailure(f"the password field lost the focus while typing (focus is on {self.describe_focus()})")
        wait_until(lambda: text_of(email) == DEMO_EMAIL, "the e-mail field to keep the e-mail", 5)
        self.screenshot("sign-in")
        self.count_unnamed("sign-in")
        self.display.key("Return")
        self.button("Create Chat", 30)
        wait_until(lambda: not self.program.find(role=pyatspi.ROLE_PASSWORD_TEXT), "the sign-in page to leave", 15)
        self.screenshot("signed-in")

    def wait_still(self, node, what, settle=0.3):
        """Waits until the node's place on the screen stops changing (an entrance ends)."""
        last = {"at": None, "since": time.monotonic()}

        def still():
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            at = (box.x, box.y, box.width, box.height)
            now = time.monotonic()
            if at != last["at"]:
                last["at"], last["since"] = at, now
                return False
            return now - last["since"] >= settle and box.width > 0

        wait_until(still, f"{what} to stand still", 10, 0.05)

    def composer(self):
        def find():
            for node in self.program.find_all(role=pyatspi.ROLE_TEXT):
                s = states(node)
                if s.contains(pyatspi.STATE_EDITABLE) and s.contains(pyatspi.STATE_MULTI_LINE):
                    return node
            return None

        return wait_until(find, "the chat composer", 15)

    def chat(self):
        composer = self.composer()
        self.wait_still(composer, "the chat composer")
        self.count_unnamed("chat")
        self.type_into(composer, "the chat composer", MESSAGE)
        self.screenshot("chat-typed")
        self.display.key("Return")

        # The first message asks to share with the model providers; the reply streams after.
        def answered_or_asked():
            if self.program.shows_text(REPLY_START):
                return "reply"
            return self.program.find(role=BUTTONS, name="Allow sharing")
        found = wait_until(answered_or_asked, "the sharing consent or the reply", 20)
        if found != "reply":
            self.screenshot("chat-consent")
            self.count_unnamed("sharing consent")
            self.click(found)
        wait_until(lambda: self.program.shows_text(REPLY_START), "the streamed reply in the accessibility tree", 30)
        wait_until(self.standin_recorded_message, "the stand-in to have recorded the message", 15)
        # The reply ends: the composer offers to send again.
        wait_until(lambda: not self.program.find(role=BUTTONS, name="Stop generating"), "the reply to end", 30)
        self.screenshot("chat-reply")
        self.count_unnamed("chat with a reply")

    def standin_recorded_message(self):
        token = getattr(self, "token", None)
        if token is None:
            request = urllib.request.Request(
                self.base_url.rstrip("/") + "/auth/v1/token?grant_type=password",
                data=json.dumps({"email": DEMO_EMAIL, "password": DEMO_PASSWORD}).encode(),
                headers={"apikey": self.anon_key, "content-type": "application/json"}, method="POST")
            with urllib.request.urlopen(request, timeout=5) as reply:
                self.token = token = json.load(reply)["access_token"]
        request = urllib.request.Request(self.base_url.rstrip("/") + "/api/assistant/sessions",
                                         headers={"authorization": "Bearer " + token, "x-drevik-client": "app"})
        with urllib.request.urlopen(request, timeout=5) as reply:
            sessions = json.load(reply).get("sessions", [])
        return any(MESSAGE in (s.get("preview") or "") + (s.get("first_message") or "") for s in sessions)

    # The rail, top to bottom; Create Chat is where the tour starts and ends.
    def rail_buttons(self):
        window = self.program.window()
        wx, wy, ww, wh = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        create = self.button("Create Chat")
        rx, _, rw, _ = create.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        out = []
        for node in self.program.find_all(role=BUTTONS):
            x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            # The organisation menu sits in the rail too; it opens a menu, not a page.
            if x == rx and w == rw and name_of(node) != "Switch organization":
                out.append((y, node))
        return [n for _, n in sorted(out, key=lambda pair: pair[0])]

    def title(self):
        """The page's title: the heading text at the top of the content, right of the rail."""
        window = self.program.window()
        wx, wy, _, _ = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        best = None
        for node in self.program.find_all(role=(pyatspi.ROLE_LABEL, pyatspi.ROLE_HEADING, pyatspi.ROLE_STATIC)):
            x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            text = name_of(node) or text_of(node).strip()
            if text and y - wy < 60 and x - wx > 70 and (best is None or y < best[0]):
                best = (y, text)
        return best[1] if best else ""

    def tour(self):
        labels = [name_of(b) for b in self.rail_buttons()]
        log(f"  rail: {labels}")
        if "Settings" not in labels:
            raise StepFailure(f"the rail shows no Settings: {labels}")
        for label in labels:
            if label == "Create Chat":
                continue
            self.visit(label)
        self.visit("Create Chat")

    def visit(self, label):
        before = self.title()
        self.click(self.button(label), f"the rail's \"{label}\"")
        wait_until(lambda: self.title() != before,
                   f"\"{label}\" to open", 15)
        title = wait_until(self.title, f"a title on \"{label}\"", 15)
        # Pages load what they show; the title of the page that opened is read once it settles.
        wait_until(lambda: self.title() == title, f"the title of \"{label}\" to settle", 10)
        log(f"  {label}: title \"{title}\"")
        if not title:
            raise StepFailure(f"\"{label}\" shows no title")
        self.screenshot("rail-" + re.sub(r"[^a-z0-9]+", "-", label.lower()))
        self.count_unnamed(label)

    def image_prompt(self):
        return self.program.wait_for(
            "the image prompt (\"Creative direction\")", role=pyatspi.ROLE_TEXT, name="Creative direction",
            predicate=lambda n: states(n).contains(pyatspi.STATE_EDITABLE))

    def image_studio(self):
        self.click(self.button("Generate Images"), "the rail's \"Generate Images\"")
        text_to_image = self.program.wait_for("the Text to Image tool", role=BUTTONS + (pyatspi.ROLE_PAGE_TAB,),
                                              name="Text to Image")
        self.click(text_to_image)
        prompt = self.image_prompt()
        self.wait_still(prompt, "the image prompt")
        self.count_unnamed("image studio")
        first = "A paper lantern over a quiet river at dusk"
        self.type_into(prompt, "the image prompt", first)
        generate = self.button("Generate image")
        self.click(generate)

        # The job is created and polled until its image comes; the form is inert meanwhile
        # and the prompt keeps every character typed.
        def running():
            p = self.image_prompt()
            return p if not states(p).contains(pyatspi.STATE_ENABLED) else None

        prompt = wait_until(running, "the generation to start (the form inert)", 15)
        self.screenshot("image-generating")
        self.count_unnamed("image studio generating")
        wait_until(lambda: text_of(self.image_prompt()) == first,
                   f"the prompt to read \"{first}\" whole while the job polls", 5)
        prompt = wait_until(lambda: (lambda p: p if states(p).contains(pyatspi.STATE_ENABLED) else None)(self.image_prompt()),
                            "the generation to end (the form usable again)", 60)
        wait_until(lambda: text_of(prompt) == first, f"the prompt to read \"{first}\" after the job", 5)
        self.wait_still(prompt, "the image prompt")
        self.type_into(prompt, "the image prompt", ", with reflections")
        self.screenshot("image-done")
        self.count_unnamed("image studio with results")

    def cycle_to(self, tile_name, wanted, what):
        """Presses a preference tile (it steps through its choices) until it reads `wanted`."""
        for _ in range(4):
            tile = self.program.wait_for(f"the {what} tile", role=BUTTONS, predicate=lambda n: name_of(n).startswith(tile_name))
            before = name_of(tile)
            if wanted in before:
                return tile
            self.click(tile)
            wait_until(lambda: any(name_of(n) != before for n in self.program.find_all(
                role=BUTTONS, predicate=lambda n: name_of(n).startswith(tile_name) or "," in name_of(n))),
                f"the {what} tile to step on from \"{before}\"", 10)
        raise StepFailure(f"the {what} tile never reads {wanted}")

    def settings(self):
        self.click(self.button("Settings"), "the rail's \"Settings\"")
        appearance = self.program.wait_for("the settings' Appearance entry", role=BUTTONS, name="Appearance")
        self.click(appearance)
        self.program.wait_for("the theme tile", role=BUTTONS, predicate=lambda n: name_of(n).startswith("Theme"))
        self.screenshot("appearance")
        self.count_unnamed("appearance")
        self.cycle_to("Theme", "Dark", "theme")
        self.screenshot("appearance-dark")
        self.count_unnamed("appearance in dark")
        # The page's own texts turn Chinese: the language tile's title is "语言" then.
        for _ in range(4):
            title = self.title()
            if re.search(r"[\u4e00-\u9fff]", title):
                break
            tile = self.program.wait_for("the language tile", role=BUTTONS,
                                         predicate=lambda n: name_of(n).startswith(("Language", "语言")))
            before = name_of(tile)
            self.click(tile)
            wait_until(lambda: not self.program.find(role=BUTTONS, name=before), f"the language tile to step on from \"{before}\"", 10)
        title = wait_until(lambda: (lambda t: t if re.search(r"[\u4e00-\u9fff]", t) else None)(self.title()),
                           "a title in Chinese", 10)
        log(f"  title in Chinese: \"{title}\"")
        self.screenshot("appearance-dark-chinese")
        self.count_unnamed("appearance in Chinese")

    def close(self):
        started = time.monotonic()
        self.display.close_through_wm(TITLE)
        try:
            code = self.app.wait(30)
        except subprocess.TimeoutExpired:
            raise StepFailure("the program did not end within 30 s of closing its window")
        log(f"  ended with {code} after {time.monotonic() - started:.1f} s")
        if code != 0:
            raise StepFailure(f"the program ended with exit status {code}")
        # Nothing it started (the web engine's helpers, agents) outlives it.
        wait_until(lambda: not session_members(self.app.pid),
                   f"every process of the program to end (left: {session_members(self.app.pid)})", 10)

    def run(self):
        total = time.monotonic()
        try:
            self.step("start the stand-in", self.start_standin)
            self.step("start the desktop", self.start_desktop)
            self.step("start the program", self.start_program)
            self.step("sign in", self.sign_in)
            self.step("chat", self.chat)
            self.step("rail and settings", self.tour)
            self.step("image studio", self.image_studio)
            self.step("theme and language", self.settings)
            self.step("close through the window manager", self.close)
        finally:
            self.processes.stop_all()
        log("step times:")
        for name, seconds in self.times:
            log(f"  {name:34s} {seconds:6.1f} s")
        log(f"  {'total':34s} {time.monotonic() - total:6.1f} s")
        log("unnamed controls per screen:")
        bad = 0
        for screen, count, _ in self.unnamed:
            log(f"  {screen:34s} {count}")
            bad += count
        if bad:
            log(f"FAILED: {bad} controls without an accessible name")
            return 1
        log("smoke passed")
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--devtools", required=True)
    sys.exit(Smoke(parser.parse_args()).run())


if __name__ == "__main__":
    main()
