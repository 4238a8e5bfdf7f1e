// What only the Windows host layer does: file attributes, targets that
// another program holds open, replacements that stop half-way, paths
// longer than MAX_PATH, and Shift-JIS names whose second byte is '\'.
#include "host/host_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "formats/editor_map.h"
#include "host/content_hash.h"
#include "host/host.h"
#include "host/output_file.h"
#include "host/run_record.h"
#include "tests/files.h"
#include "tests/outputs.h"

namespace {

std::wstring wide(const std::string& path) {
  std::wstring out;
  for (char c : path)
    out.push_back(c == '/' ? L'\\' : static_cast<unsigned char>(c));
  return out;
}

TEST(HostWin32, HiddenOrSystemEditorMapIsKept) {
  for (DWORD attributes : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                           FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}) {
    SCOPED_TRACE(attributes);
    TempDir dir;
    write_file(dir / "FIELD.rme", kOld);
    ASSERT_TRUE(
        SetFileAttributesW(wide(dir / "FIELD.rme").c_str(), attributes));
    EXPECT_TRUE(host::is_plain_file(dir / "FIELD.rme"));
    OutputFile map;
    EXPECT_EQ(write_starter_map(dir / "FIELD.rme", "FIELD.BM_", 1, &map),
              StarterMap::kExists);
    SetFileAttributesW(wide(dir / "FIELD.rme").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(read_file(dir / "FIELD.rme"), kOld);
  }
}

TEST(HostWin32, ReadOnlyTargetCannotBeOpened) {
  TempDir dir;
  write_file(dir / "paldata.d", kOld);
  ASSERT_TRUE(SetFileAttributesW(wide(dir / "paldata.d").c_str(),
                                 FILE_ATTRIBUTE_READONLY));
  OutputFile file;
  EXPECT_FALSE(file.create(dir / "paldata.d"));
  SetFileAttributesW(wide(dir / "paldata.d").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"paldata.d", kOld}}));
}

TEST(HostWin32, ReplacementKeepsTheAttributes) {
  TempDir dir;
  write_file(dir / "chrdata.d", kOld);
  ASSERT_TRUE(SetFileAttributesW(wide(dir / "chrdata.d").c_str(),
                                 FILE_ATTRIBUTE_HIDDEN));
  OutputFile file;
  ASSERT_TRUE(write_whole(file, dir / "chrdata.d", kNew));
  ASSERT_TRUE(file.commit());
  EXPECT_TRUE(GetFileAttributesW(wide(dir / "chrdata.d").c_str()) &
              FILE_ATTRIBUTE_HIDDEN);
  SetFileAttributesW(wide(dir / "chrdata.d").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"chrdata.d", kNew}}));
}

// A target another program holds open, without sharing, for a moment: the
// replacement waits for it; for longer, it fails and changes nothing.
TEST(HostWin32, TargetHeldOpenByAnotherProgram) {
  TempDir dir;
  write_file(dir / "chrdata.d", kOld);
  const std::wstring target = wide(dir / "chrdata.d");
  {
    const HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      CloseHandle(held);
    });
    OutputFile file;
    ASSERT_TRUE(write_whole(file, dir / "chrdata.d", kNew));
    EXPECT_TRUE(file.commit());
    release.join();
    EXPECT_EQ(snapshot(dir.path()), (Tree{{"chrdata.d", kNew}}));
  }
  {
    const HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto start = std::chrono::steady_clock::now();
    {
      OutputFile file;
      ASSERT_TRUE(write_whole(file, dir / "chrdata.d", kOld));
      EXPECT_FALSE(file.commit());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(3));
    CloseHandle(held);
    EXPECT_EQ(snapshot(dir.path()), (Tree{{"chrdata.d", kNew}}));
  }
}

TEST(HostWin32, PathsLongerThanMaxPath) {
  TempDir dir;
  // The directories are made here with the \\?\ form, which has no limit.
  std::string relative;
  std::wstring full = L"\\\\?\\" + wide(dir.path());
  while (relative.size() < 400) {
    relative += "\\" + std::string(100, 'd');
    full += L"\\" + std::wstring(100, L'd');
    ASSERT_TRUE(CreateDirectoryW(full.c_str(), nullptr));
  }
  const std::string path = dir.path() + relative + "\\out.d";
  ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
  OutputFile file;
  ASSERT_TRUE(write_whole(file, path, kNew));
  ASSERT_TRUE(file.commit());
  host::InputFile input;
  ASSERT_TRUE(input.open(path));
  Bytes back(input.size());
  EXPECT_EQ(input.read_at(0, back.data(), back.size()), kNew.size());
  EXPECT_EQ(back, kNew);
  EXPECT_TRUE(host::is_plain_file(path));
  EXPECT_TRUE(host::make_directory(dir.path() + relative + "\\more"));
  // A \\?\ path the user gives is taken as it is.
  std::string given = "\\\\?\\" + dir.path() + relative + "\\given.d";
  for (char& c : given)
    if (c == '/') c = '\\';
  OutputFile again;
  ASSERT_TRUE(write_whole(again, given, kNew));
  ASSERT_TRUE(again.commit());
  EXPECT_TRUE(host::is_plain_file(path.substr(0, path.size() - 5) + "given.d"));
}

// 表 is 95 5C in code page 932: the file goes into the directory 表, not
// beside it.
TEST(HostWin32, ShiftJisNames) {
  if (GetACP() != 932) GTEST_SKIP() << "the ANSI code page is not 932";
  TempDir dir;
  const std::string table = "\x95\x5C";
  ASSERT_TRUE(host::make_directory(dir.path() + "\\" + table));
  OutputFile file;
  ASSERT_TRUE(write_whole(file, dir.path() + "\\" + table + "\\out.d", kNew));
  ASSERT_TRUE(file.commit());
  const std::wstring expected = wide(dir.path()) + L"\\\u8868\\out.d";
  EXPECT_NE(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A target that became read-only after its output was written is one
// this user may not replace: the commit fails at once, without the pauses
// for a busy file, and the group is undone.
TEST(HostWin32, TargetMadeReadOnlyBeforeTheCommit) {
  const char* const names[] = {"paldata.d", "chrdata.d", "FIELD.d"};
  TempDir dir;
  for (const char* name : names) write_file(dir / name, kOld);
  const std::wstring last = wide(dir / names[2]);
  {
    OutputFile files[3];
    for (size_t i = 0; i < 3; ++i)
      ASSERT_TRUE(write_whole(files[i], dir / names[i], kNew));
    ASSERT_TRUE(SetFileAttributesW(last.c_str(), FILE_ATTRIBUTE_READONLY));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(commit_all({&files[0], &files[1], &files[2]}), 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(GetFileAttributesW(last.c_str()) & FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(last.c_str(), FILE_ATTRIBUTE_NORMAL);
  Tree expected;
  for (const char* name : names) expected[name] = kOld;
  EXPECT_EQ(snapshot(dir.path()), expected);
}

// ERROR_ACCESS_DENIED, as the file looks a moment later: what no wait
// changes fails at once, what may pass is waited for.
TEST(HostWin32, AccessDeniedIsBusyOrForGood) {
  using host::win32::DeniedFile;
  const struct Case {
    const char* what;
    DeniedFile file;
    bool may_pass;
  } cases[] = {
      {"delete-pending, which opens for nothing",
       {INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED, 0},
       true},
      {"gone since", {INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, 0}, true},
      {"mapped into a program, or held a moment",
       {FILE_ATTRIBUTE_ARCHIVE, 0, 0},
       true},
      {"held without sharing",
       {FILE_ATTRIBUTE_ARCHIVE, 0, ERROR_SHARING_VIOLATION},
       true},
      {"read-only",
       {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, 0, 0},
       false},
      {"a directory now", {FILE_ATTRIBUTE_DIRECTORY, 0, 0}, false},
      {"refused by its security",
       {FILE_ATTRIBUTE_ARCHIVE, 0, ERROR_ACCESS_DENIED},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host::win32::denial_may_pass(c.file), c.may_pass);
  }
}

// WideCharToMultiByte fails for UTF-8 and GB18030 unless its flags are 0
// or WC_ERR_INVALID_CHARS and its used-default argument is null; every
// other code page needs WC_NO_BEST_FIT_CHARS and that argument to tell of
// a character it lacks. (Wine takes any flags, so the choice is checked
// here, and then what the conversions give.)
TEST(HostWin32, ConversionIntoTheCodePage) {
  const struct Choice {
    unsigned code_page;
    unsigned long flags;
    bool reports_lost;
  } choices[] = {
      {932, WC_NO_BEST_FIT_CHARS, true},
      {1252, WC_NO_BEST_FIT_CHARS, true},
      {65001, WC_ERR_INVALID_CHARS, false},
      {54936, WC_ERR_INVALID_CHARS, false},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.code_page);
    const host::win32::Narrowing how = host::win32::narrowing_for(c.code_page);
    EXPECT_EQ(how.flags, c.flags);
    EXPECT_EQ(how.reports_lost, c.reports_lost);
  }
  const struct Conversion {
    unsigned code_page;
    std::wstring text;
    bool fits;
    std::string bytes;
  } conversions[] = {
      {932, L"\u8868.BMP", true, "\x95\x5C.BMP"},
      // The best fit would be "cafe", the name of another file.
      {932, L"caf\u00E9", false, ""},
      {1252, L"caf\u00E9", true, "caf\xE9"},
      {1252, L"\u8868", false, ""},
      {65001, L"caf\u00E9\u8868\U0001F600", true,
       "caf\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80"},
      {65001, L"a\xD800", false, ""},  // a lone surrogate is no text
  };
  for (const Conversion& c : conversions) {
    SCOPED_TRACE(c.code_page);
    std::string bytes;
    EXPECT_EQ(host::win32::narrow(c.code_page, c.text, &bytes), c.fits);
    if (c.fits) {
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

// What a console shows from a pipe's read, which may end inside a
// character: the bytes up to the last whole character, by the lengths
// each code page gives its characters. A byte that starts nothing stands
// alone, and so does a character broken off, once the byte that breaks it
// has come.
TEST(HostWin32, CharactersCutAtTheEndOfARead) {
  const auto whole_characters = [](unsigned code_page, std::string_view read) {
    size_t whole = 0;
    while (whole < read.size()) {
      const size_t n =
          host::win32::character_length(code_page, read.substr(whole));
      if (n == 0) break;
      whole += n;
    }
    return whole;
  };
  const struct Case {
    unsigned code_page;
    std::string text;
    std::vector<size_t> lengths;  // of its characters, in order
    bool well_formed;             // every cut ends a character or waits
  } cases[] = {
      // A, 表 (95 5C), half-width ｱ, ソ (83 5C)
      {932, "A\x95\x5C\xB1\x83\x5C", {1, 2, 1, 2}, true},
      {1252, "A\x95\x5C\xE9", {1, 1, 1, 1}, true},
      // A, é, 表, U+1F600
      {65001, "A\xC3\xA9\xE8\xA1\xA8\xF0\x9F\x98\x80", {1, 2, 3, 4}, true},
      // a byte that starts nothing, one that UTF-8 never holds, and 表
      // broken off by '!'
      {65001, "\x80\xFF\xE8\xA1!", {1, 1, 2, 1}, false},
      // A, 表 (B1 ED), U+0080 (81 30 81 30), a pair whose second byte is
      // 5C
      {54936, "A\xB1\xED\x81\x30\x81\x30\x95\x5C", {1, 2, 4, 2}, true},
      {54936, "\x80\x81\x7F\xFF", {1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    std::vector<size_t> ends = {0};
    for (size_t length : c.lengths) ends.push_back(ends.back() + length);
    ASSERT_EQ(ends.back(), c.text.size());
    std::vector<size_t> lengths;
    for (size_t at = 0, n; at < c.text.size(); at += n) {
      n = host::win32::character_length(c.code_page,
                                        std::string_view(c.text).substr(at));
      ASSERT_GT(n, 0u);
      lengths.push_back(n);
    }
    EXPECT_EQ(lengths, c.lengths);
    if (!c.well_formed) continue;
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      EXPECT_EQ(whole_characters(c.code_page,
                                 std::string_view(c.text).substr(0, cut)),
                *std::prev(std::upper_bound(ends.begin(), ends.end(), cut)));
    }
  }
}

// ReplaceFileW stopped half-way, in the states its documentation gives
// for each error (a backup name is always passed), at the target whose
// name ends with name, the first `failures` times it is called for it.
struct HalfWay {
  DWORD error = 0;
  std::wstring name;
  int failures = 0;
} half_way;

uint32_t replace_half_way(const wchar_t* target, const wchar_t* replacement,
                          const wchar_t* backup) {
  const std::wstring path = target;
  if (half_way.failures == 0 || path.size() < half_way.name.size() ||
      path.compare(path.size() - half_way.name.size(), std::wstring::npos,
                   half_way.name) != 0)
    return host::win32::replace_file(target, replacement, backup);
  --half_way.failures;
  switch (half_way.error) {
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      // Both files keep their names.
      break;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      // With a backup name, both files keep their names.
      break;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      // The old file is under the backup name, the target's name is empty,
      // and the replacement, still under its own name, has taken over the
      // old file's attributes.
      if (!MoveFileW(target, backup)) return GetLastError();
      SetFileAttributesW(replacement, GetFileAttributesW(backup));
      break;
  }
  return half_way.error;
}

// At every file of a group: a failure that goes away on a later try puts
// the whole group in place; one that stays leaves every target with its
// old bytes and attributes under its own name, and no temporary file.
TEST(HostWin32, ReplacementStoppedHalfWay) {
  const char* const names[] = {"paldata.d", "chrdata.d", "FIELD.d"};
  for (DWORD error :
       {ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT,
        ERROR_UNABLE_TO_MOVE_REPLACEMENT_2}) {
    for (size_t at = 0; at < 3; ++at) {
      for (int failures : {1, 1000}) {
        SCOPED_TRACE(std::to_string(error) + " at " + names[at] + ", " +
                     std::to_string(failures) + " times");
        TempDir dir;
        for (const char* name : names) {
          write_file(dir / name, kOld);
          ASSERT_TRUE(SetFileAttributesW(wide(dir / name).c_str(),
                                         FILE_ATTRIBUTE_HIDDEN));
        }
        half_way = {error, wide(names[at]), failures};
        host::win32::set_replace_step(replace_half_way);
        const bool all_new = failures == 1;
        {
          OutputFile files[3];
          for (size_t i = 0; i < 3; ++i)
            ASSERT_TRUE(write_whole(files[i], dir / names[i], kNew));
          EXPECT_EQ(commit_all({&files[0], &files[1], &files[2]}),
                    all_new ? 3 : at);
        }
        host::win32::set_replace_step(nullptr);
        Tree expected;
        for (const char* name : names) {
          const std::wstring path = wide(dir / name);
          EXPECT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN)
              << name;
          SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
          expected[name] = all_new ? kNew : kOld;
        }
        EXPECT_EQ(snapshot(dir.path()), expected);
      }
    }
  }
}

// The temporary file of a failed output, which another program holds
// open: without sharing for a moment, it goes once released; with delete
// shared, as a scanner opens files, its name is free at once for a later
// run, and nothing is left once the holder lets go.
TEST(HostWin32, BusyTemporaryFileIsRemoved) {
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    TempDir dir;
    auto file = std::make_unique<OutputFile>();
    ASSERT_TRUE(write_whole(*file, dir / "chrdata.d", kNew));
    const Tree written = snapshot(dir.path());
    ASSERT_EQ(written.size(), 1u);
    const std::string temp = dir / written.begin()->first;
    const HANDLE held = CreateFileW(wide(temp).c_str(), GENERIC_READ, share,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    if (share == 0) {
      std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CloseHandle(held);
      });
      file.reset();
      release.join();
    } else {
      file.reset();
      const HANDLE again = CreateFileW(wide(temp).c_str(), GENERIC_WRITE, 0,
                                       nullptr, CREATE_NEW, 0, nullptr);
      EXPECT_NE(again, INVALID_HANDLE_VALUE);
      CloseHandle(again);
      DeleteFileW(wide(temp).c_str());
      CloseHandle(held);
    }
    EXPECT_EQ(snapshot(dir.path()), Tree{});
  }
}

// The console's control handler runs on a thread of its own while the
// program writes or commits. Here it is called from another thread at
// moments spread over the writing and the commit of a group, many times;
// where it would end the process, the group is all old or all new, and
// once the run's handles are closed nothing else is left.
struct Interrupted {
  std::string directory;
  std::atomic<bool> ended{false};
  unsigned code = 0;
  std::vector<Bytes> targets;      // as they were when the process would end
  std::vector<std::string> names;  // what the directory held then
} interrupted;

const char* const kGroup[] = {"paldata.d", "chrdata.d", "FIELD.d"};

void end_process(unsigned code) {
  interrupted.code = code;
  for (const char* name : kGroup)
    interrupted.targets.push_back(
        read_file(interrupted.directory + "/" + name));
  for (const auto& entry :
       std::filesystem::directory_iterator(interrupted.directory))
    interrupted.names.push_back(entry.path().filename().string());
  interrupted.ended = true;
  // This process goes on: the handler lets the commit lock go again.
  host::release_interrupts();
}

TEST(HostWin32, InterruptDuringWritingOrCommit) {
  const Bytes big(256 * 1024, 'n');
  auto one_round = [&](const TempDir& dir) {
    OutputFile files[3];
    for (size_t i = 0; i < 3; ++i) {
      if (!files[i].create(dir / kGroup[i])) return;
      for (int k = 0; k < 4; ++k) files[i].write(big.data(), big.size());
      files[i].finish();
    }
    commit_all({&files[0], &files[1], &files[2]});
  };
  // How long a round takes undisturbed, over which the interrupts spread.
  auto start = std::chrono::steady_clock::now();
  {
    TempDir dir;
    one_round(dir);
  }
  const auto round = std::chrono::steady_clock::now() - start;
  host::win32::set_process_end(end_process);
  const int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) {
    const DWORD event = i % 2 ? CTRL_CLOSE_EVENT : CTRL_C_EVENT;
    SCOPED_TRACE("round " + std::to_string(i));
    TempDir dir;
    for (const char* name : kGroup) write_file(dir / name, kOld);
    interrupted.directory = dir.path();
    interrupted.ended = false;
    interrupted.targets.clear();
    interrupted.names.clear();
    std::thread handler([&] {
      std::this_thread::sleep_for(round * 1.2 * i / kRounds);
      host::win32::on_console_event(event);
    });
    one_round(dir);
    handler.join();
    host::win32::set_process_end(end_process);  // the window is open again
    ASSERT_TRUE(interrupted.ended);
    EXPECT_EQ(interrupted.code, STATUS_CONTROL_C_EXIT);
    const Bytes new_bytes = [&] {
      Bytes b;
      for (int k = 0; k < 4; ++k) b.insert(b.end(), big.begin(), big.end());
      return b;
    }();
    const bool all_new = interrupted.targets[0] == new_bytes;
    for (const Bytes& target : interrupted.targets)
      EXPECT_EQ(target, all_new ? new_bytes : kOld);
    std::sort(interrupted.names.begin(), interrupted.names.end());
    EXPECT_EQ(interrupted.names,
              (std::vector<std::string>{"FIELD.d", "chrdata.d", "paldata.d"}));
    // Here the process goes on, as a real one would not: what it goes on
    // to do finds the temporary files gone, and leaves none either.
    EXPECT_EQ(snapshot(dir.path()).size(), 3u);
  }
  host::win32::set_process_end(nullptr);
}

// An output whose name is a device's (the sheet AUX.BMP has the editor
// map AUX.rme) cannot be created, is no existing map, and opens as no
// input, in the \\?\ form too.
TEST(HostWin32, DeviceNamesAreNoFiles) {
  TempDir dir;
  std::string full = dir.path() + "\\AUX.rme";
  for (char& c : full)
    if (c == '/') c = '\\';
  for (const std::string& path : std::vector<std::string>{
           dir / "AUX.rme", dir / "nul.d", dir / "COM9.BMP", dir / "lpt1.x.y",
           dir / "PRN", dir / "CON .rme", dir / "CONOUT$", "\\\\?\\" + full,
           "\\\\?\\Z:", "\\\\.\\C:"}) {
    SCOPED_TRACE(path);
    OutputFile file;
    EXPECT_FALSE(file.create(path));
    EXPECT_FALSE(host::is_plain_file(path));
    host::InputFile input;
    EXPECT_FALSE(input.open(path));
  }
  for (const char* name : {"COM10.d", "AUXI.rme", "CONSOLE.BMP", "LPT.d",
                           "COM0.d", "LPT0.bmp"}) {
    SCOPED_TRACE(name);
    OutputFile file;
    ASSERT_TRUE(write_whole(file, dir / name, kNew));
    EXPECT_TRUE(file.commit());
  }
  EXPECT_EQ(snapshot(dir.path()).size(), 6u);
}

// The console window closing gives a process a few seconds: a commit that
// waits for a busy target stops waiting at once and undoes the group.
TEST(HostWin32, ClosingWindowStopsTheWaiting) {
  TempDir dir;
  for (const char* name : kGroup) write_file(dir / name, kOld);
  const HANDLE held =
      CreateFileW(wide(dir / "FIELD.d").c_str(), GENERIC_READ, FILE_SHARE_READ,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  interrupted.directory = dir.path();
  interrupted.ended = false;
  interrupted.targets.clear();
  interrupted.names.clear();
  host::win32::set_process_end(end_process);
  std::chrono::steady_clock::time_point closed;
  std::thread handler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closed = std::chrono::steady_clock::now();
    host::win32::on_console_event(CTRL_CLOSE_EVENT);
  });
  {
    OutputFile files[3];
    for (size_t i = 0; i < 3; ++i)
      ASSERT_TRUE(write_whole(files[i], dir / kGroup[i], kNew));
    EXPECT_EQ(commit_all({&files[0], &files[1], &files[2]}), 2u);
  }
  handler.join();
  const auto waited = std::chrono::steady_clock::now() - closed;
  host::win32::set_process_end(nullptr);
  CloseHandle(held);
  // The pauses for a busy target add up to a second; closed 100 ms in, a
  // wait that went on would end some 900 ms later.
  EXPECT_LT(waited, std::chrono::milliseconds(600));
  ASSERT_TRUE(interrupted.ended);
  EXPECT_EQ(interrupted.targets, std::vector<Bytes>(3, kOld));
  std::sort(interrupted.names.begin(), interrupted.names.end());
  EXPECT_EQ(interrupted.names,
            (std::vector<std::string>{"FIELD.d", "chrdata.d", "paldata.d"}));
}

// The console's control handler reads the run's temporary names on its
// own thread while outputs that failed are discarded and their names'
// strings freed: called from another thread during many discards, it
// never reads a name that is gone, and nothing is left.
void end_quietly(unsigned code) {
  interrupted.code = code;
  interrupted.ended = true;
  host::release_interrupts();
}

TEST(HostWin32, InterruptDuringDiscards) {
  host::win32::set_process_end(end_quietly);
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    interrupted.ended = false;
    std::thread handler([round] {
      std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
      host::win32::on_console_event(CTRL_C_EVENT);
    });
    for (int i = 0; i < 40; ++i) {
      OutputFile file;
      write_whole(file, dir / ("out" + std::to_string(i) + ".d"), kNew);
    }
    handler.join();
    ASSERT_TRUE(interrupted.ended);
    EXPECT_EQ(interrupted.code, STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(snapshot(dir.path()), Tree{});
  }
  host::win32::set_process_end(nullptr);
}

// One directory under several spellings (through a subdirectory and
// "..", in another case) is one lock: the run does not wait for itself,
// and lets go of it as the process would at its end.
TEST(HostWin32, OneDirectoryUnderTwoSpellingsIsLockedOnce) {
  TempDir dir;
  ASSERT_TRUE(host::make_directory(dir / "sub"));
  int waits = 0;
  std::string busy;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(host::lock_directories_of(
      {dir / "x.d", dir / "sub\\..\\y.d", dir / "SUB\\..\\z.d"},
      [](void* context, const std::string&) { ++*static_cast<int*>(context); },
      &waits, &busy));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(waits, 0);
  host::win32::release_locks();
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"sub/", {}}}));
}

// The repair of a run killed while its group of three went into place,
// from the record it left: each file in one of the states a commit passes
// through; the group ends all old or all new, with no other file left.
enum class Was {
  kWaiting,   // not yet placed: the old file, and the new one beside it
  kInside,    // inside its replacement: the old file under the kept name
  kPlaced,    // the new file, the old one under the kept name
  kSettled,   // the new file alone
  kUndone,    // the old file put back
  kNewPlaced  // an output that did not exist, placed
};

TEST(HostWin32, RepairOfAKilledGroup) {
  using W = Was;
  const struct Case {
    const char* what;
    Was files[3];
    bool all_new;
  } cases[] = {
      {"before the group", {W::kWaiting, W::kWaiting, W::kWaiting}, false},
      {"placing", {W::kPlaced, W::kWaiting, W::kWaiting}, false},
      {"inside a replacement", {W::kPlaced, W::kInside, W::kWaiting}, false},
      {"a file that was new", {W::kPlaced, W::kNewPlaced, W::kWaiting}, false},
      {"undoing", {W::kPlaced, W::kUndone, W::kWaiting}, false},
      {"all placed", {W::kPlaced, W::kPlaced, W::kPlaced}, false},
      {"settling", {W::kSettled, W::kPlaced, W::kPlaced}, true},
      {"settling, new file", {W::kSettled, W::kNewPlaced, W::kPlaced}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<host::RecordEntry> plan;
    Tree expected;
    for (uint32_t i = 0; i < 3; ++i) {
      const std::string name = "out" + std::to_string(i) + ".d";
      const std::string temp = host::temporary_name("m9", i);
      const std::string kept = host::kept_name("m9", i);
      const Was was = c.files[i];
      host::RecordEntry entry;
      if (was != W::kNewPlaced) {
        write_file(dir / name, kOld);
        WIN32_FILE_ATTRIBUTE_DATA old;
        ASSERT_TRUE(GetFileAttributesExW(wide(dir / name).c_str(),
                                         GetFileExInfoStandard, &old));
        entry.old_size = kOld.size();
        entry.old_time = static_cast<int64_t>(
            static_cast<uint64_t>(old.ftLastWriteTime.dwHighDateTime) << 32 |
            old.ftLastWriteTime.dwLowDateTime);
      }
      if (was == W::kInside || was == W::kPlaced || was == W::kSettled) {
        ASSERT_TRUE(
            MoveFileW(wide(dir / name).c_str(), wide(dir / kept).c_str()));
      }
      if (was == W::kWaiting || was == W::kInside) write_file(dir / temp, kNew);
      if (was == W::kPlaced || was == W::kSettled || was == W::kNewPlaced)
        write_file(dir / name, kNew);
      if (was == W::kSettled) DeleteFileW(wide(dir / kept).c_str());
      entry.name = name;
      entry.existed = was != W::kNewPlaced;
      entry.serial = i;
      ContentHash hash;
      hash.add(reinterpret_cast<const uint8_t*>(kNew.data()), kNew.size());
      entry.size = kNew.size();
      entry.hash = hash.value();
      plan.push_back(entry);
      if (c.all_new)
        expected[name] = kNew;
      else if (was != W::kNewPlaced)
        expected[name] = kOld;
    }
    write_file(dir / ".~run.tmp", host::record_head("m9", false) +
                                      host::record_plan_text(plan) +
                                      (c.all_new ? host::kRecordSettle : ""));
    std::string busy;
    EXPECT_TRUE(
        host::lock_directories_of({dir / "other.d"}, nullptr, nullptr, &busy));
    host::win32::release_locks();
    EXPECT_EQ(snapshot(dir.path()), expected);
  }
}

}  // namespace

namespace {

// Which names the running Windows treats as a device: before Windows 11
// with any extension, from Windows 11 on only bare; COM0 and LPT0 never.
TEST(HostWin32, ReservedNamesAsEachWindowsTreatsThem) {
  const struct {
    const wchar_t* name;
    bool before_11, from_11;
  } kCases[] = {
      {L"CON", true, true},          {L"con", true, true},
      {L"dir\\NUL", true, true},     {L"PRN", true, true},
      {L"AUX", true, true},          {L"COM1", true, true},
      {L"LPT9", true, true},         {L"COM\u00B9", true, true},
      {L"CON ", true, true},         {L"CON.", true, true},
      {L"CONIN$", true, true},       {L"CON.bmp", true, false},
      {L"AUX.rme", true, false},     {L"com3.d", true, false},
      {L"COM0", false, false},       {L"LPT0.bmp", false, false},
      {L"COM10", false, false},      {L"CONSOLE.bmp", false, false},
      {L"field.bmp", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(host::win32::to_utf8(c.name));
    EXPECT_EQ(host::win32::is_reserved_name(c.name, false), c.before_11);
    EXPECT_EQ(host::win32::is_reserved_name(c.name, true), c.from_11);
  }
}

// A directory is known by its volume and file ID where the volume
// vouches for IDs and gives one; else by its final path name, without
// case: two spellings of one folder are one, two folders two, and the
// order is one every run follows.
TEST(HostWin32, DirectoriesWithoutIdsAreKnownByTheirPaths) {
  using host::win32::identity;
  const auto a = identity(7, 0, 0, true, L"\\\\?\\C:\\Game\\Field");
  const auto a_again = identity(7, 0, 0, true, L"\\\\?\\C:\\GAME\\field");
  const auto b = identity(7, 0, 0, true, L"\\\\?\\C:\\Game\\Other");
  // IDs that change between calls, on a volume that does not vouch.
  const auto c = identity(7, 0, 11, false, L"\\\\?\\C:\\Game\\Field");
  const auto c_again = identity(7, 0, 12, false, L"\\\\?\\C:\\game\\FIELD");
  const auto d = identity(7, 0, 11, true, L"\\\\?\\C:\\Game\\Field");
  const auto d_elsewhere = identity(7, 0, 11, true, L"\\\\?\\C:\\Link");
  EXPECT_TRUE(host::win32::same_file(a, a_again));
  EXPECT_FALSE(host::win32::same_file(a, b));
  EXPECT_TRUE(host::win32::same_file(c, c_again));
  EXPECT_TRUE(host::win32::same_file(a, c));
  EXPECT_TRUE(host::win32::same_file(d, d_elsewhere));
  EXPECT_FALSE(host::win32::same_file(d, a));
  EXPECT_NE(host::win32::file_id_before(a, b),
            host::win32::file_id_before(b, a));
  EXPECT_FALSE(host::win32::file_id_before(a, a_again));
}

// A record whose owner no account is (an SMB server's own SIDs) cannot be
// proved another user's; one of a known other account can.
TEST(HostWin32, ARecordOfAnOwnerNoAccountIsIsTheUsers) {
  EXPECT_TRUE(host::win32::counts_as_own(true, ERROR_SUCCESS));
  EXPECT_TRUE(host::win32::counts_as_own(false, ERROR_NONE_MAPPED));
  EXPECT_FALSE(host::win32::counts_as_own(false, ERROR_SUCCESS));
  EXPECT_FALSE(host::win32::counts_as_own(false, ERROR_ACCESS_DENIED));
}

// An input on a drive that may go away while it is read is read, not
// mapped.
TEST(HostWin32, OnlyAFixedDriveIsMapped) {
  EXPECT_TRUE(host::win32::maps_safely(DRIVE_FIXED));
  EXPECT_TRUE(host::win32::maps_safely(DRIVE_RAMDISK));
  for (unsigned drive : {DRIVE_REMOTE, DRIVE_REMOVABLE, DRIVE_CDROM,
                         DRIVE_UNKNOWN, DRIVE_NO_ROOT_DIR})
    EXPECT_FALSE(host::win32::maps_safely(drive)) << drive;
}

// A file system whose redirector has no ReplaceFileW: the two renames of
// the POSIX hosts put the group in place.
uint32_t replace_unsupported(const wchar_t*, const wchar_t*, const wchar_t*) {
  return ERROR_NOT_SUPPORTED;
}
uint32_t replace_invalid(const wchar_t*, const wchar_t*, const wchar_t*) {
  return ERROR_INVALID_FUNCTION;
}

TEST(HostWin32, WithoutReplaceFileTwoRenamesPutTheGroupInPlace) {
  for (auto step : {replace_unsupported, replace_invalid}) {
    TempDir dir;
    write_file(dir / "paldata.d", kOld);
    host::win32::set_replace_step(step);
    {
      OutputFile palette, characters;
      ASSERT_TRUE(write_whole(palette, dir / "paldata.d", kNew));
      ASSERT_TRUE(write_whole(characters, dir / "chrdata.d", kNew));
      EXPECT_EQ(commit_all({&palette, &characters}), 2u);
    }
    host::win32::set_replace_step(nullptr);
    EXPECT_EQ(snapshot(dir.path()),
              (Tree{{"paldata.d", kNew}, {"chrdata.d", kNew}}));
  }
}

// ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file is under the backup
// name, and here it stays held so that it cannot go back. The run ends
// with its record kept, and says so; the next run puts the file back.
HANDLE held_aside = INVALID_HANDLE_VALUE;
uint32_t replace_stranded(const wchar_t* target, const wchar_t*,
                          const wchar_t* backup) {
  if (MoveFileW(target, backup))
    held_aside = CreateFileW(backup, GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  return ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
}

std::vector<std::string> notices;
void note(void*, host::RepairNotice what, const std::string& text) {
  if (what == host::RepairNotice::kLeftAside) notices.push_back(text);
}

TEST(HostWin32, AFileLeftAsideIsPutBackByTheNextRun) {
  TempDir dir;
  write_file(dir / "map.tsx", kOld);
  std::string busy;
  ASSERT_TRUE(host::lock_directories_of({dir / "map.tsx"}, nullptr, nullptr,
                                        &busy));
  notices.clear();
  host::set_repair_notices(note, nullptr);
  host::win32::set_replace_step(replace_stranded);
  {
    OutputFile tileset;
    ASSERT_TRUE(write_whole(tileset, dir / "map.tsx", kNew));
    EXPECT_EQ(commit_all({&tileset}), 0u);
  }
  host::win32::set_replace_step(nullptr);
  ASSERT_NE(held_aside, INVALID_HANDLE_VALUE);
  host::end_record();
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(GetFileAttributesW(wide(dir / "map.tsx").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(wide(dir / ".~run.tmp").c_str()),
            INVALID_FILE_ATTRIBUTES);
  CloseHandle(held_aside);
  held_aside = INVALID_HANDLE_VALUE;
  host::win32::release_locks();
  ASSERT_TRUE(host::lock_directories_of({dir / "map.tsx"}, nullptr, nullptr,
                                        &busy));
  host::win32::release_locks();
  host::set_repair_notices(nullptr, nullptr);
  EXPECT_EQ(snapshot(dir.path()), (Tree{{"map.tsx", kOld}}));
}

}  // namespace

namespace {

// The Ctrl-C handler lets the console copier show what it holds before
// the process ends, as long as the copier reads, and no longer than the
// bound when it does not.
TEST(HostWin32, TheConsoleCopierDrainsBeforeTheEnd) {
  HANDLE read_end, write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const std::string lines(3000, 'x');
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write_end, lines.data(), 3000, &written, nullptr));
  std::atomic<bool> busy{false};
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    busy = true;
    char buffer[4096];
    DWORD got = 0;
    ReadFile(read_end, buffer, sizeof buffer, &got, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    busy = false;
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(host::win32::wait_for_pipe_drained(read_end, busy, 2000));
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(70));
  reader.join();
  ASSERT_TRUE(WriteFile(write_end, lines.data(), 10, &written, nullptr));
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(host::win32::wait_for_pipe_drained(read_end, busy, 100));
  const auto waited = std::chrono::steady_clock::now() - again;
  EXPECT_GE(waited, std::chrono::milliseconds(90));
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  CloseHandle(read_end);
  CloseHandle(write_end);
}

}  // namespace

namespace {

// A folder named once through a link to it and once by its own path is
// one directory: the run takes its lock once and does not wait for
// itself.
TEST(HostWin32, AFolderThroughALinkIsOneLock) {
  TempDir dir;
  ASSERT_TRUE(host::make_directory(dir / "real"));
  if (!CreateSymbolicLinkW(wide(dir / "link").c_str(), wide(dir / "real").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2))
    GTEST_SKIP() << "no directory links here: " << GetLastError();
  host::win32::FileId real, linked;
  ASSERT_TRUE(host::win32::file_id(wide(dir / "real"), &real));
  if (!host::win32::file_id(wide(dir / "link"), &linked))
    GTEST_SKIP() << "the directory link does not open: " << GetLastError();
  EXPECT_TRUE(host::win32::same_file(real, linked));
  int waits = 0;
  std::string busy;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(host::lock_directories_of(
      {dir / "real\\x.d", dir / "link\\y.d"},
      [](void* context, const std::string&) { ++*static_cast<int*>(context); },
      &waits, &busy));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(waits, 0);
  host::win32::release_locks();
  RemoveDirectoryW(wide(dir / "link").c_str());
}

}  // namespace
