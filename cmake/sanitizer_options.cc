// Linked into every target of a sanitizer build: a report ends the program
// by abort, so a test sees a killed process, never an exit code it expects.
// The environment's ASAN_OPTIONS and UBSAN_OPTIONS still override these.
extern "C" {
const char* __asan_default_options() {
  return "halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:"
         "strict_string_checks=1:check_initialization_order=1:disable_coredump=1";
}
const char* __ubsan_default_options() {
  return "halt_on_error=1:abort_on_error=1:print_stacktrace=1:disable_coredump=1";
}
}
