// Language resource texts from a file beside the library.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/fuzz_target.h"
#include "settingspages/page_texts.h"

// Input that Parse accepts is run through every control of the three dialogs. Each format is
// applied to the lowest 32-bit value, whose decimal form, -2147483648, is the longest at 11
// characters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zkm37::settingspages;
  std::string error;
  const auto texts =
      PageTexts::Parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!texts) return 0;
  for (const Dialog* d : {&SourceDialog(), &AdvancedDialog(), &TestDialog()}) {
    for (size_t i = 0; i < d->controls.size(); ++i) {
      (void)texts->Text(*d, i);
      const std::string format = texts->LabelFormat(*d, d->controls[i]);
      (void)LabelWithValue(format.c_str(), d->controls[i].text, -2147483647 - 1);
    }
    (void)texts->Title(*d);
  }
  return 0;
}
