/*
 * Answers the host, environment and clock queries with POSIX and C library calls; the two time
 * functions each format a single reading taken by localNow. The console functions do nothing here.
 */
#include "platform/system.h"

#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace orvik::platform {

std::string hostName() {
  // The size passed on is one byte short of the buffer, so the zeroed last byte ends the string
  // even when a long name is cut without a terminator.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::vector<std::string> localIdentities() {
  std::vector<std::string> names;
  if (std::string user = getEnv("USER"); !user.empty()) names.push_back(std::move(user));
  return names;
}

namespace {
struct tm localNow() {
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  return t;
}
}  // namespace

std::string localTimeStamp() {
  struct tm t = localNow();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

std::string localTimeRfc3339() {
  struct tm t = localNow();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  std::string out = buf;
  long offset = t.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  // tm_gmtoff counts seconds east of UTC. With the sign taken off first, -12600 gives 3 hours and
  // 210 % 60 = 30 minutes: "-03:30".
  if (offset < 0) offset = -offset;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset / 60) % 60);
  return out + buf;
}

void prepareConsole() {}

void restoreConsole() {}

}  // namespace orvik::platform
