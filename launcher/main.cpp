/*
 * Passes argc and argv unchanged to launcher_main and returns its result.
 */
#include "launcher.h"

int main(int argc, char** argv) { return launcher_main(argc, argv); }
