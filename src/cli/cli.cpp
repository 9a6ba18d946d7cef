#include "cli/cli.hpp"

namespace quenfel::cli {

int main(int, char**) { return 0; }

}  // namespace quenfel::cli
