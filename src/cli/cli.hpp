// The command line: parses `quenfel [--config PATH] serve | validate |
// run SITE [-v] | status [-s SITE] [--json]`, builds the runtime, loads the
// configuration and dispatches to the command. Owns the exit status (0 done,
// 1 the command failed, 2 usage error) and the error report.
#pragma once

namespace quenfel::cli {

// The whole program; returns the process exit status.
int main(int argc, char** argv);

}  // namespace quenfel::cli
