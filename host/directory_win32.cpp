#include <windows.h>

#include "host/directory.h"
#include "host/host_win32.h"

namespace host {

namespace {

// The name in the ANSI code page, false where a character has no form
// there (it would come back as another name, or as '?').
bool ansi_name(const wchar_t* wide, std::string* name) {
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1,
                                    nullptr, 0, nullptr, &lossy);
  if (n <= 1 || lossy) return false;
  name->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, &(*name)[0], n,
                      nullptr, &lossy);
  name->resize(static_cast<size_t>(n - 1));
  return !lossy;
}

}  // namespace

bool list_directory(const std::string& directory_prefix,
                    std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAW found;
  HANDLE find =
      FindFirstFileW(win32::ansi_path(directory_prefix + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring wide = found.cFileName;
    if (wide == L"." || wide == L"..") continue;
    std::string name;
    if (ansi_name(found.cFileName, &name)) names->push_back(name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

}  // namespace host
