/*
 * Runs the client by handing the raw arguments to the command-line layer.
 */
#include "command_line.h"

int main(int argc, char** argv) { zun::cli::commandLineMain(argc, argv); }
