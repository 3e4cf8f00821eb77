// Redaction against the straightforward pass-by-pass reference kept with the
// unit tests: any difference in the bytes, for the whole redaction or for a
// single pass, is a finding; so is work that grows faster than the input.
#include <string>

#include "fuzz_check.h"
#include "sanitize/sanitize.h"
#include "sanitize/sanitize_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik;
  const std::string_view text = fuzz::bytes(data, size);
  const uint64_t before = redactionBytesExamined();
  FUZZ_CHECK(sanitizeOutput(text) == reference::sanitizeOutput(text));
  // Linear work: a bounded number of bytes examined per input byte, whatever
  // the input (a constant for the steps' fixed costs on short inputs).
  FUZZ_CHECK(redactionBytesExamined() - before <= 256 * size + 4096);
  FUZZ_CHECK(redactSecrets(text) == reference::redactSecrets(text));
  FUZZ_CHECK(redactEmails(text) == reference::redactEmails(text));
  FUZZ_CHECK(redactUserHomePaths(text) == reference::redactUserHomePaths(text));
  FUZZ_CHECK(redactProfilePathForms(text) == reference::redactProfilePathForms(text));
  FUZZ_CHECK(redactStructuredUsernames(text) == reference::redactStructuredUsernames(text));
  FUZZ_CHECK(redactServicePathArgs(text) == reference::redactServicePathArgs(text));
  FUZZ_CHECK(redactCredentialLines(text) == reference::redactCredentialLines(text));
  return 0;
}
