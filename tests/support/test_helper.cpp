// A second process for the tests: runs one command on the hive named by
// TOLVANE_HIVE through the library's exports and prints the outcome.
//   tolvane_test_helper version
#include <tolvane/tolvane.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::strcmp(argv[1], "convert") == 0 && argc == 3) {
    uint32_t id = 0;
    int32_t rc = TvConvertStringToCreatorID(argv[2], &id);
    std::printf("%d %08x\n", rc, id);
    return 0;
  }
  return 2;
}
