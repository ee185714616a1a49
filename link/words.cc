/*
 * Looks command and mode words up in small tables, ignoring the case of A..Z. Each lookup passes
 * its own value for an unknown word.
 */
#include "link/words.h"

#include "link/cp290.h"

namespace x10 {
namespace {

struct Word {
  const char* text;
  int code;
};

constexpr Word kFunctionWords[] = {
    {"on", kOn}, {"off", kOff}, {"fade", kFade}, {"dim", kDim}, {"up", kUp},
};

constexpr Word kModeWords[] = {
    {"normal", kNormal},
    {"security", kSecurity},
    {"today", kToday},
    {"tomorrow", kTomorrow},
};

template <int N>
int code_of(const Word (&table)[N], const char* word, int none) {
  for (const Word& w : table) {
    if (words_equal(word, w.text)) return w.code;
  }
  return none;
}

}  // namespace

bool words_equal(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (fold_letter(*a) != fold_letter(*b)) return false;
  }
  // At least one word has ended here; they match only if both have, so "on" differs from "one".
  return *a == *b;
}

int function_word(const char* word) { return code_of(kFunctionWords, word, 0); }

int mode_word(const char* word) { return code_of(kModeWords, word, -1); }

}  // namespace x10
