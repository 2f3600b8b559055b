/*
 * Either installs the program as a phone application or runs it under the scripted UI runner,
 * depending on the first argument. Installing writes a shell script below the device root that
 * calls this same executable, hands the script to the application installer, and then copies the
 * metric configuration into the bundle path the installer returns. Running registers the extra
 * script verb before the runner starts, and gives the runner a callback that sets the main bundle
 * before entering UIApplicationMain. Dispatch work is ended once the runner has returned, before
 * its status goes back to the caller.
 */
#include "apps/Morquist/run/MorquistRunner.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/Morquist/app/MorquistApplication.h"
#include "apps/Morquist/browser/PageCatalogue.h"
#include "platform/apps/RHVApplications.h"
#include "platform/base/Files.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/testing/Runner.h"

namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens it. For example, it's becomes 'it'\''s', and an
// empty word becomes '' and still counts as an argument.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int install(const std::vector<std::string>& args) {
  std::string log;
  std::vector<std::string> runner;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A final --log with no value after it fails this test and ends in the usage message with
    // status 2.
    if (args[i] == "--log" && i + 1 < args.size()) log = args[++i];
    else if (args[i] == "--") runner.assign(args.begin() + static_cast<long>(i) + 1, args.end()), i = args.size();
    else {
      std::fprintf(stderr, "usage: Morquist --install [--log DIR] [-- RUNNER-OPTIONS...]\n");
      return 2;
    }
  }
  std::error_code error;
  // The link names the running binary, so the launcher works however the program was called at
  // install time.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  const fs::path home = platform::files::devicePath("/var/mobile/Library/Morquist");
  fs::create_directories(home, error);
  const fs::path launcher = home / "Morquist";
  {
    // The stream lives in its own block so that the script is flushed and closed before it is
    // handed to the installer.
    std::ofstream out(launcher);
    out << "#!/bin/sh\n# Morquist as the phone launches it.\n";
    std::string command = quoted(self.string()) + " " + quoted(platform::files::devicePath("/").string());
    for (const auto& a : runner) command += " " + quoted(a);
    if (!log.empty()) {
      fs::create_directories(log, error);
      const std::string dir = fs::absolute(log).string();
      out << command << " >" << quoted(dir + "/morquist.out") << " 2>" << quoted(dir + "/morquist.err") << "\n";
      // Recording the status needs the shell to outlive the command, so this branch runs it as a
      // child, while the other replaces the shell with exec.
      out << "echo $? >" << quoted(dir + "/morquist.status") << "\n";
    } else {
      out << "exec " << command << "\n";
    }
  }
  fs::permissions(launcher, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, error);
  auto installed = platform::apps::RHVApplications::install(morquist::kMorquistBundleIdentifier, launcher);
  if (!installed.ok()) {
    std::fprintf(stderr, "Morquist: %s\n", installed.error().description().c_str());
    return 1;
  }
  const fs::path resource = self.parent_path() / "vok_test_lte.deviceconfig";
  fs::copy_file(resource, installed->bundlePath / resource.filename(), fs::copy_options::overwrite_existing, error);
  if (error) {
    std::fprintf(stderr, "Morquist: the metric configuration was not installed: %s\n", error.message().c_str());
    return 1;
  }
  std::printf("installed %s\n", morquist::kMorquistBundleIdentifier);
  return 0;
}

// Asks the table's data source for each section and row instead of reading what is drawn, so rows
// scrolled out of view are listed too. The step fails if the top controller is not a table.
ui::testing::StepResult page(ui::testing::AppDriver& driver, const std::vector<std::string>&) {
  driver.runUntilIdle();
  auto app = morquist::MorquistApplication::shared();
  auto* top = app && app->rootNavigationController() ? app->rootNavigationController()->topViewController() : nullptr;
  auto* table = dynamic_cast<ui::UITableViewController*>(top);
  if (!table) return {false, "page -> no page"};
  std::string text = "page -> " + top->title();
  auto& view = table->tableView();
  const long sections = table->numberOfSectionsInTableView(view);
  for (long s = 0; s < sections; ++s) {
    if (auto header = table->tableViewTitleForHeaderInSection(view, s)) text += "\nsection: " + *header;
    const long rows = table->tableViewNumberOfRowsInSection(view, s);
    for (long r = 0; r < rows; ++r) {
      auto cell = table->tableViewCellForRowAtIndexPath(view, {s, r});
      auto* main = cell->textLabel();
      auto* detail = cell->detailTextLabel();
      text += "\nrow: " + (main ? main->text() : std::string());
      if (detail && !detail->text().empty()) text += " = " + detail->text();
    }
  }
  return {true, text};
}

}  // namespace

namespace morquist {

int runMorquist(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--install") == 0) return install(std::vector<std::string>(argv + 2, argv + argc));
  ui::testing::addScriptVerb("page", page);
  const int status = ui::testing::runApplication(argc, argv, [] {
    // The bundle the phone installed; the application object makes the baseband manager's
    // client on the bus and the store over it.
    platform::bundle::Bundle::setMainBundle(
        platform::bundle::Bundle::bundleWithPath(std::string("/Applications/") + morquist::kMorquistBundleIdentifier + ".app"));
    static char name[] = "Morquist";
    char* launchArguments[] = {name, nullptr};
    ui::UIApplicationMain(1, launchArguments, morquist::kMorquistApplicationClass, morquist::kMorquistApplicationClass);
  });
  platform::dispatch::endWorkBeforeExit();
  return status;
}

}  // namespace morquist
