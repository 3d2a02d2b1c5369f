// Test program for the harness: "exit N" ends with N, "crash" dies of an access violation,
// "hang" never ends.
#include <windows.h>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "crash") == 0) {
    volatile int* p = nullptr;
    *p = 1;
  }
  if (argc >= 2 && std::strcmp(argv[1], "hang") == 0) Sleep(INFINITE);
  return 0;
}
