# The sources PROJECT_UNITY_BUILD compiles by themselves (see cmake/ProjectTargets.cmake),
# by their path from the top of the tree. A batch holds its sources' file-local names (a
# logger(), a kTable, a type alias, a using-declaration, an anonymous namespace's helpers)
# side by side, so a name that two sources of a target declare otherwise carries its
# source's own name, and a test keeps its helpers in a namespace named after its file:
# none needs to compile alone for that. A batch that fails to compile with a redefinition
# names the one to rename.
set(PROJECT_UNITY_SEPARATE
)
# Sources that include X11's headers, whose macros (None, Status, Bool) would reach the
# sources after them in a batch.
list(APPEND PROJECT_UNITY_SEPARATE
  platform/ui/tests/WindowTest.cpp
  tests/integration/VazudaWindowIntegrationTest.cpp
)
