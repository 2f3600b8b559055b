#!/usr/bin/env python3
# The batches PROJECT_UNITY_BUILD writes (cmake/ProjectTargets.cmake), over a small invented
# project configured and built with them.
import os
import subprocess
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMPILER = os.environ.get("UNITY_TEST_CXX", "c++")

FILES = {
    "CMakeLists.txt": """cmake_minimum_required(VERSION 3.25)
project(unity_fixture LANGUAGES CXX)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake @REPO@/cmake)
include(ProjectTargets)
add_subdirectory(tally)
add_subdirectory(tools)
""",
    # The fixture's own list, found before the project's.
    "cmake/UnitySeparate.cmake": "set(PROJECT_UNITY_SEPARATE tally/Odd.cpp)\n",
    "tally/CMakeLists.txt": """project_library(tally SOURCES One.cpp Two.cpp Three.cpp Odd.cpp Flagged.cpp)
set_source_files_properties(Flagged.cpp PROPERTIES COMPILE_DEFINITIONS FLAGGED_VALUE=40)
""",
    "tally/Tally.h": "int one();\nint two();\nint three();\nint odd();\nint flagged();\n",
    "tally/One.cpp": '#include "tally/Tally.h"\nnamespace {\nint local() { return 1; }\n}\nint one() { return local(); }\n',
    "tally/Two.cpp": '#include "tally/Tally.h"\nint two() { return 2; }\n',
    "tally/Three.cpp": '#include "tally/Tally.h"\nint three() { return 3; }\n',
    # The same file-local name as One.cpp's, which one batch could not hold twice.
    "tally/Odd.cpp": '#include "tally/Tally.h"\nnamespace {\nint local() { return 7; }\n}\nint odd() { return local(); }\n',
    "tally/Flagged.cpp": '#include "tally/Tally.h"\nint flagged() { return FLAGGED_VALUE; }\n',
    # main.cpp is the whole of `bare`, and half of `sum`.
    "tools/CMakeLists.txt": """add_executable(sum main.cpp Extra.cpp)
target_compile_definitions(sum PRIVATE WITH_EXTRA=1)
target_link_libraries(sum PRIVATE tally)
add_executable(bare main.cpp)
target_link_libraries(bare PRIVATE tally)
""",
    "tools/main.cpp": """#include <cstdio>
#include "tally/Tally.h"
#ifdef WITH_EXTRA
int extra();
#else
int extra() { return 0; }
#endif
int main() { std::printf("%d\\n", one() + two() + three() + odd() + flagged() + extra()); }
""",
    "tools/Extra.cpp": "int extra() { return 100; }\n",
}


def write_fixture(root):
    for rel, text in FILES.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text.replace("@REPO@", REPO))


def run(*args, cwd=None):
    return subprocess.run(list(args), cwd=cwd, capture_output=True, text=True, check=True)


class UnityBatchesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.source = os.path.join(self.dir.name, "checkout")
        self.build = os.path.join(self.source, "build")
        write_fixture(self.source)
        self.configure(self.source, self.build)

    def tearDown(self):
        self.dir.cleanup()

    def configure(self, source, build):
        run("cmake", "-S", source, "-B", build, "-G", "Ninja", f"-DCMAKE_CXX_COMPILER={COMPILER}",
            "-DPROJECT_UNITY_BUILD=ON")

    def batch(self, build, name):
        with open(os.path.join(build, name), encoding="utf-8") as f:
            return f.read()

    def test_programs_hold_every_source_once(self):
        # A batch with One.cpp and Odd.cpp would not compile; bare would not link without
        # main.cpp, which sum batches; Flagged.cpp keeps its own definition.
        run("ninja", "-C", self.build)
        self.assertEqual(run(os.path.join(self.build, "tools", "sum")).stdout, "153\n")
        self.assertEqual(run(os.path.join(self.build, "tools", "bare")).stdout, "53\n")

    def test_batches_include_their_sources_by_relative_path(self):
        text = self.batch(self.build, "tally/unity/tally_0.cpp")
        includes = [line for line in text.splitlines() if line.startswith("#include")]
        self.assertEqual(includes, ['#include "../../../tally/One.cpp"', '#include "../../../tally/Two.cpp"',
                                    '#include "../../../tally/Three.cpp"'])
        # Only one batch in the folder: Odd.cpp and Flagged.cpp compile alone.
        self.assertEqual(os.listdir(os.path.join(self.build, "tally", "unity")), ["tally_0.cpp"])
        # main.cpp is bare's only source, so sum compiles it alone too: no batch of one.
        self.assertFalse(os.path.exists(os.path.join(self.build, "tools", "unity")))

    def test_a_checkout_elsewhere_writes_the_same_batches(self):
        other = os.path.join(self.dir.name, "elsewhere", "deeper", "checkout")
        write_fixture(other)
        self.configure(other, os.path.join(other, "build"))
        self.assertEqual(self.batch(os.path.join(other, "build"), "tally/unity/tally_0.cpp"),
                         self.batch(self.build, "tally/unity/tally_0.cpp"))

    def test_configuring_again_rebuilds_nothing(self):
        run("ninja", "-C", self.build)
        batch = os.path.join(self.build, "tally", "unity", "tally_0.cpp")
        before = os.stat(batch).st_mtime_ns
        self.configure(self.source, self.build)
        self.assertEqual(os.stat(batch).st_mtime_ns, before)
        self.assertIn("no work to do", run("ninja", "-C", self.build).stdout)


if __name__ == "__main__":
    unittest.main()
