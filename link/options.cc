#include "link/options.h"

namespace x10 {

bool option_value(const std::vector<std::string>& args, std::size_t& index,
                  std::string& value) {
  if (args[index].size() > 2) {
    value = args[index].substr(2);
    return true;
  }
  ++index;
  if (index >= args.size()) return false;
  value = args[index];
  return true;
}

}  // namespace x10
