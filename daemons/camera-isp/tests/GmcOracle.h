// Runs tests/gmc_oracle.py on case lines and reads one row of numbers per answer line.
// Each call has an input file of its own, so tests running side by side never share one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace GMC::testing {

inline std::vector<std::vector<double>> oracle(const std::string& cases) {
  std::string input = ::testing::TempDir() + "gmc-oracle-XXXXXX";
  const int fd = ::mkstemp(input.data());
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  const bool written = ::write(fd, cases.data(), cases.size()) == static_cast<ssize_t>(cases.size());
  ::close(fd);
  EXPECT_TRUE(written);
  const std::string command = std::string("/usr/bin/python3 ") + GMC_ORACLE + " < " + input + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  ::unlink(input.c_str());
  EXPECT_EQ(status, 0) << "the oracle needs python3-numpy, python3-scipy and python3-pil (scripts/bootstrap):\n"
                       << output;
  std::vector<std::vector<double>> rows;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace GMC::testing
