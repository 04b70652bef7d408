// Stand-ins for the spooler's query programs, for tests that run a fake lp: lpstat says the
// scheduler is running and `queue` is the default; lpoptions describes that one queue (a raw
// queue unless `driver`, on `media` paper) and no other.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace pm::platform {

inline void fake_spooler_tools(const std::string& dir, const std::string& queue = "fake",
                               bool driver = false, const std::string& media = "Letter") {
  const std::string model = driver ? "Generic PDF Printer" : "Local Raw Printer";
  std::ofstream(dir + "/lpstat") << "#!/bin/sh\n"
                                 << "case \"$1\" in\n"
                                 << "  -r) echo 'scheduler is running' ;;\n"
                                 << "  -d) echo 'system default destination: " << queue << "' ;;\n"
                                 << "esac\n";
  std::ofstream(dir + "/lpoptions")
      << "#!/bin/sh\n"
      << "[ \"$2\" = '" << queue << "' ] || exit 0\n"
      << "if [ \"$3\" = -l ]; then echo 'PageSize/Page Size: A5 *" << media
      << " Legal'; exit 0; fi\n"
      << "echo \"copies=1 printer-is-accepting-jobs=true printer-make-and-model='" << model
      << "' printer-state=3\"\n";
  for (const char* tool : {"/lpstat", "/lpoptions"}) ::chmod((dir + tool).c_str(), 0755);
}

}  // namespace pm::platform
