#include "tools/raw_options.h"

namespace zkm37::tools {

bool TakeRawOption(const Option& option, const OptionValue& value, RawChoice* choice) {
  if (option.name == kRawModeOption.name) {
    choice->mode = static_cast<long>(value.integer);
  } else if (option.name == kRawSelectorOption.name) {
    choice->selector = static_cast<long>(value.integer);
  } else {
    return false;
  }
  return true;
}

}  // namespace zkm37::tools
