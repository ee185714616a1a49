#include "download/macro_table.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "download/line_error.h"
#include "link/words.h"
#include "pc/pc.h"

namespace korvand {

namespace {

// Names compare without regard to the case of A..Z only; other bytes as they are.
std::string fold_name(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = x10::fold_letter(c);
  return key;
}

AllocationFailure injected_failure = AllocationFailure::none;

constexpr std::size_t kMaxDefinition = 124;

}  // namespace

struct MacroTable::Impl {
  Macro* first = nullptr;
  Macro* last = nullptr;
  std::size_t size = 0;
  std::unordered_map<std::string, Macro*> index;  // folded name -> entry
};

MacroTable::MacroTable() : impl_(std::make_unique<Impl>()) {}
MacroTable::~MacroTable() { clear(); }

MacroTable::MacroTable(const MacroTable& other) : MacroTable() {
  *this = other;
}

MacroTable& MacroTable::operator=(const MacroTable& other) {
  if (this == &other) return *this;
  clear();
  for (const Macro* from = other.first(); from; from = from->next) {
    Macro* entry = new Macro{from->name, {}, nullptr};
    std::memcpy(entry->definition, from->definition, sizeof entry->definition);
    impl_->index.emplace(fold_name(entry->name), entry);
    if (impl_->last) {
      impl_->last->next = entry;
    } else {
      impl_->first = entry;
    }
    impl_->last = entry;
    ++impl_->size;
  }
  return *this;
}

MacroTable& MacroTable::operator=(MacroTable&& other) noexcept {
  impl_.swap(other.impl_);
  return *this;
}

Macro* MacroTable::first() const { return impl_->first; }

Macro* MacroTable::find(std::string_view name) const {
  if (impl_->size == 0) return nullptr;
  auto it = impl_->index.find(fold_name(name));
  return it == impl_->index.end() ? nullptr : it->second;
}

std::size_t MacroTable::size() const { return impl_->size; }

void MacroTable::clear() {
  Macro* entry = impl_->first;
  while (entry) {
    Macro* next = entry->next;
    delete entry;
    entry = next;
  }
  impl_->first = impl_->last = nullptr;
  impl_->size = 0;
  impl_->index.clear();
}

MacroTable::Impl& MacroTable::impl() { return *impl_; }

void fail_next_macro_allocation(AllocationFailure which) {
  injected_failure = which;
}

void macro_insert(MacroTable& table, const char* name) {
  if (Macro* existing = table.find(name)) {
    existing->definition[0] = '\0';
    return;
  }
  AllocationFailure failure = injected_failure;
  injected_failure = AllocationFailure::none;

  Macro* entry =
      failure == AllocationFailure::entry ? nullptr : new (std::nothrow) Macro;
  if (!entry) {
    report_line_error(name, "Out of macro storage; not inserted.", "structure");
    return;
  }
  try {
    if (failure == AllocationFailure::name) throw std::bad_alloc();
    entry->name = name;
  } catch (const std::bad_alloc&) {
    delete entry;
    report_line_error(name, "Out of macro storage; not inserted.", "symbol");
    return;
  }
  MacroTable::Impl& impl = table.impl();
  try {
    impl.index.emplace(fold_name(name), entry);
  } catch (const std::bad_alloc&) {
    delete entry;
    report_line_error(name, "Out of macro storage; not inserted.", "structure");
    return;
  }
  if (impl.last) {
    impl.last->next = entry;
  } else {
    impl.first = entry;
  }
  impl.last = entry;
  ++impl.size;
}

void macro_append(MacroTable& table, const char* name, const char* text) {
  Macro* entry = table.find(name);
  if (!entry) {
    report_line_error(name,
                      "Could not find this macro definition, probably out of "
                      "storage.",
                      text);
    return;
  }
  std::size_t length = std::strlen(entry->definition);
  // The separating blank is added only while the definition stays within
  // 124 characters, so repeated refused appends cannot grow it further.
  if (length > 0 && length < kMaxDefinition) {
    entry->definition[length++] = ' ';
    entry->definition[length] = '\0';
  }
  std::size_t text_length = std::strlen(text);
  if (length + text_length >= kMaxDefinition + 1) {
    char decimal[24];
    std::snprintf(decimal, sizeof decimal, "%zu", text_length);
    report_line_error(decimal,
                      "Macro processing: Macro exceeds maximum length.", name);
    return;
  }
  std::memcpy(entry->definition + length, text, text_length + 1);
}

void macro_substitute(char* token, const MacroTable& table) {
  if (const Macro* entry = table.find(token)) {
    std::memcpy(token, entry->definition, std::strlen(entry->definition) + 1);
  }
}

void macro_list(const MacroTable& table) {
  if (!table.first()) {
    pc::write("\nNo macros defined.\n");
    return;
  }
  pc::printf("\nMacro Name%21cDefinition\n", ' ');
  pc::write(std::string(63, '-') + "\n");
  for (const Macro* entry = table.first(); entry; entry = entry->next) {
    pc::printf("%-30s %s\n", entry->name.c_str(), entry->definition);
  }
}

}  // namespace korvand
