// The command line of corvane-serve: the options of the hosts' settings table
// (hosts/common/host_settings.h), where a new option is added as a row.
#pragma once

#include <string>

#include "host_settings.h"

namespace corvane::serve {

using ServeOptions = host::HostSettings;

struct ParsedOptions {
  ServeOptions options;
  bool help = false;
  std::string error;  // what was wrong with the command line, when something was
};

ParsedOptions ParseServeOptions(int argc, const char* const* argv);
std::string ServeUsage();

}  // namespace corvane::serve
