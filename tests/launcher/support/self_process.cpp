/*
 * Lets a test run one of its own gtest cases in a fresh child process and read back what that
 * child reports. runChildTest marks the child with ZUN_TEST_CHILD=1, which isChildTest checks
 * there. The child prints lines through childReport with a fixed marker, and childReports keeps
 * exactly those lines of the captured standard output, with the marker removed.
 */
#include "support/self_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zun::test {

std::string selfExecutable() {
  std::string buffer(4096, '\0');
  // readlink adds no terminating zero and returns -1 on failure, so the buffer is cut to the
  // returned length, or to empty when the call fails.
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  buffer.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return buffer;
}

ProcessResult runChildTest(const std::string& test, ProcessOptions options,
                           const std::string& program) {
  options.environment["ZUN_TEST_CHILD"] = "1";
  // The child's own gtest summary is not wanted in the captured output.
  options.environment["GTEST_BRIEF"] = "1";
  // --gtest_also_run_disabled_tests is what lets a DISABLED_ helper run at all when the filter
  // names it.
  return runProcess(program, {program, "--gtest_filter=" + test, "--gtest_also_run_disabled_tests",
                              "--gtest_brief=1"}, options);
}

bool isChildTest() {
  const char* value = std::getenv("ZUN_TEST_CHILD");
  return value && std::string(value) == "1";
}

namespace {
constexpr const char* kReportMarker = "@@child@@ ";
}

void childReport(const std::string& line) {
  std::printf("%s%s\n", kReportMarker, line.c_str());
  std::fflush(stdout);
}

std::vector<std::string> childReports(const ProcessResult& result) {
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  std::string line;
  std::string marker = kReportMarker;
  while (std::getline(in, line))
    if (line.starts_with(marker)) lines.push_back(line.substr(marker.size()));
  return lines;
}

}  // namespace zun::test
