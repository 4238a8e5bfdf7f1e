// hold_file PATH MS READY RELEASE [pending]: opens PATH without sharing,
// as a virus scanner or a viewer may, creates READY, and holds the file
// until MS milliseconds have passed or RELEASE exists. With "pending" it
// makes PATH, opens it with every sharing and marks it for deletion, so
// that until it lets go the file is delete-pending, as one that a virus
// scanner or the indexer still has open when it is deleted. For the tests
// that run the Windows programs under Wine against files another program
// holds.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const bool pending = argc == 6 && std::strcmp(argv[5], "pending") == 0;
  const HANDLE held =
      pending ? CreateFileA(argv[1], GENERIC_READ | DELETE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, 0, nullptr)
              : CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  if (pending) {
    FILE_DISPOSITION_INFO gone = {TRUE};
    if (!SetFileInformationByHandle(held, FileDispositionInfo, &gone,
                                    sizeof gone))
      return 1;
  }
  CloseHandle(CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                          nullptr));
  const ULONGLONG end = GetTickCount64() + std::strtoul(argv[2], nullptr, 10);
  while (GetTickCount64() < end &&
         GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES)
    Sleep(10);
  CloseHandle(held);
  return 0;
}
