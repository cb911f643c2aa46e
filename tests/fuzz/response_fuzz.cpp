// The read-back response decoder on whatever lies in "response.json", and
// what the tools then make of the decoded data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "readback/bridge.hpp"
#include "server/read_render.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The id the seeds use, so that decoding goes past the id check.
  auto r = readback::decodeResponse(text, "1-1");
  if (!r) return 0;
  (void)base::writeJSON(r->data);
  (void)base::writeJSONIndentCapped(r->data, 4096);
  (void)server::formatData(r->data);
  auto answer = server::answerData("inspect_cues", base::Result<readback::Response>(*r));
  (void)server::verifyText(1, answer);
  return 0;
}
