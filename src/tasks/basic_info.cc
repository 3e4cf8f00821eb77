#include "base/identity.h"
#include "platform/system.h"
#include "tasks/fixed_tasks.h"

namespace orvik {

// Apart from the fixed commands: the only text of a task that asks the
// platform, so the commands link without it.
std::string basicInfoText() {
  std::string out;
  out += "app=" + std::string(kDisplayName) + "\n";
  out += "version=" + std::string(kVersion) + "\n";
  out += "hostname=" + platform::hostName() + "\n";
  out += "runtime=" + std::string(buildTarget()) + "\n";
  out += "user_home=" + platform::getEnv("USERPROFILE") + "\n";
  out += "time=" + platform::localTimeRfc3339() + "\n";
  return out;
}

}  // namespace orvik
