// Machine set-up: wiring of the models, the environment of a real run, and
// the current machine that the pc.h calls act on.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "pc/machine_impl.h"
#include "pc/signals.h"

namespace pc {
namespace {
Machine* g_current = nullptr;
}

Machine::Impl::Impl(std::unique_ptr<Clock> c) : clock(std::move(c)) {
  uarts[0].set_irq_callback(
      [this](bool level) { pic.set_input(kCom1Irq, level); });
  uarts[1].set_irq_callback(
      [this](bool level) { pic.set_input(kCom2Irq, level); });
  speaker.set_tone_callback([this](unsigned) {
    if (ring_bell) ring_terminal_bell();
  });
  // Until a program hooks them the vectors point into the BIOS, at code the
  // stand-in does not know (taken as the default handler).
  for (unsigned v = 0; v < vectors.size(); ++v)
    vectors[v] = 0xF0000000u | (0xE000u + v * 4);
}

int Machine::Impl::com_of_port(uint16_t port) {
  if (port >= kCom1Base && port < kCom1Base + 8) return 1;
  if (port >= kCom2Base && port < kCom2Base + 8) return 2;
  return 0;
}

Machine::Machine(std::unique_ptr<Clock> clock)
    : impl_(std::make_unique<Impl>(std::move(clock))) {}

Machine::~Machine() {
  Impl& m = *impl_;
  m.flush();
  m.input.restore();
  for (int com = 1; com <= 2; ++com) m.close_line(com);
  if (m.sigint_changed) restore_sigint_disposition();
  if (m.termination_caught) release_termination();
  if (g_current == this) g_current = nullptr;
}

std::unique_ptr<Machine> Machine::from_environment(
    const std::string& program_name) {
  std::string complaint;
  auto machine = std::make_unique<Machine>(clock_from_environment(complaint));
  Impl& m = machine->impl();
  m.program_name = program_name;
  if (!complaint.empty()) m.report(complaint);
  for (int com = 1; com <= 2; ++com) {
    std::string variable = "X10COM" + std::to_string(com);
    const char* value = std::getenv(variable.c_str());
    bool given = value && *value;
    machine->set_line(com, make_tty_line(given      ? value
                                         : com == 1 ? "/dev/ttyS0"
                                                    : "/dev/ttyS1"));
    m.line_origin[com - 1] =
        given ? "set by " + variable
              : variable + (value ? " is empty" : " is not set");
  }
  // Only the terminal's character set is wanted from the locale; the
  // programs themselves keep running in the C locale.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  if (std::setlocale(LC_CTYPE, ""))
    m.cp437_utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_CTYPE, previous.c_str());
  m.ring_bell = true;
  // A program that leaves through exit() still gets its output out and its
  // terminal back.
  static bool flush_at_exit = (std::atexit([] {
                                 if (!g_current) return;
                                 g_current->impl().flush();
                                 g_current->impl().input.restore();
                               }),
                               true);
  (void)flush_at_exit;
  return machine;
}

void Machine::set_program_name(std::string name) {
  impl_->program_name = std::move(name);
}
void Machine::allow_host_clock_setting(bool allow) {
  impl_->host_clock_allowed = allow;
}

const std::string& Machine::program_name() const { return impl_->program_name; }

Clock& Machine::clock() { return *impl_->clock; }

void Machine::set_line(int com, std::unique_ptr<HostLine> line) {
  if (com < 1 || com > 2) return;
  impl_->close_line(com);
  impl_->lines[com - 1] = std::move(line);
  impl_->line_failure_reported[com - 1] = false;
}

HostLine* Machine::line(int com) {
  if (com < 1 || com > 2) return nullptr;
  return impl_->lines[com - 1].get();
}

void Machine::set_input(std::string bytes) {
  impl_->input.replace(std::move(bytes));
}

void Machine::capture_output() {
  impl_->flush();
  impl_->capture = true;
}

std::string Machine::take_output() {
  impl_->flush();
  std::string out;
  out.swap(impl_->captured);
  return out;
}

std::string Machine::take_errors() {
  std::string out;
  out.swap(impl_->errors);
  return out;
}

void Machine::set_cp437_utf8(bool utf8) { impl_->cp437_utf8 = utf8; }

void Machine::set_model_byte(uint8_t model) { impl_->model_byte = model; }

UartRegisters Machine::uart_registers(int com) const {
  return impl_->uarts[com == 2 ? 1 : 0].registers();
}

void Machine::uart_line_error(int com, uint8_t lsr_bits) {
  impl_->uarts[com == 2 ? 1 : 0].line_error(lsr_bits);
  impl_->deliver_interrupts();
}

const std::vector<Tone>& Machine::tones() const {
  return impl_->speaker.tones();
}

void Machine::set_dos_version(uint8_t major, uint8_t minor) {
  impl_->dos_version = DosVersion{major, minor};
}

void Machine::press_break() { impl_->break_pressed = true; }

Machine::Impl& Machine::impl() { return *impl_; }

MachineScope::MachineScope(Machine& machine) : previous_(g_current) {
  g_current = &machine;
}

MachineScope::~MachineScope() { g_current = previous_; }

Machine& current_machine() {
  if (!g_current) {
    // A test that forgot its stand-in, or a body run outside run_program:
    // stop here rather than reach a real port and the host clock.
    static const char kMessage[] =
        "pc: a call on the stand-in PC with no machine current (run_program "
        "or a MachineScope sets one up)\n";
    ssize_t ignored = ::write(2, kMessage, sizeof kMessage - 1);
    (void)ignored;
    std::abort();
  }
  return *g_current;
}

Machine::Impl& current_impl() { return current_machine().impl(); }

}  // namespace pc
