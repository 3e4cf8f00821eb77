// The Windows command-line encoding, read back by a model of the Windows
// argument splitting (CommandLineToArgvW and the newer C runtimes): every
// argument must come back exactly. The input is the program and its
// arguments, cut at NUL bytes (Windows arguments hold none).
#include "fuzz_check.h"
#include "platform/windows_command_line.h"
#include "platform/windows_command_line_model.h"

namespace {

// A program path can be written as the first element of a command line
// only if Windows allows it as a file name: no double quote and no control
// character, and it names a file, so it does not end in a backslash.
bool possibleProgramPath(const std::string& p) {
  if (p.empty() || p.back() == '\\') return false;
  for (unsigned char c : p) {
    if (c < 0x20 || c == '"') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvik;
  using testing::quoteRule;
  std::vector<std::string> args = fuzz::splitAtNul(fuzz::bytes(data, size));
  for (const auto& a : args) {
    const std::string quoted = platform::windowsQuoteArgument(a);
    for (quoteRule rule : {quoteRule::commandLineToArgvW, quoteRule::newerRuntime}) {
      FUZZ_CHECK(testing::splitLikeWindows(quoted, rule) == std::vector<std::string>{a});
    }
  }
  const std::string program = args.front();
  args.erase(args.begin());
  if (!possibleProgramPath(program)) return 0;
  const std::string line = platform::windowsCommandLine(program, args);
  std::vector<std::string> want{program};
  want.insert(want.end(), args.begin(), args.end());
  for (quoteRule rule : {quoteRule::commandLineToArgvW, quoteRule::newerRuntime}) {
    FUZZ_CHECK(testing::splitCommandLineLikeWindows(line, rule) == want);
  }
  return 0;
}
