# The sources PROJECT_UNITY_BUILD compiles by themselves (see cmake/ProjectTargets.cmake),
# by their path from the top of the tree: each declares at namespace scope a file-local name
# (a logger(), a kTable, a type alias or a using-declaration) that another source of its
# target declares otherwise, which one batch would hold twice. Of each such group the first
# source of its target stays batched. A batch that fails to compile with a redefinition
# names the next one to list here.
set(PROJECT_UNITY_SEPARATE
)
# Sources that include X11's headers, whose macros (None, Status, Bool) would reach the
# sources after them in a batch.
list(APPEND PROJECT_UNITY_SEPARATE
  platform/ui/tests/WindowTest.cpp
  tests/integration/VazudaWindowIntegrationTest.cpp
)
