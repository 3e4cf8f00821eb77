#include <iostream>
#include <string>
#include <vector>

#include "relay/app/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return orvik::relay::runRelayCommand(args, std::cin, std::cout, std::cerr);
}
