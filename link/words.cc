#include "link/words.h"

namespace x10 {

bool words_equal(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (fold_letter(*a) != fold_letter(*b)) return false;
  }
  return *a == *b;
}

}  // namespace x10
