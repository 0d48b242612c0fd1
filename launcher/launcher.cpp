#include "launcher.h"

namespace zun {

// Every field starts as its declaration gives it: no bundle, no path, no
// version text, major version -1, not the plug-in.
Launcher::Launcher() = default;

std::unique_ptr<Launcher> Launcher::launcher() { return std::make_unique<Launcher>(); }

}  // namespace zun
