#include "clock/quendal.h"
#include "pc/program.h"

int main(int argc, char** argv) {
  return pc::run_program(argc, argv, quendal::quendal_run);
}
