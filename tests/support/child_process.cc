#include "tests/support/child_process.h"

#include <fcntl.h>
#include <unistd.h>

namespace x10test {

namespace {

std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  for (const char* dir :
       {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin"}) {
    std::string path = std::string(dir) + "/" + program;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return program;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program,
                           const std::vector<std::string>& args,
                           const std::string& out_path,
                           const std::string& err_path,
                           const std::vector<std::string>& env) {
  Descriptor out = open_descriptor(out_path, O_WRONLY | O_CREAT | O_APPEND);
  Descriptor err = open_descriptor(err_path, O_WRONLY | O_CREAT | O_APPEND);
  if (!out.ok() || !err.ok()) return;
  Launch launch{find_program(program), args, current_environment()};
  for (const std::string& entry : env) set_variable(launch.env, entry);
  launch.out = out.get();
  launch.err = err.get();
  process_.start(launch);
}

}  // namespace x10test
