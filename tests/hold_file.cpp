// hold_file PATH MS READY RELEASE: opens PATH without sharing, as a
// virus scanner or a viewer may, creates READY, and holds the file until
// MS milliseconds have passed or RELEASE exists. For the tests that run
// the Windows programs under Wine against files another program holds.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const HANDLE held =
      CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr));
  const ULONGLONG end = GetTickCount64() + std::strtoul(argv[2], nullptr, 10);
  while (GetTickCount64() < end &&
         GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES)
    Sleep(10);
  CloseHandle(held);
  return 0;
}
