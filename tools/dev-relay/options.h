// The development relay's command line.

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace devrelay {

struct options {
  int Port = 0;
  std::string TasksFile;
  std::string ReleaseDir;
  long PollInterval = 2;
  long ExpiresIn = 7200;
  long ExtendBy = 7200;
  std::optional<std::string> ExtendExpiry;  // a fixed expiry text for every extension
  std::string SessionId;
  bool Quiet = false;
  long Repeat = 1;
  long PollBatch = 0;  // 0: every queued task in one poll
  bool CountOnly = false;
  std::vector<std::string> CountTexts;
  int StartStatus = 0, PollStatus = 0, SubmitStatus = 0, ExtendStatus = 0, CloseStatus = 0;
  std::string SubmitBody, CloseBody;  // "", "cut", "reset" or "stall"
  long PollStallAfter = -1;
  std::vector<std::string> PollBody;  // one fault per poll, for the first polls
  std::string BuildBody;              // "", "longer" or "endless": the release files after their own bytes
};

// Reads the flags into o; prints --help and exits, or prints what is wrong
// and returns false. Throws std::exception on a number that does not parse.
bool parseArgs(int argc, char** argv, options& o);

}  // namespace devrelay
