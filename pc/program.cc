#include "pc/program.h"

#include "pc/machine_impl.h"
#include "pc/signals.h"

namespace pc {

int run_program(int argc, char** argv,
                int (*body)(const std::vector<std::string>& args)) {
  std::string name = argc > 0 && argv[0] ? argv[0] : "x10";
  std::size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  std::unique_ptr<Machine> machine = Machine::from_environment(name);
  machine->allow_host_clock_setting(true);
  MachineScope scope(*machine);
  install_termination_handlers();
  int code = call_program([&] { return body(args); });
  machine->impl().flush();
  machine->impl().input.restore();
  return code;
}

int call_program(const std::function<int()>& body) {
  int code;
  try {
    code = body();
  } catch (const ProgramExit& e) {
    code = e.code;
  }
  Machine::Impl& m = current_impl();
  end_console_hold(false);
  m.flush();
  m.explain_silence();
  return code;
}

}  // namespace pc
