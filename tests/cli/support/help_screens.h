// The help screen as the client lays it out for 80 and for 40 columns, without
// the newline that ends it when printed.
#pragma once

namespace zun::cli::test_support {

inline constexpr const char* kHelpAt80 =
    "USAGE: zun-client-cli <command> [--login-id <login-id>] [--authenticate]\n"
    "\n"
    "ARGUMENTS:\n"
    "  <command>               The command to issue\n"
    "\n"
    "OPTIONS:\n"
    "  --login-id <login-id>   The ZUN ID\n"
    "  --authenticate          Should authentication be performed\n"
    "  -h, --help              Show help information.\n";

inline constexpr const char* kHelpAt40 =
    "USAGE: zun-client-cli <command> [--login-id <login-id>] [--authenticate]\n"
    "\n"
    "ARGUMENTS:\n"
    "  <command>               The command to\n"
    "                          issue\n"
    "\n"
    "OPTIONS:\n"
    "  --login-id <login-id>   The ZUN ID\n"
    "  --authenticate          Should\n"
    "                          authentication\n"
    "                          be performed\n"
    "  -h, --help              Show help\n"
    "                          information.\n";

}  // namespace zun::cli::test_support
