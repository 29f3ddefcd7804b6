// Fixture for the command line's tests against the in-process simulator: a scratch folder
// for the files a command writes, and a runner that points the command at the simulator.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/sim_fixture.h"

namespace bktest {

class CliSimTest : public SimTest {
 protected:
  explicit CliSimTest(std::string name) : name_(std::move(name)) {}
  void SetUp() override {
    SimTest::SetUp();
    dir = std::filesystem::temp_directory_path() /
          ("bertkit-" + name_ + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    SimTest::TearDown();
  }
  Result run(std::vector<std::string> args) const {
    args.push_back("--host");
    args.push_back(address_);
    return Process(args).finish();
  }
  std::filesystem::path dir;

 private:
  std::string name_;
};

}  // namespace bktest
