// The XML tree and what the export tools make of it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xmltree/xmltree.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto root = xmltree::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!root) return 0;
  (void)root->Inventory();
  (void)root->FindAll("cue");
  (void)base::writeJSONIndentCapped(root->Map(), 100000);
  if (auto first = root->Children(); !first.empty())
    (void)root->Path(std::string(root->Name()) + "." + std::string(first[0].Name()));
  return 0;
}
