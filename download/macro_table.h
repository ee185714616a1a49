// KORVAND's macros: named texts substituted for whole tokens. Kept in the
// order of first insertion (for the debug listing); names are found through
// an index, so lookups do not slow down as the table grows. Names compare
// without regard to the case of A..Z.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvand {

constexpr std::size_t kDefinitionSize = 128;  // at most 124 characters used
constexpr std::size_t kTokenSize = 256;       // macro_substitute's buffer

struct Macro {
  std::string name;  // as first inserted
  char definition[kDefinitionSize] = {};
  Macro* next = nullptr;
};

class MacroTable {
 public:
  MacroTable();
  ~MacroTable();
  // A copy of every entry, in the same order.
  MacroTable(const MacroTable& other);
  MacroTable& operator=(const MacroTable& other);
  // Takes other's entries; other gets ours, freed with it.
  MacroTable& operator=(MacroTable&& other) noexcept;

  Macro* first() const;
  Macro* find(std::string_view name) const;  // null when absent
  std::size_t size() const;
  void clear();

  struct Impl;
  Impl& impl();

 private:
  std::unique_ptr<Impl> impl_;
};

void macro_insert(MacroTable& table, const char* name);
void macro_append(MacroTable& table, const char* name, const char* text);
// token: a buffer of kTokenSize bytes, replaced by the definition if found.
void macro_substitute(char* token, const MacroTable& table);
void macro_list(const MacroTable& table);

// Tests: the next macro_insert that adds an entry finds the heap exhausted
// for the entry itself or for the copy of its name.
enum class AllocationFailure { none, entry, name };
void fail_next_macro_allocation(AllocationFailure which);

}  // namespace korvand
