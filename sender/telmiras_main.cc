/*
 * Hands the command line and telmiras_run to pc::run_program, whose result is the exit code.
 */
#include "pc/program.h"
#include "sender/telmiras.h"

int main(int argc, char** argv) {
  return pc::run_program(argc, argv, telmiras::telmiras_run);
}
