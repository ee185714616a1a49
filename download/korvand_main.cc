/*
 * Runs korvand_run on the command line and returns the resulting exit status.
 */
#include "download/korvand.h"
#include "pc/program.h"

int main(int argc, char** argv) {
  return pc::run_program(argc, argv, korvand::korvand_run);
}
