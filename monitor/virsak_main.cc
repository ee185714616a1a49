#include "monitor/virsak.h"
#include "pc/program.h"

int main(int argc, char** argv) {
  return pc::run_program(argc, argv, virsak::virsak_run);
}
