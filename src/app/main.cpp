// Placeholder entry: the studio daemon's command line arrives with the cli layer.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::puts("sorvani 0.2.0");
    return 0;
  }
  std::puts("sorvani 0.2.0");
  std::puts("Usage: sorvani [OPTIONS] [COMMAND]");
  return 0;
}
