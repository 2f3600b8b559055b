#!/usr/bin/env python3
# The app layer check of scripts/check-layout over small invented trees.
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "check-layout")


def load():
    loader = importlib.machinery.SourceFileLoader("check_layout", SCRIPT)
    spec = importlib.util.spec_from_loader("check_layout", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


check = load()


class AppLayersTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.write("apps/Lumen/layers.txt", "# bottom first\ncommon\nclients\nscreens extras\nshell\n")

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def include(self, rel, *targets):
        self.write(rel, "".join(f'#include "apps/Lumen/{t}"\n' for t in targets))

    def faults(self):
        return check.app_layer_faults(self.root)

    def run_script(self):
        return subprocess.run([sys.executable, SCRIPT, "--includes-only", self.root], capture_output=True, text=True)

    def test_includes_from_the_same_or_a_lower_layer_pass(self):
        self.include("apps/Lumen/common/Names.h")
        self.include("apps/Lumen/clients/Store.h", "common/Names.h")
        # Folders of one layer include each other; a sub-folder is its top folder's.
        self.include("apps/Lumen/screens/pages/Page.cpp", "extras/Badge.h", "clients/Store.h", "screens/List.h")
        self.include("apps/Lumen/shell/App.cpp", "screens/List.h", "common/Names.h")
        self.assertEqual(self.faults(), [])
        self.assertEqual(self.run_script().returncode, 0)

    def test_an_upward_include_fails_and_names_the_file(self):
        cases = [
            ("apps/Lumen/screens/List.cpp", "shell/App.h"),
            ("apps/Lumen/common/Names.h", "clients/Store.h"),
            ("apps/Lumen/clients/Store.cpp", "extras/Badge.h"),
        ]
        for rel, target in cases:
            with self.subTest(rel=rel):
                self.setUp()
                self.include(rel, target)
                faults = self.faults()
                self.assertEqual(len(faults), 1, faults)
                self.assertIn(rel, faults[0])
                self.assertIn(target, faults[0])
                result = self.run_script()
                self.assertEqual(result.returncode, 1)
                self.assertIn(target, result.stderr)
                self.tearDown()

    def test_tests_and_unnamed_folders_are_not_checked(self):
        self.include("apps/Lumen/screens/tests/ListTest.cpp", "shell/App.h")
        self.include("apps/Lumen/tests/AppTest.cpp", "shell/App.h")
        self.include("apps/Lumen/helper/Main.cpp", "shell/App.h")
        self.include("apps/Lumen/main.cpp", "shell/App.h")
        self.assertEqual(self.faults(), [])

    def test_the_pending_list_holds_only_includes_that_still_go_up(self):
        self.include("apps/Lumen/screens/List.cpp", "shell/App.h", "shell/Theme.h")
        self.write("apps/Lumen/layers-pending.txt", "screens/List.cpp: shell/App.h\n")
        faults = self.faults()
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("shell/Theme.h", faults[0])
        # The include taken out: its line must go too.
        self.include("apps/Lumen/screens/List.cpp", "common/Names.h")
        faults = self.faults()
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("no longer goes up", faults[0])

    def test_every_app_with_layers_is_checked(self):
        self.write("apps/Quill/layers.txt", "base\nviews\n")
        self.write("apps/Quill/base/Model.h", '#include "apps/Quill/views/Card.h"\n')
        self.include("apps/Lumen/common/Names.h", "shell/App.h")
        faults = self.faults()
        self.assertEqual(len(faults), 2, faults)
        self.assertTrue(any("apps/Quill/base/Model.h" in f and "views/Card.h" in f for f in faults), faults)
        self.assertTrue(any("apps/Lumen/common/Names.h" in f for f in faults), faults)
        self.assertEqual(self.run_script().returncode, 1)

    def test_an_app_without_layers_is_not_checked(self):
        self.include("apps/Other/screens/List.cpp", "apps/Other/shell/App.h")
        self.assertEqual(self.faults(), [])


if __name__ == "__main__":
    unittest.main()
