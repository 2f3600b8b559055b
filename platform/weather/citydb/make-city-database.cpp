// The build's step that makes the offline city database from its text table:
//   weather-make-city-database TABLE OUT
#include <cstdio>

#include "platform/base/Files.h"
#include "platform/weather/CityDatabase.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: weather-make-city-database TABLE OUT\n");
    return 2;
  }
  auto table = platform::files::readFile(argv[1]);
  if (!table) {
    std::fprintf(stderr, "weather-make-city-database: cannot read %s\n", argv[1]);
    return 1;
  }
  auto made = platform::weather::buildCityDatabase(std::string(table->begin(), table->end()), argv[2]);
  if (!made) {
    std::fprintf(stderr, "weather-make-city-database: %s\n", made.error().description().c_str());
    return 1;
  }
  return 0;
}
