#include "direct/pasket.h"
#include "pc/program.h"

int main(int argc, char** argv) {
  return pc::run_program(argc, argv, pasket::pasket_run);
}
