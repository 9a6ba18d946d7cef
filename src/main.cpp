/*
 * Hands the process arguments to the command-line front end and returns its exit code.
 */
#include "cli/cli.hpp"

int main(int argc, char** argv) { return quenfel::cli::main(argc, argv); }
