#include "pc/program.h"
#include "week/cp290week.h"

int main(int argc, char** argv) {
  return pc::run_program(argc, argv, week::cp290week_run);
}
