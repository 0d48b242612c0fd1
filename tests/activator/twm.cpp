#include "twm.h"

#include <fstream>

WindowManager twm(const std::filesystem::path& home) {
  const auto configuration = home / "twmrc";
  // Xvfb has no fonts but its built-in one, and twm ends without the fonts it names.
  std::ofstream(configuration) << "RandomPlacement\n"
                                  "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                                  "IconFont \"fixed\"\nIconManagerFont \"fixed\"\n";
  return {"twm", "/usr/bin/twm", {"twm", "-f", configuration.string()}, "twm", {}};
}
