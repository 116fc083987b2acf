"""Uninstalling the real tuvo executable under Xvfb, as a user does it: the mascot's context
menu, "Uninstall Tuvo…", the confirmation, then the app ends. The scratch home is listed before
and after: with "Uninstall and Delete Data" nothing of Tuvo's stays and everything else does
(including folders whose names only begin like Tuvo's); with "Uninstall" only the background
listener and the login items go."""

import time
import unittest
from pathlib import Path

import harness

SOURCE = harness.SOURCE
ARTIFACTS = harness.ARTIFACTS
ID = "com.quessasoftware.tuvo"


def tree(root, skip=("run",)):
    """Every entry below root as a relative path, links marked and not followed. The runtime
    folder ("run", the session's XDG_RUNTIME_DIR) is the session's to empty at logout."""
    out = set()
    for path in sorted(Path(root).rglob("*")):
        relative = path.relative_to(root)
        if relative.parts[0] in skip:
            continue
        out.add(str(relative) + (" ->" if path.is_symlink() else ""))
    return out


def ours(entry):
    """Whether a home entry is Tuvo's own: one of its folders or what lies in them, or one of
    its autostart entries."""
    parts = Path(entry.removesuffix(" ->")).parts
    return ID in parts or (len(parts) == 3 and parts[:2] == (".config", "autostart") and parts[2].startswith(ID + "."))


class UninstallTest(unittest.TestCase):
    def setUp(self):
        # Cleanups, unlike tearDown, also run when the set-up fails half way.
        self.desktop = harness.Desktop(compositor=True)
        self.addCleanup(self.desktop.close)
        self.display, self.home = self.desktop.display, self.desktop.home
        root = self.home.root
        self.home.complete_setup()
        (self.home.data_dir / "settings.json").write_text('{"settings": {}}')
        (self.home.data_dir / "models" / "tiny").mkdir(parents=True)
        (self.home.data_dir / "models" / "tiny" / ".complete").write_text("")
        # Not Tuvo's: folders beside its own whose names only begin like them, another
        # program's autostart entry, and a folder that a link inside Tuvo's folder points to.
        for planted in (".local/share/com.quessasoftware.tuvo-other/keep.txt",
                        ".config/com.quessasoftware.tuvo.bak/keep.txt",
                        ".cache/com.quessasoftware/keep.txt",
                        ".config/autostart/other-app.desktop",
                        "elsewhere/precious.txt"):
            (root / planted).parent.mkdir(parents=True, exist_ok=True)
            (root / planted).write_text("keep")
        (self.home.data_dir / "link-out").symlink_to(root / "elsewhere")
        self.app = harness.Tuvo(harness.TUVO, self.home, self.display)
        self.addCleanup(self.app.stop)
        self.app.wait_for_line(r"page loaded in mascot")
        harness.wait_for_registration(self.app, self.home)
        # The login item, as the setup's launch-at-login switch leaves it.
        self.login_item = root / ".config/autostart" / f"{ID}.desktop"
        self.login_item.write_text("[Desktop Entry]\nType=Application\nName=Tuvo\nExec=tuvo\n")
        self.assertEqual(len(harness.listeners(self.home)), 1)

    def choose_uninstall(self, button, shot=None):
        """Right-clicks the mascot, picks the menu's last entry and presses one of the
        confirmation's three buttons (0 Cancel, 1 Uninstall and Delete Data, 2 Uninstall)."""
        mascot = harness.wait_until(lambda: harness.visible_windows(self.display), 10)[0]
        harness.open_context_menu(self.display, mascot, what=lambda: "the mascot's menu to open after a right-click\n"
                                  + "\n".join(self.app.lines[-20:]))
        if shot:
            harness.screenshot(self.display, ARTIFACTS / f"{shot}-menu.png")
        harness.x11(self.display, "xdotool", "key", "Up", "Return")
        found = harness.wait_until(
            lambda: harness.x11(self.display, "xdotool", "search", "--onlyvisible", "--name",
                                "^Uninstall Tuvo\\?$").stdout.split(), 10)
        self.assertTrue(found, "the confirmation did not open")
        self.confirmation = found[0]
        harness.wait_for_still(self.display, found[0], what="the confirmation to be drawn")
        if shot:
            harness.screenshot(self.display, ARTIFACTS / f"{shot}-confirmation.png")
        dx, dy, dw, dh = harness.window_geometry(self.display, found[0])
        # The three buttons share the dialog's bottom row in equal parts.
        harness.x11(self.display, "xdotool", "mousemove", str(dx + dw * (2 * button + 1) // 6), str(dy + dh - 12))
        harness.x11(self.display, "xdotool", "click", "1")

    def wait_for_exit(self):
        self.assertTrue(harness.wait_until(lambda: self.app.proc.poll() is not None, 20),
                        "the app did not end\n" + "\n".join(self.app.lines[-20:]))
        self.assertEqual(self.app.proc.returncode, 0)

    def test_uninstall_and_delete_data_leaves_nothing_of_tuvo(self):
        before = tree(self.home.root)
        self.assertFalse([entry for entry in before if "webkit" in entry.lower()], "the web views keep nothing on disk")
        self.assertIn(".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop", before)
        print("before:\n  " + "\n  ".join(sorted(before)))

        self.choose_uninstall(1, shot="uninstall")
        self.wait_for_exit()
        self.assertTrue(harness.wait_until(lambda: not harness.listeners(self.home), 5), "the listener was stopped")
        time.sleep(1.0)  # anything written late by the ending app would show now

        after = tree(self.home.root)
        print("after:\n  " + "\n  ".join(sorted(after)))
        self.assertEqual(after, {entry for entry in before if not ours(entry)})
        self.assertEqual((self.home.root / "elsewhere/precious.txt").read_text(), "keep")
        log = "\n".join(self.app.lines)
        self.assertIn("uninstalling Tuvo (delete data: true)", log)
        self.assertIn("summon listener stopped and unregistered", log)
        self.assertIn(f"uninstall: removed {self.home.root}/.local/share/{ID}", log)
        self.assertIn("uninstall: not running from an app bundle; nothing to move to the Trash", log)
        self.assertNotIn("[WARN]", log[log.index("uninstalling Tuvo"):])

    def test_uninstall_keeps_the_data(self):
        before = tree(self.home.root)
        self.choose_uninstall(2)
        self.wait_for_exit()
        self.assertTrue(harness.wait_until(lambda: not harness.listeners(self.home), 5))
        time.sleep(1.0)  # anything written late by the ending app would show now
        gone = {".config/autostart/com.quessasoftware.tuvo.summon-listener.desktop",
                f".config/autostart/{ID}.desktop"}
        after = tree(self.home.root)
        self.assertEqual(after - before, set(), "nothing new")
        self.assertEqual(before - after, gone)
        self.assertIn("uninstalling Tuvo (delete data: false)", "\n".join(self.app.lines))

    def test_cancel_changes_nothing(self):
        listener = list(harness.listeners(self.home))
        self.choose_uninstall(0)
        harness.wait_until(lambda: self.confirmation not in harness.visible_windows(self.display, ".*"), 10,
                           "the confirmation to close on Cancel")
        time.sleep(1.5)  # an uninstall that went on after Cancel would show by now
        self.assertIsNone(self.app.proc.poll(), "the app keeps running")
        self.assertEqual(list(harness.listeners(self.home)), listener)
        self.assertTrue(self.login_item.exists())
        self.assertNotIn("uninstalling Tuvo", "\n".join(self.app.lines))


if __name__ == "__main__":
    harness.main()
