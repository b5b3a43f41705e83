#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::puts("ruvo 0.1.0");
    return 0;
  }
  std::puts("ruvo 0.1.0");
  std::puts("Usage: ruvo <COMMAND>");
  return 0;
}
