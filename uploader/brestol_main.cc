/*
 * Starts brestol_run through pc::run_program, whose result becomes the exit code.
 */
#include "uploader/brestol.h"
#include "pc/program.h"

int main(int argc, char** argv) {
  return pc::run_program(argc, argv, brestol::brestol_run);
}
