/* An 8-bit ("ANSI") Windows program for the Wine round-trip test of registry
   files: reads a value under HKEY_CURRENT_USER with RegQueryValueExA and
   prints "type:hex-bytes", or writes one with RegSetValueExA.
     ansi_value get KEY NAME
     ansi_value set KEY NAME TYPE HEXBYTES */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  HKEY key;
  if (argc == 4 && strcmp(argv[1], "get") == 0) {
    unsigned char data[4096];
    DWORD type = 0, size = sizeof data, i;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, argv[2], 0, KEY_READ, &key) != ERROR_SUCCESS) return 2;
    if (RegQueryValueExA(key, argv[3], NULL, &type, data, &size) != ERROR_SUCCESS) return 3;
    printf("%lu:", (unsigned long)type);
    for (i = 0; i < size; ++i) printf("%02x", data[i]);
    printf("\n");
    return 0;
  }
  if (argc == 6 && strcmp(argv[1], "set") == 0) {
    unsigned char data[4096];
    size_t n = strlen(argv[5]) / 2, i;
    if (n > sizeof data) return 1;
    for (i = 0; i < n; ++i) {
      char byte[3] = {argv[5][2 * i], argv[5][2 * i + 1], 0};
      data[i] = (unsigned char)strtoul(byte, NULL, 16);
    }
    if (RegCreateKeyExA(HKEY_CURRENT_USER, argv[2], 0, NULL, 0, KEY_WRITE, NULL, &key, NULL) !=
        ERROR_SUCCESS)
      return 2;
    if (RegSetValueExA(key, argv[3], 0, (DWORD)atoi(argv[4]), data, (DWORD)n) != ERROR_SUCCESS)
      return 3;
    return 0;
  }
  fprintf(stderr, "usage: ansi_value get KEY NAME | set KEY NAME TYPE HEXBYTES\n");
  return 1;
}
