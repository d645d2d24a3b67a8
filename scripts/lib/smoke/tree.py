"""The program as a screen reader meets it: its window in the accessibility tree, read with
pyatspi (the AT-SPI client), only the part that shows."""

import pyatspi

from desktop import StepFailure, wait_until

# Roles a person acts on: each must say what it is.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_LINK,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM,
    pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_PROGRESS_BAR,
    pyatspi.ROLE_PUSH_BUTTON_MENU, pyatspi.ROLE_TOGGLE_BUTTON,
}
# Containers: they group, they are not acted on (a scroll area takes the focus only to scroll).
CONTAINER_ROLES = {
    pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL, pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_FRAME,
    pyatspi.ROLE_WINDOW, pyatspi.ROLE_UNKNOWN, pyatspi.ROLE_GROUPING, pyatspi.ROLE_VIEWPORT,
    pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_SPLIT_PANE, pyatspi.ROLE_LAYERED_PANE,
    pyatspi.ROLE_SECTION, pyatspi.ROLE_DIALOG, pyatspi.ROLE_APPLICATION,
}


def states(node):
    return node.getState()


def showing(node):
    s = states(node)
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


def name_of(node):
    return (node.name or "").strip()


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except NotImplementedError:
        return ""


def walk(node, depth=0, limit=60):
    """The shown nodes below `node` (itself first), depth first."""
    if depth > limit:
        return
    try:
        if depth > 0 and not showing(node):
            return
        count = node.childCount
    except Exception:
        return
    yield node, depth
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1, limit)


class Program:
    """The program's application node and its main window, found by process id."""

    def __init__(self, pid, title):
        self.pid = pid
        self.title = title

    def application(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def window(self):
        app = self.application()
        if app is None:
            return None
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            if w is not None and w.getRole() in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_FILLER) and \
                    name_of(w) == self.title and showing(w):
                return w
        return None

    def top_levels(self):
        """Every shown top-level of the program: the window, and dialogs or popups over it."""
        app = self.application()
        out = []
        if app is None:
            return out
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            try:
                if w is not None and showing(w):
                    out.append(w)
            except Exception:
                continue
        return out

    def nodes(self):
        for top in self.top_levels():
            yield from walk(top)

    def find_all(self, role=None, name=None, contains=None, predicate=None):
        found = []
        for node, _ in self.nodes():
            try:
                if role is not None and node.getRole() not in (role if isinstance(role, (set, tuple)) else {role}):
                    continue
                n = name_of(node)
                if name is not None and n != name:
                    continue
                if contains is not None and contains.lower() not in (n + " " + text_of(node)).lower():
                    continue
                if predicate is not None and not predicate(node):
                    continue
                found.append(node)
            except Exception:
                continue
        return found

    def find(self, role=None, name=None, contains=None, predicate=None):
        found = self.find_all(role, name, contains, predicate)
        return found[0] if found else None

    def wait_for(self, what, timeout=15.0, **query):
        return wait_until(lambda: self.find(**query), what, timeout)

    def focused(self):
        for node, _ in self.nodes():
            try:
                if states(node).contains(pyatspi.STATE_FOCUSED):
                    return node
            except Exception:
                continue
        return None

    def shows_text(self, needle):
        needle = needle.lower()
        for node, _ in self.nodes():
            try:
                if needle in name_of(node).lower() or needle in text_of(node).lower():
                    return True
            except Exception:
                continue
        return False

    def unnamed_controls(self):
        """Shown controls a screen reader can only call by their role."""
        out = []
        for node, _ in self.nodes():
            try:
                role = node.getRole()
                s = states(node)
                control = role in CONTROL_ROLES or (
                    role not in CONTAINER_ROLES and
                    (s.contains(pyatspi.STATE_FOCUSABLE) or _has_actions(node)) and
                    role not in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC, pyatspi.ROLE_HEADING,
                                 pyatspi.ROLE_IMAGE, pyatspi.ROLE_SEPARATOR))
                # A text that is only read says what it is in its text.
                if role in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and not s.contains(pyatspi.STATE_EDITABLE) and \
                        text_of(node).strip():
                    control = False
                if control and not name_of(node):
                    out.append(node)
            except Exception:
                continue
        return out

    def unnamed_tab_stops(self):
        out = []
        for node, _ in self.nodes():
            try:
                if node.getRole() in CONTAINER_ROLES and states(node).contains(pyatspi.STATE_FOCUSABLE) and \
                        node.getRole() not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW, pyatspi.ROLE_DIALOG) and \
                        not name_of(node):
                    out.append(node)
            except Exception:
                continue
        return out

    def dump(self, limit=4000):
        """The shown tree as text: role, name, text, extents and the focus."""
        lines = []
        for node, depth in self.nodes():
            try:
                role = node.getRoleName()
                n = name_of(node)
                t = text_of(node).replace("\n", " ")[:60]
                x, y, w, h = extents(node)
                flags = ""
                s = states(node)
                if s.contains(pyatspi.STATE_FOCUSED):
                    flags += " FOCUSED"
                if s.contains(pyatspi.STATE_FOCUSABLE):
                    flags += " focusable"
                desc = (node.description or "").strip()
                line = f"{'  ' * depth}[{role}] \"{n}\"" + (f" text=\"{t}\"" if t and t != n else "") + \
                    (f" desc=\"{desc}\"" if desc else "") + f" @{x},{y} {w}x{h}{flags}"
                lines.append(line)
            except Exception as error:
                lines.append(f"{'  ' * depth}<gone: {error}>")
            if len(lines) >= limit:
                lines.append("...")
                break
        return "\n".join(lines)


def describe(node):
    try:
        x, y, w, h = extents(node)
        return f"[{node.getRoleName()}] \"{name_of(node)}\" @{x},{y} {w}x{h}"
    except Exception as error:
        return f"<gone: {error}>"


def context_of(node):
    """What stands around a node: the texts beside it, so a finding can be traced to its screen."""
    try:
        parent = node.parent
        texts = []
        for _ in range(3):
            if parent is None:
                break
            for i in range(min(parent.childCount, 12)):
                child = parent.getChildAtIndex(i)
                t = name_of(child) or text_of(child).strip()
                if child != node and t:
                    texts.append(t[:40])
            if texts:
                break
            parent = parent.parent
        return f" beside {texts[:4]}" if texts else ""
    except Exception:
        return ""


def _has_actions(node):
    try:
        return node.queryAction().nActions > 0
    except NotImplementedError:
        return False


def centre(node):
    x, y, w, h = extents(node)
    if w <= 0 or h <= 0:
        raise StepFailure(f"{describe(node)} has no area on the screen")
    return x + w // 2, y + h // 2
