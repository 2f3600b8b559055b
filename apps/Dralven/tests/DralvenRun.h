#pragma once
// The app run as its own process on a script (DRALVEN_APP_PATH), for the tests that kill it
// or start it again: what it printed and how it ended.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace dralven::testing {

struct DralvenRun {
  int status = -1;
  std::string out;
  bool killed() const { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 137); }
};

// `environment` is put before the app's path as `env` arguments ("NAME=VALUE", "-u NAME");
// the script goes to ROOT/NAME.txt and the pictures to ROOT/NAME-snapshots.
inline DralvenRun runDralvenScript(const std::string& root, const std::string& script, const std::string& environment,
                                   const std::string& name = "script") {
  const std::string path = root + "/" + name + ".txt";
  std::ofstream(path) << script;
  const std::string command = "env " + environment + " '" + DRALVEN_APP_PATH + "' '" + root + "' --script '" + path +
                              "' --snapshots '" + root + "/" + name + "-snapshots' 2>/dev/null";
  DralvenRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
  run.status = ::pclose(pipe);
  return run;
}

}  // namespace dralven::testing
