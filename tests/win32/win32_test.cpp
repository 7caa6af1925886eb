// Unit tests of the Windows backend, run as a console program on Windows or
// under Wine: rondelo_win32_tests.exe. Prints every failed check and a
// "N passed, N failed" line; the exit code is 0 only when nothing failed.
#include "platform/win32/win32.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/command_line.h"
#include "platform/common/handed_over_picture.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace {

int g_passed = 0;
int g_failed = 0;
const char* g_test = "";

std::string narrow(const std::wstring& wide) {
  std::string out;
  for (const wchar_t c : wide)
    out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return out;
}
std::string narrow(const Text& text) {
  return narrow(std::wstring(text.begin(), text.end()));
}

void check(bool ok, const char* what, int line,
           const std::string& detail = "") {
  if (ok) {
    ++g_passed;
    return;
  }
  ++g_failed;
  std::printf("FAILED %s (line %d): %s %s\n", g_test, line, what,
              detail.c_str());
}

#define CHECK(condition) check((condition), #condition, __LINE__)
#define CHECK_EQ(actual, expected)                                            \
  do {                                                                        \
    const auto actual_value = (actual);                                       \
    const auto expected_value = (expected);                                   \
    check(actual_value == expected_value, #actual " == " #expected, __LINE__, \
          "(got " + std::to_string(actual_value) + ", wanted " +              \
              std::to_string(expected_value) + ")");                          \
  } while (0)

Text text(const std::wstring& wide) { return Text(wide.begin(), wide.end()); }

// A fresh folder under the temporary folder, removed with its files.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    for (unsigned n = GetTickCount(); path_.empty(); ++n) {
      std::wstring candidate =
          std::wstring(base) + L"rw" + std::to_wstring(n % 100000);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
  }
  ~TempFolder() { remove_tree(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& name) const {
    return path_ + L"\\" + name;
  }

 private:
  static void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        // The prefix lets the calls reach names longer than MAX_PATH.
        const std::wstring full = L"\\\\?\\" + folder + L"\\" + name;
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove_tree(full.substr(4));
        else
          DeleteFileW(full.c_str());
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }
  std::wstring path_;
};

void write_file(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
    CloseHandle(file);
  }
  check(written == bytes.size(), "fixture written", __LINE__, narrow(path));
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// --- Program parameters from the real command line ---------------------------

// The parameters a child process is started with, and what it must see.
const wchar_t kChildCommandTail[] =
    L" --child   /SWEDISH \"a b\" ab\"c d\"e \"abc\"def \"\" tab\there "
    L"/Eng\"lish\"";
const std::vector<Text> kChildExpected = {
    u"--child", u"/SWEDISH", u"a b",       u"abc de",  u"abc",
    u"def",     u"",         u"tab\there", u"/English"};

// In the child: the platform's parameters are the splitter's reading of
// GetCommandLineW, and that reading is the one the parent asked for.
int child_main() {
  const std::vector<Text> parameters = platform_program_parameters();
  if (parameters !=
      split_command_line(win32::text_from_wide(GetCommandLineW())))
    return 3;
  if (parameters != kChildExpected) {
    for (const Text& parameter : parameters)
      std::printf("child parameter: [%s]\n", narrow(parameter).c_str());
    return 2;
  }
  return 0;
}

void test_program_parameters() {
  g_test = "program parameters";
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The program's own path in quotes, as a shell passes it.
  std::wstring line = L"\"" + std::wstring(self) + L"\"" + kChildCommandTail;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process);
  CHECK(started);
  if (!started) return;
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CHECK_EQ(code, 0ul);

  // In this process: the path alone, no parameters beyond what was given.
  const std::vector<Text> own = platform_program_parameters();
  CHECK(own == split_command_line(win32::text_from_wide(GetCommandLineW())));
}

// --- file_size_of ------------------------------------------------------------

void test_file_sizes() {
  g_test = "file_size_of on files and folders";
  TempFolder folder;
  write_file(folder.file(L"five.bin"), "12345");
  write_file(folder.file(L"empty.bin"), "");
  CreateDirectoryW(folder.file(L"sub").c_str(), nullptr);

  struct Case {
    std::wstring path;
    std::int64_t size;
  };
  const std::vector<Case> cases = {
      {folder.file(L"five.bin"), 5},
      {folder.file(L"FIVE.BIN"), 5},    // names are not case-sensitive
      {folder.file(L"five.bin\\"), 5},  // trailing separators are dropped
      {folder.file(L"five.bin/"), 5},
      {folder.file(L"empty.bin"), 0},
      {folder.file(L"missing.bin"), -1},
      {folder.file(L"sub"), -2},
      {folder.file(L"sub\\"), -2},
      {folder.file(L"sub\\\\/"), -2},
      {folder.path(), -2},
      {folder.file(L"sub\\missing"), -1},
      {L"", -1},
  };
  for (const Case& c : cases) {
    const std::int64_t size = file_size_of(text(c.path));
    check(size == c.size, "size", __LINE__,
          narrow(c.path) + " gave " + std::to_string(size) + ", wanted " +
              std::to_string(c.size));
  }
}

// A drive letter whose drive does not exist, or 0 when every letter is used.
wchar_t unused_drive_letter() {
  const DWORD drives = GetLogicalDrives();
  for (int i = 'Q' - 'A'; i < 26; ++i)
    if (!(drives & (1u << i))) return static_cast<wchar_t>(L'A' + i);
  return 0;
}

void test_drive_sizes() {
  g_test = "file_size_of on drives";
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  const wchar_t system_drive = windows[0];
  const std::wstring drive{system_drive, L':'};
  CHECK_EQ(file_size_of(text(drive)), -2ll);
  CHECK_EQ(file_size_of(text(drive + L"\\")), -2ll);
  CHECK_EQ(file_size_of(text(drive + L"/")), -2ll);
  const wchar_t unused = unused_drive_letter();
  CHECK(unused != 0);
  if (unused != 0) {
    const std::wstring missing{unused, L':'};
    CHECK_EQ(file_size_of(text(missing)), -1ll);
    CHECK_EQ(file_size_of(text(missing + L"\\")), -1ll);
    CHECK_EQ(file_size_of(text(missing + L"\\file.jpg")), -1ll);
  }
}

void test_backslash_and_parent_paths() {
  g_test = "file_size_of on \\\\ and .. paths";
  TempFolder folder;
  write_file(folder.file(L"seven.bin"), "1234567");
  CreateDirectoryW(folder.file(L"sub").c_str(), nullptr);
  // The long-path prefix reaches the same file and folder.
  CHECK_EQ(file_size_of(text(L"\\\\?\\" + folder.file(L"seven.bin"))), 7ll);
  CHECK_EQ(file_size_of(text(L"\\\\?\\" + folder.file(L"sub"))), -2ll);
  CHECK_EQ(file_size_of(text(L"\\\\?\\" + folder.file(L"none"))), -1ll);
  // A share that no server offers.
  CHECK_EQ(file_size_of(u"\\\\rondelo-no-such-server\\share\\x.jpg"), -1ll);

  // Relative to the working directory.
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folder.file(L"sub").c_str());
  CHECK_EQ(file_size_of(u".."), -2ll);
  CHECK_EQ(file_size_of(u"..\\"), -2ll);
  CHECK_EQ(file_size_of(u"..\\seven.bin"), 7ll);
  CHECK_EQ(file_size_of(u"..\\none.bin"), -1ll);
  CHECK_EQ(file_size_of(u"..\\.."), -2ll);
  SetCurrentDirectoryW(previous);
}

// A folder inside `folder` whose own path is about `length` characters
// long, made of nested folders of 50 characters (a folder's name may have
// at most 255).
std::wstring deep_folder(const std::wstring& folder, std::size_t length) {
  std::wstring path = folder;
  for (wchar_t letter = L'a'; path.size() + 51 <= length; ++letter) {
    path += L"\\" + std::wstring(50, letter);
    CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
  }
  return path;
}

void test_long_paths() {
  g_test = "file_size_of on paths longer than 259 characters";
  TempFolder folder;
  // A file whose full path is exactly 259 characters, the classic limit,
  // and the same path with more characters after it.
  const std::size_t name_length = 259 - folder.path().size() - 1;
  CHECK(name_length > 0 && name_length < 250);
  const std::wstring fitting = folder.file(std::wstring(name_length, L'n'));
  write_file(fitting, "abc");
  CHECK_EQ(fitting.size(), std::size_t{259});
  CHECK_EQ(file_size_of(text(fitting)), 3ll);
  // Names longer than the limit are names of their own, not the file above.
  CHECK_EQ(file_size_of(text(fitting + L"x")), -1ll);
  CHECK_EQ(file_size_of(text(fitting + L"xxxxxxxxxxxxxxxxxxxxxxxxx")), -1ll);
  const std::wstring longer = fitting + L"long";
  write_file(L"\\\\?\\" + longer, "abcd");
  CHECK_EQ(file_size_of(text(longer)), 4ll);

  // Deep folders, reached by full, relative and slashed paths.
  const std::wstring deep = deep_folder(folder.path(), 700);
  CHECK(deep.size() > 600);
  const std::wstring picture = deep + L"\\bild \u00e4.jpg";
  write_file(L"\\\\?\\" + picture, "12345");
  CHECK_EQ(file_size_of(text(picture)), 5ll);
  CHECK_EQ(file_size_of(text(deep)), -2ll);
  CHECK_EQ(file_size_of(text(deep + L"\\")), -2ll);
  CHECK_EQ(file_size_of(text(deep + L"\\saknas.jpg")), -1ll);
  std::wstring slashed = picture;
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  CHECK_EQ(file_size_of(text(slashed)), 5ll);
  const std::wstring relative = deep.substr(folder.path().size() + 1);
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(folder.path().c_str());
  CHECK_EQ(file_size_of(text(relative + L"\\bild \u00e4.jpg")), 5ll);
  CHECK_EQ(file_size_of(text(relative + L"\\..\\" +
                             deep.substr(deep.rfind(L'\\') + 1) +
                             L"\\bild \u00e4.jpg")),
           5ll);
  SetCurrentDirectoryW(previous);

  // Beyond the longest path the system takes, and cut at an embedded NUL.
  CHECK_EQ(file_size_of(text(deep + L"\\" + std::wstring(33000, L'x'))), -1ll);
  CHECK_EQ(file_size_of(text(fitting) + Text(1, u'\0') + u"x"), -1ll);
}

// --- Replacing an old file --------------------------------------------------

std::string contents(const std::wstring& path);
std::vector<std::wstring> names(const std::wstring& folder);

// Puts a new file with `bytes` in place at `path`; true when it stands.
bool put_new_file(const std::wstring& path, const char* bytes) {
  NewFilePtr file = file_begin_new(text(path));
  if (file == nullptr) return false;
  std::fputs(bytes, file_stream(*file));
  return file_put_in_place(std::move(file));
}

void test_replaceable() {
  g_test = "file_replaceable";
  TempFolder folder;
  // Attributes that would refuse the replacing are cleared; the old bytes
  // stay until the new file replaces them.
  const DWORD stubborn[] = {
      FILE_ATTRIBUTE_READONLY,
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
      FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL};
  for (const DWORD attributes : stubborn) {
    const std::wstring path = folder.file(L"old.PNG");
    write_file(path, "old");
    SetFileAttributesW(path.c_str(), attributes);
    CHECK(file_replaceable(text(path)));
    CHECK(contents(path) == "old");
    CHECK_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0ul);
    CHECK(put_new_file(path, "new"));
    CHECK(contents(path) == "new");
    DeleteFileW(path.c_str());
  }

  CreateDirectoryW(folder.file(L"sub").c_str(), nullptr);
  CHECK(!file_replaceable(text(folder.file(L"sub"))));
  CHECK(!file_replaceable(text(folder.file(L"missing.PNG"))));
  CHECK(!file_replaceable(u""));

  // Held open without delete sharing: the file cannot be replaced and stays
  // as it was, with normal attributes; a new file for it leaves nothing.
  const std::wstring held = folder.file(L"held.PNG");
  write_file(held, "held");
  SetFileAttributesW(held.c_str(), FILE_ATTRIBUTE_READONLY);
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(holder != INVALID_HANDLE_VALUE);
  CHECK(!file_replaceable(text(held)));
  CHECK_EQ(GetFileAttributesW(held.c_str()) & FILE_ATTRIBUTE_READONLY, 0ul);
  CHECK(!put_new_file(held, "new"));
  CloseHandle(holder);
  CHECK(contents(held) == "held");
  CHECK(names(folder.path()) ==
        (std::vector<std::wstring>{L"held.PNG", L"sub"}));
}

// --- New files put in place whole --------------------------------------------

// The names in a folder, sorted, with their attributes.
std::vector<std::pair<std::wstring, DWORD>> entries(
    const std::wstring& folder) {
  std::vector<std::pair<std::wstring, DWORD>> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..")
      found.emplace_back(name, entry.dwFileAttributes);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::wstring> names(const std::wstring& folder) {
  std::vector<std::wstring> result;
  for (const auto& entry : entries(folder)) result.push_back(entry.first);
  return result;
}

std::string contents(const std::wstring& path) {
  FileData data;
  if (!file_read_whole(text(path), 1000, data)) return "(none)";
  return std::string(reinterpret_cast<char*>(data.bytes.get()), data.size);
}

void test_new_files() {
  g_test = "new files";
  TempFolder folder;
  write_file(folder.file(L"old.PNG"), "old");
  CreateDirectoryW(folder.file(L"sub").c_str(), nullptr);

  // While written, only a hidden file stands beside the final name.
  NewFilePtr file = file_begin_new(text(folder.file(L"ny.PNG")));
  CHECK(file != nullptr);
  if (file != nullptr) {
    std::fputs("PNG!", file_stream(*file));
    std::fflush(file_stream(*file));
    CHECK(!exists(folder.file(L"ny.PNG")));
    const auto meanwhile = entries(folder.path());
    CHECK_EQ(meanwhile.size(), std::size_t{3});
    for (const auto& [name, attributes] : meanwhile)
      if (name != L"old.PNG" && name != L"sub")
        CHECK(name.starts_with(L".ny.PNG.") && name.ends_with(L".part") &&
              (attributes & FILE_ATTRIBUTE_HIDDEN));
    CHECK(file_put_in_place(std::move(file)));
  }
  CHECK(contents(folder.file(L"ny.PNG")) == "PNG!");
  const DWORD attributes = GetFileAttributesW(folder.file(L"ny.PNG").c_str());
  CHECK(attributes != INVALID_FILE_ATTRIBUTES &&
        !(attributes & FILE_ATTRIBUTE_HIDDEN));

  // Replacing, discarding and dropping.
  file = file_begin_new(text(folder.file(L"old.PNG")));
  CHECK(file != nullptr);
  if (file != nullptr) {
    std::fputs("new", file_stream(*file));
    CHECK(contents(folder.file(L"old.PNG")) == "old");
    CHECK(file_put_in_place(std::move(file)));
  }
  CHECK(contents(folder.file(L"old.PNG")) == "new");
  file = file_begin_new(text(folder.file(L"old.PNG")));
  CHECK(file != nullptr);
  if (file != nullptr) std::fputs("newer", file_stream(*file));
  file.reset();
  { NewFilePtr dropped = file_begin_new(text(folder.file(L"gone.PNG"))); }
  CHECK(contents(folder.file(L"old.PNG")) == "new");
  CHECK(names(folder.path()) ==
        (std::vector<std::wstring>{L"ny.PNG", L"old.PNG", L"sub"}));

  // No file where none can stand.
  CHECK(file_begin_new(text(folder.file(L"sub"))) == nullptr);
  CHECK(file_begin_new(text(folder.file(L"sub\\"))) == nullptr);
  CHECK(file_begin_new(u"") == nullptr);
  CHECK(!file_put_in_place(nullptr));

  // What a killed run left is deleted by the next file of the same name;
  // one still open belongs to a program still writing it, and other names
  // are kept.
  const std::wstring left = folder.file(L".ut.PNG.0123abcd.part");
  const std::wstring held = folder.file(L".ut.PNG.4567cdef.part");
  const std::wstring other = folder.file(L".ut.PNG.0123abc.part");
  for (const std::wstring& name : {left, held, other}) {
    write_file(name, "x");
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
  HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(holder != INVALID_HANDLE_VALUE);
  file = file_begin_new(text(folder.file(L"ut.PNG")));
  CHECK(file != nullptr);
  CHECK(file_put_in_place(std::move(file)));
  CloseHandle(holder);
  CHECK(!exists(left));
  CHECK(exists(held) && exists(other));
  CHECK(exists(folder.file(L"ut.PNG")));
}

// Wine takes paths of any length in their plain form; Windows takes a
// path of 260 characters or more only in the long form. So the form itself
// is checked here.
void test_long_path_form() {
  g_test = "long path form";
  const std::wstring long_name(300, L'n');
  wchar_t working[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, working);
  std::wstring here = working;
  if (here.back() != L'\\') here += L'\\';
  struct Case {
    std::wstring path;
    std::size_t extra;
    std::wstring wanted;
  };
  const std::vector<Case> cases = {
      {L"C:\\a\\b.jpg", 0, L"C:\\a\\b.jpg"},
      {L"C:\\" + std::wstring(256, L'n'), 0, L"C:\\" + std::wstring(256, L'n')},
      {L"C:\\" + std::wstring(257, L'n'), 0,
       L"\\\\?\\C:\\" + std::wstring(257, L'n')},
      {L"C:\\" + std::wstring(250, L'n'), 15,
       L"\\\\?\\C:\\" + std::wstring(250, L'n')},
      {L"C:/a/../b/" + long_name, 0, L"\\\\?\\C:\\b\\" + long_name},
      {L"\\\\server\\share\\" + long_name, 0,
       L"\\\\?\\UNC\\server\\share\\" + long_name},
      {L"\\\\?\\C:\\" + long_name, 0, L"\\\\?\\C:\\" + long_name},
      {L"\\\\.\\C:\\" + long_name, 0, L"\\\\.\\C:\\" + long_name},
      {long_name, 0, L"\\\\?\\" + here + long_name},
  };
  for (const Case& c : cases) {
    const std::wstring got = win32::long_path_form(c.path, c.extra);
    check(got == c.wanted, "long form", __LINE__,
          narrow(c.path.substr(0, 30)) + "... gave " +
              narrow(got.substr(0, 40)) + "...");
  }
}

// In a folder deeper than 260 characters, every file call works: a new file
// put in place and replacing a read-only old one, reading, identity,
// deleting.
void test_files_in_deep_folder() {
  g_test = "files in a deep folder";
  TempFolder folder;
  const std::wstring deep = deep_folder(folder.path(), 400);
  CHECK(deep.size() > 300);
  const std::wstring picture = deep + L"\\bild.jpg";
  const std::wstring output = deep + L"\\bild.PNG";
  write_file(L"\\\\?\\" + picture, "jpeg");
  write_file(L"\\\\?\\" + output, "old");
  SetFileAttributesW((L"\\\\?\\" + output).c_str(), FILE_ATTRIBUTE_READONLY);

  FileData data;
  CHECK(file_read_whole(text(picture), 1000, data));
  CHECK(data.size == 4 && std::memcmp(data.bytes.get(), "jpeg", 4) == 0);
  CHECK(file_same(text(picture), text(picture)));
  CHECK(!file_same(text(picture), text(output)));

  // The read-only old file is found replaceable and stays until replaced.
  CHECK(file_replaceable(text(output)));
  CHECK_EQ(file_size_of(text(output)), 3ll);
  NewFilePtr file = file_begin_new(text(output));
  CHECK(file != nullptr);
  if (file != nullptr) {
    std::fputs("PNG!", file_stream(*file));
    CHECK(file_put_in_place(std::move(file)));
  }
  CHECK_EQ(file_size_of(text(output)), 4ll);
  file = file_begin_new(text(output));
  CHECK(file != nullptr);
  if (file != nullptr) {
    std::fputs("newer", file_stream(*file));
    CHECK(file_put_in_place(std::move(file)));
  }
  CHECK_EQ(file_size_of(text(output)), 5ll);
  CHECK(names(L"\\\\?\\" + deep) ==
        (std::vector<std::wstring>{L"bild.PNG", L"bild.jpg"}));
  CHECK(file_delete(text(output)));
  CHECK_EQ(file_size_of(text(output)), -1ll);

  // A final name just under the limit, whose temporary name is over it.
  const std::wstring edge = folder.file(
      std::wstring(MAX_PATH - 1 - folder.path().size() - 1 - 4, L'k') +
      L".PNG");
  CHECK_EQ(edge.size(), std::size_t{MAX_PATH - 1});
  file = file_begin_new(text(edge));
  CHECK(file != nullptr);
  if (file != nullptr) {
    std::fputs("edge", file_stream(*file));
    CHECK(file_put_in_place(std::move(file)));
  }
  CHECK_EQ(file_size_of(text(edge)), 4ll);
}

// --- Reading, writing, identity ----------------------------------------------

void test_file_contents() {
  g_test = "file_read_whole, new files, file_same";
  TempFolder folder;
  const std::wstring picture = folder.file(L"bild \u00e4\u00f6.jpg");
  write_file(picture, std::string("\xff\xd8\0\x01 data", 9));

  FileData data;
  CHECK(file_read_whole(text(picture), 1000, data));
  CHECK_EQ(data.size, std::size_t{9});
  CHECK(data.bytes && std::string(reinterpret_cast<char*>(data.bytes.get()),
                                  9) == std::string("\xff\xd8\0\x01 data", 9));
  CHECK(!file_read_whole(text(picture), 9, data));  // the limit is exclusive
  CHECK(data.size == 0 && !data.bytes);
  CHECK(file_read_whole(text(picture), 10, data));
  CHECK(!file_read_whole(text(folder.path()), 1000, data));
  CHECK(!file_read_whole(text(folder.file(L"none.jpg")), 1000, data));
  CHECK(!file_read_whole(u"", 1000, data));
  write_file(folder.file(L"empty.jpg"), "");
  CHECK(file_read_whole(text(folder.file(L"empty.jpg")), 1000, data));
  CHECK_EQ(data.size, std::size_t{0});

  // A new file replaces an existing one.
  const std::wstring output = folder.file(L"ut.PNG");
  write_file(output, "a much longer old content");
  NewFilePtr file = file_begin_new(text(output));
  CHECK(file != nullptr);
  if (file != nullptr) {
    std::fputs("new\n", file_stream(*file));  // binary: no carriage return
    CHECK(file_put_in_place(std::move(file)));
  }
  CHECK_EQ(file_size_of(text(output)), 4ll);
  CHECK(file_begin_new(text(folder.file(L"no\\such\\folder.PNG"))) == nullptr);

  CHECK(file_same(text(picture), text(picture)));
  CHECK(file_same(text(picture), text(folder.file(L"BILD \u00c4\u00d6.JPG"))));
  CHECK(file_same(text(output), text(L"\\\\?\\" + output)));
  CHECK(!file_same(text(picture), text(output)));
  CHECK(!file_same(text(picture), text(folder.file(L"none.jpg"))));
  CHECK(!file_same(u"", u""));
}

// --- Dialog set-up, upper-casing, start-up -----------------------------------

void test_dialog_setup() {
  g_test = "dialog filter and start";
  const std::wstring filter =
      win32::dialog_filter({{u"*.JPG;*.JPEG", {u"*.JPG", u"*.JPEG"}}});
  CHECK(filter == std::wstring(L"*.JPG;*.JPEG\0*.JPG;*.JPEG\0", 26));
  CHECK(filter.c_str()[filter.size()] == L'\0');  // the second NUL
  CHECK(win32::dialog_filter({{u"*.PNG", {u"*.PNG"}}}) ==
        std::wstring(L"*.PNG\0*.PNG\0", 12));
  CHECK(win32::dialog_filter(
            {{u"Pictures", {u"*.png", u"*.bmp"}}, {u"All", {u"*"}}}) ==
        std::wstring(L"Pictures\0*.png;*.bmp\0All\0*\0", 27));

  struct Case {
    Text default_path;
    std::wstring name, folder;
  };
  const std::vector<Case> cases = {
      {u"", L"", L""},
      {u"C:\\bilder\\foto.jpg", L"foto.jpg", L"C:\\bilder"},
      {u"foto.jpg", L"foto.jpg", L""},
      {u"\\foto.jpg", L"", L""},  // the whole default, which holds a backslash
      {u"C:\\bilder\\", L"", L"C:\\bilder"},
      {u"C:\\bilder\\a?b", L"", L"C:\\bilder"},
      {u"C:\\bilder\\a:b", L"", L"C:\\bilder"},
      {u"C:\\bilder\\a\tb", L"", L"C:\\bilder"},
      {u"a/b", L"", L""},
      {u"C:\\x\\" + Text(300, u'n'), std::wstring(300, L'n'), L"C:\\x"},
      {u"C:\\x\\" + Text(40000, u'n'), std::wstring(32767, L'n'), L"C:\\x"},
  };
  for (const Case& c : cases) {
    const win32::DialogStart start = win32::dialog_start(c.default_path);
    check(start.name == c.name && start.folder == c.folder, "dialog start",
          __LINE__,
          narrow(c.default_path) + " gave [" + narrow(start.name) + "] in [" +
              narrow(start.folder) + "]");
  }
}

// The picture Explorer hands over: the first parameter beside the switches
// that names an existing file; it opens the dialog in its folder with its
// name filled in.
void test_handed_over_picture() {
  g_test = "handed-over picture";
  TempFolder folder;
  const std::wstring picture = folder.file(L"sj\u00f6 bild \u00e5r 1.jpg");
  write_file(picture, "picture");
  CreateDirectoryW(folder.file(L"mapp.jpg").c_str(), nullptr);
  const Text missing = text(folder.file(L"saknas.jpg"));

  struct Case {
    std::vector<Text> parameters;
    Text wanted;
  };
  const std::vector<Case> cases = {
      {{}, u""},
      {{text(picture)}, text(picture)},
      {{u"/swedish", text(picture)}, text(picture)},
      {{text(picture), u"/ENGLISH"}, text(picture)},
      {{missing, text(folder.file(L"mapp.jpg")), text(picture)}, text(picture)},
      {{u"/SWEDISH", u"/English"}, u""},
      {{missing}, u""},
      {{u""}, u""},
  };
  for (const Case& c : cases) {
    const Text got = handed_over_picture(c.parameters);
    check(got == c.wanted, "handed-over picture", __LINE__,
          "got [" + narrow(got) + "], wanted [" + narrow(c.wanted) + "]");
  }

  // The splitter and the picture together, as Explorer quotes the path.
  const std::vector<Text> quoted = split_command_line(
      u"\"C:\\Program\" /SWEDISH \"" + text(picture) + u"\"");
  CHECK(handed_over_picture(quoted) == text(picture));

  struct StartCase {
    Text picture;
    std::wstring name, folder;
  };
  const std::vector<StartCase> starts = {
      {text(picture), L"sj\u00f6 bild \u00e5r 1.jpg", folder.path()},
      {u"C:\\foto.jpg", L"foto.jpg", L"C:\\"},
      {u"C:/bilder/foto.JPEG", L"foto.JPEG", L"C:\\bilder"},
      {u"\\\\server\\delad\\foto.jpg", L"foto.jpg", L"\\\\server\\delad"},
  };
  for (const StartCase& c : starts) {
    const win32::DialogStart start =
        win32::handed_over_start({c.picture}).start;
    check(start.name == c.name && start.folder == c.folder, "picture start",
          __LINE__,
          narrow(c.picture) + " gave [" + narrow(start.name) + "] in [" +
              narrow(start.folder) + "]");
  }

  // A relative path is taken from the working folder.
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  SetCurrentDirectoryW(folder.path().c_str());
  const win32::DialogStart relative =
      win32::handed_over_start({u"bild.jpg"}).start;
  SetCurrentDirectoryW(before);
  CHECK(relative.name == L"bild.jpg" && relative.folder == folder.path());
}

// Several pictures handed over: every one of them, in the order given,
// and the dialog's field naming them all in the first one's folder (one
// elsewhere by its full path).
void test_handed_over_pictures() {
  g_test = "several handed-over pictures";
  TempFolder folder;
  const std::wstring a = folder.file(L"a b.jpg"), b = folder.file(L"B.JPG");
  const std::wstring other = folder.file(L"annan");
  CreateDirectoryW(other.c_str(), nullptr);
  const std::wstring c = other + L"\\c.jpeg";
  for (const std::wstring& picture : {a, b, c}) write_file(picture, "jpeg");
  const std::vector<Text> given = {
      u"/SWEDISH", text(a),     text(folder.file(L"saknas.jpg")),
      text(b),     text(other), text(c)};
  CHECK(handed_over_pictures(given) ==
        std::vector<Text>({text(a), text(b), text(c)}));
  CHECK(handed_over_pictures({u"/ENGLISH"}).empty());

  // The field names the pictures of the first one's folder; the others
  // are the check box's, in the order given.
  struct Case {
    std::vector<Text> pictures;
    std::wstring name, folder;
    std::vector<Text> others;
  };
  const std::vector<Case> cases = {
      {{text(a), text(b)}, L"\"a b.jpg\" \"B.JPG\"", folder.path(), {}},
      {{text(b), text(c), text(a)},
       L"\"B.JPG\" \"a b.jpg\"",
       folder.path(),
       {text(c)}},
      {{text(c), text(a)}, L"c.jpeg", other, {text(a)}},
      {{u"", text(a)}, L"a b.jpg", folder.path(), {u""}},
      {{}, L"", L"", {}},
  };
  for (const Case& each : cases) {
    const win32::HandedOverStart handed =
        win32::handed_over_start(each.pictures);
    const win32::DialogStart& start = handed.start;
    check(start.name == each.name && start.folder == each.folder &&
              handed.others == each.others && handed.all == each.pictures,
          "pictures start", __LINE__,
          "[" + narrow(start.name) + "] in [" + narrow(start.folder) + "], " +
              std::to_string(handed.others.size()) + " others");
  }
}

// Pictures in a folder of 260 characters or more, which the dialog cannot
// open: never named by another name of it (a short one), they are the
// check box's, and where no picture's folder can be opened the dialog
// starts where it would by itself, its field empty.
void test_deep_picture_start() {
  g_test = "dialog start of a picture in a deep folder";
  TempFolder folder;
  const std::wstring deep = deep_folder(folder.path(), 400);
  const std::wstring picture = deep + L"\\en bild med l\u00e5ngt namn.jpg";
  const std::wstring nearby = folder.file(L"n\u00e4ra.jpg");
  write_file(L"\\\\?\\" + picture, "jpeg");
  write_file(nearby, "jpeg");
  const win32::HandedOverStart alone =
      win32::handed_over_start({text(picture)});
  CHECK(alone.start.name.empty() && alone.start.folder.empty());
  CHECK(alone.others == std::vector<Text>({text(picture)}));
  const win32::HandedOverStart both =
      win32::handed_over_start({text(picture), text(nearby)});
  CHECK(both.start.name == L"n\u00e4ra.jpg" &&
        both.start.folder == folder.path());
  CHECK(both.others == std::vector<Text>({text(picture)}));
}

void test_upper_case() {
  g_test = "platform_upper";
  CHECK(platform_upper(u"photo.png") == u"PHOTO.PNG");
  CHECK(platform_upper(u"/swedish") == u"/SWEDISH");
  CHECK(platform_upper(u"bl\u00e4ddra \u00e5\u00f6") ==
        u"BL\u00c4DDRA \u00c5\u00d6");
  CHECK(platform_upper(u"") == u"");
  const Text with_nul = Text(u"ab") + Text(1, u'\0') + u"cd";
  CHECK(platform_upper(with_nul) == Text(u"AB") + Text(1, u'\0') + u"CD");
}

void test_startup() {
  g_test = "start-up and shut-down";
  CHECK(platform_startup(0, nullptr));
  CHECK(platform_alpha_blending_available());
  CHECK(platform_user_locale_swedish() == (GetUserDefaultLCID() == 0x041D));
  platform_shutdown();
  // A second session looks the entry point up again.
  CHECK(platform_startup(0, nullptr));
  CHECK(platform_alpha_blending_available());
  platform_shutdown();
}

// A language switch alone makes the thread's language for the system's own
// texts that of the switch, where the system takes it (Wine keeps its
// own); none, or both, leave it as it is.
void test_language_switch() {
  g_test = "language switch for the system's texts";
  const LANGID before = GetThreadUILanguage();
  struct Case {
    std::vector<Text> parameters;
    bool switched;
    LANGID language;
  };
  const LANGID swedish = MAKELANGID(LANG_SWEDISH, SUBLANG_SWEDISH);
  const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  const std::vector<Case> cases = {
      {{u"/swedish"}, true, swedish},
      {{u"C:\\bild.jpg", u"/English"}, true, english},
      {{u"/SWEDISH", u"/ENGLISH"}, false, before},
      {{u"/SVENSKA", u"bild.jpg"}, false, before},
      {{}, false, before},
  };
  for (const Case& c : cases) {
    SetThreadUILanguage(before);
    const bool taken = win32::follow_language_switch(c.parameters);
    const LANGID now = GetThreadUILanguage();
    check(taken ? c.switched && now == c.language : now == before || c.switched,
          "thread language", __LINE__,
          std::to_string(now) + (taken ? " taken" : " not taken") + " for " +
              (c.parameters.empty() ? "nothing" : narrow(c.parameters[0])));
    if (taken && c.language == swedish) {
      ULONG count = 0, size = 64;
      wchar_t languages[64] = {};
      CHECK(GetThreadPreferredUILanguages(
          MUI_LANGUAGE_NAME | MUI_THREAD_LANGUAGES, &count, languages, &size));
      CHECK(std::wstring(languages) == L"sv-SE");
    }
  }
  SetThreadPreferredUILanguages(0, nullptr, nullptr);
  SetThreadUILanguage(before);
}

// The progress window: nothing before its delay or for work already whole,
// then a window of its own titled with its text, with the bar and the
// button; Return does nothing, Escape, the button and the close request
// cancel; closing takes the window away.
constexpr wchar_t kProgressClass[] = L"RondeloProgressWindow";
constexpr wchar_t kWorking[] = L"Working\u2026";

HWND progress_window() { return FindWindowW(kProgressClass, kWorking); }

// Opens a window with no delay and shows 3 of 10 done, with a window of
// the test's own in the foreground as the save dialog is while the user
// answers it (the window then comes to the foreground), and waits out the
// window's first half second, in which it takes no key.
HWND shown_progress_window() {
  HWND ours =
      CreateWindowExW(0, L"STATIC", L"Foreground", WS_POPUP | WS_VISIBLE, 0, 0,
                      10, 10, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(ours);
  progress_window_open(text(kWorking), u"Cancel", 0);
  progress_window_update(3, 10);
  DestroyWindow(ours);
  Sleep(600);
  progress_window_update(3, 10);
  return progress_window();
}

bool kept_from_activation(HWND window) {
  return (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0;
}

// With another program's window in the foreground, or none (Wine has none
// while a window of the X desktop has the keyboard), the window comes up
// without taking the foreground, refuses activation for its first second
// and takes no key for its first half second: an Escape typed for the other
// window stops nothing. The closing box then stays behind too.
void test_progress_window_behind_another() {
  g_test = "progress window behind another program's window";
  CHECK(platform_startup(0, nullptr));
  CHECK(!win32::this_program_is_foreground());
  progress_window_open(text(kWorking), u"Cancel", 0);
  progress_window_update(3, 10);
  HWND window = progress_window();
  CHECK(window != nullptr && IsWindowVisible(window));
  CHECK(GetForegroundWindow() != window);
  CHECK(kept_from_activation(window));
  PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  progress_window_update(4, 10);
  CHECK(!progress_window_cancelled());
  Sleep(1100);
  progress_window_update(5, 10);
  CHECK(!kept_from_activation(window));
  PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  progress_window_update(6, 10);
  CHECK(progress_window_cancelled());
  progress_window_close();
  CHECK(win32::progress_window_was_left());

  // In the foreground at its end: the box may take the keyboard.
  shown_progress_window();
  CHECK(GetForegroundWindow() == progress_window());
  progress_window_close();
  CHECK(!win32::progress_window_was_left());
  platform_shutdown();
}

void test_progress_window() {
  g_test = "progress window";
  CHECK(platform_startup(0, nullptr));
  progress_window_open(text(kWorking), u"Cancel", 3600000);
  progress_window_update(1, 10);
  CHECK(progress_window() == nullptr);
  progress_window_close();
  progress_window_open(text(kWorking), u"Cancel", 0);
  progress_window_update(10, 10);
  CHECK(progress_window() == nullptr);
  progress_window_close();

  HWND window = shown_progress_window();
  CHECK(window != nullptr);
  CHECK(GetParent(window) == nullptr && GetWindow(window, GW_OWNER) == nullptr);
  HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  CHECK(bar != nullptr);
  CHECK_EQ(static_cast<long long>(SendMessageW(bar, PBM_GETPOS, 0, 0)), 300LL);
  CHECK(FindWindowExW(window, nullptr, L"BUTTON", L"Cancel") != nullptr);
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
  progress_window_update(4, 10);
  CHECK(!progress_window_cancelled());
  CHECK_EQ(static_cast<long long>(SendMessageW(bar, PBM_GETPOS, 0, 0)), 400LL);
  PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  progress_window_update(5, 10);
  CHECK(progress_window_cancelled());
  progress_window_close();
  CHECK(!IsWindow(window));
  CHECK(progress_window() == nullptr);

  window = shown_progress_window();
  HWND button = FindWindowExW(window, nullptr, L"BUTTON", L"Cancel");
  CHECK(button != nullptr && !progress_window_cancelled());
  PostMessageW(button, BM_CLICK, 0, 0);
  progress_window_update(4, 10);
  CHECK(progress_window_cancelled());
  progress_window_close();

  window = shown_progress_window();
  CHECK(window != nullptr && !progress_window_cancelled());
  PostMessageW(window, WM_CLOSE, 0, 0);
  progress_window_update(4, 10);
  CHECK(progress_window_cancelled());
  // The close request leaves the window to the caller.
  CHECK(IsWindow(window));
  progress_window_close();
  CHECK(!IsWindow(window));
  platform_shutdown();
}

// The user's theme setting, put back as it was when the test ends.
constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightTheme[] = L"AppsUseLightTheme";

class ThemeSetting {
 public:
  ThemeSetting() {
    DWORD size = sizeof(saved_);
    had_ = RegGetValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme,
                        RRF_RT_REG_DWORD, nullptr, &saved_,
                        &size) == ERROR_SUCCESS;
  }
  ~ThemeSetting() {
    if (had_)
      set(saved_);
    else
      remove();
  }
  ThemeSetting(const ThemeSetting&) = delete;
  ThemeSetting& operator=(const ThemeSetting&) = delete;

  static void set(DWORD light) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme, REG_DWORD,
                    &light, sizeof(light));
  }
  static void set_text(const wchar_t* light) {
    RegSetKeyValueW(
        HKEY_CURRENT_USER, kPersonalize, kLightTheme, REG_SZ, light,
        static_cast<DWORD>((std::wstring(light).size() + 1) * sizeof(wchar_t)));
  }
  static void remove() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, kLightTheme);
  }

 private:
  bool had_ = false;
  DWORD saved_ = 1;
};

void test_theme_setting() {
  g_test = "dark apps setting";
  const ThemeSetting keep;
  struct Case {
    std::function<void()> setting;
    bool dark;
  };
  const std::vector<Case> cases = {
      {[] { ThemeSetting::set(0); }, true},
      {[] { ThemeSetting::set(1); }, false},
      {[] { ThemeSetting::remove(); }, false},
      {[] { ThemeSetting::set_text(L"0"); }, false},  // not a number
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].setting();
    check(win32::apps_use_dark_theme() == cases[i].dark, "dark or light",
          __LINE__, "case " + std::to_string(i));
  }
}

// The text and background colours the window gives its label.
struct Colours {
  COLORREF text, background;
};
Colours label_colours(HWND window) {
  HWND label = FindWindowExW(window, nullptr, L"STATIC", nullptr);
  HDC context = CreateCompatibleDC(nullptr);
  SetTextColor(context, RGB(1, 2, 3));
  SetBkColor(context, RGB(4, 5, 6));
  SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(context),
               reinterpret_cast<LPARAM>(label));
  const Colours colours{GetTextColor(context), GetBkColor(context)};
  DeleteDC(context);
  return colours;
}

int height_of(const RECT& rect) { return rect.bottom - rect.top; }
int width_of(const RECT& rect) { return rect.right - rect.left; }

// The width of TEXT in the font of CONTROL, or in FONT where given.
int shown_width(HWND control, const std::wstring& text, const LOGFONTW* font) {
  HDC context = GetDC(control);
  HFONT made = font != nullptr ? CreateFontIndirectW(font) : nullptr;
  HGDIOBJ old = SelectObject(
      context, made != nullptr ? static_cast<HGDIOBJ>(made)
                               : reinterpret_cast<HGDIOBJ>(
                                     SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{0, 0};
  GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()),
                        &size);
  SelectObject(context, old);
  if (made != nullptr) DeleteObject(made);
  ReleaseDC(control, context);
  return size.cx;
}

int brightness(COLORREF colour) {
  return GetRValue(colour) + GetGValue(colour) + GetBValue(colour);
}

// The bar's track and the button's face: dark for dark apps (the button
// drawn by the window, its face and text as a dark window has them), the
// system's own for light ones.
struct ControlLook {
  bool bar_dark, button_owner_drawn, face_dark, text_light;
};
// The brightness of a control's pixel at (x, y) in hundredths of its client
// area, as the control draws itself into a memory bitmap.
int drawn_brightness(HWND control, int x_percent, int y_percent,
                     const std::function<void(HDC, const RECT&)>& draw) {
  RECT frame;
  GetClientRect(control, &frame);
  HDC screen = GetDC(nullptr);
  HDC context = CreateCompatibleDC(screen);
  HBITMAP picture =
      CreateCompatibleBitmap(screen, width_of(frame), height_of(frame));
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(context, picture);
  draw(context, frame);
  const int value =
      brightness(GetPixel(context, width_of(frame) * x_percent / 100,
                          height_of(frame) * y_percent / 100));
  SelectObject(context, old);
  DeleteObject(picture);
  DeleteDC(context);
  return value;
}

ControlLook control_look(HWND window) {
  HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  HWND button = FindWindowExW(window, nullptr, L"BUTTON", nullptr);
  const auto print = [bar](HDC context, const RECT&) {
    SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(context),
                 PRF_CLIENT | PRF_ERASEBKGND);
  };
  ControlLook look{};
  // The bar stands at 3 of 10: its track is on the right.
  look.bar_dark = drawn_brightness(bar, 90, 50, print) < 300;
  look.button_owner_drawn =
      (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_OWNERDRAW;
  if (!look.button_owner_drawn) return look;
  const auto draw = [window, button](HDC context, const RECT& frame) {
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = IDCANCEL;
    item.itemAction = ODA_DRAWENTIRE;
    item.hwndItem = button;
    item.hDC = context;
    item.rcItem = frame;
    SendMessageW(window, WM_DRAWITEM, IDCANCEL,
                 reinterpret_cast<LPARAM>(&item));
  };
  look.face_dark = drawn_brightness(button, 5, 50, draw) < 300;
  int lightest = 0;
  for (int x = 20; x < 80; ++x)
    lightest = std::max(lightest, drawn_brightness(button, x, 50, draw));
  look.text_light = lightest > 600;
  return look;
}

void test_progress_window_controls_theme() {
  g_test = "progress window bar and button colours";
  const ThemeSetting keep;
  CHECK(platform_startup(0, nullptr));
  ThemeSetting::set(0);
  HWND window = shown_progress_window();
  ControlLook look = control_look(window);
  CHECK(look.bar_dark && look.button_owner_drawn && look.face_dark &&
        look.text_light);
  ThemeSetting::set(1);
  SendMessageW(window, WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  look = control_look(window);
  CHECK(!look.bar_dark && !look.button_owner_drawn);
  HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  check(drawn_brightness(bar, 90, 50,
                         [bar](HDC context, const RECT&) {
                           SendMessageW(bar, WM_PRINTCLIENT,
                                        reinterpret_cast<WPARAM>(context),
                                        PRF_CLIENT | PRF_ERASEBKGND);
                         }) > 450,
        "a light track", __LINE__);
  // The button still cancels, drawn either way.
  ThemeSetting::set(0);
  SendMessageW(window, WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  PostMessageW(FindWindowExW(window, nullptr, L"BUTTON", nullptr), BM_CLICK, 0,
               0);
  progress_window_update(4, 10);
  CHECK(progress_window_cancelled());
  progress_window_close();
  platform_shutdown();
}

// Dark text on a light ground for light apps, light on dark for dark ones,
// and a change of the setting followed while the window is shown.
void test_progress_window_theme() {
  g_test = "progress window colours";
  const ThemeSetting keep;
  CHECK(platform_startup(0, nullptr));
  ThemeSetting::set(0);
  HWND window = shown_progress_window();
  CHECK(window != nullptr);
  Colours colours = label_colours(window);
  CHECK(brightness(colours.text) > 600 && brightness(colours.background) < 150);

  ThemeSetting::set(1);
  SendMessageW(window, WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  colours = label_colours(window);
  CHECK(colours.text == GetSysColor(COLOR_WINDOWTEXT));
  CHECK(brightness(colours.text) < brightness(colours.background));
  progress_window_close();

  ThemeSetting::set(1);
  window = shown_progress_window();
  colours = label_colours(window);
  CHECK(brightness(colours.text) < brightness(colours.background));
  ThemeSetting::set(0);
  SendMessageW(window, WM_SETTINGCHANGE, 0,
               reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  colours = label_colours(window);
  CHECK(brightness(colours.text) > 600 && brightness(colours.background) < 150);
  progress_window_close();
  platform_shutdown();
}

RECT child_frame(HWND window, const wchar_t* control_class) {
  RECT frame{};
  GetWindowRect(FindWindowExW(window, nullptr, control_class, nullptr), &frame);
  return frame;
}

int font_pixels(HWND control) {
  const auto font =
      reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  LOGFONTW described{};
  if (font == nullptr || !GetObjectW(font, sizeof(described), &described))
    return 0;
  return std::abs(described.lfHeight);
}

// A move to a monitor of half again the DPI: the frame the system suggests,
// a font half again as tall, and controls that grow with it and stay inside
// the window.
void test_progress_window_dpi() {
  g_test = "progress window DPI";
  CHECK(platform_startup(0, nullptr));
  HWND window = shown_progress_window();
  CHECK(window != nullptr);
  HWND label = FindWindowExW(window, nullptr, L"STATIC", nullptr);
  const int font_before = font_pixels(label);
  const RECT button_before = child_frame(window, L"BUTTON");
  RECT frame;
  GetWindowRect(window, &frame);
  CHECK(font_before > 0);

  const UINT dpi = static_cast<UINT>(GetDeviceCaps(GetDC(nullptr), LOGPIXELSY));
  const UINT higher = dpi * 3 / 2;
  const RECT suggested{frame.left + 10, frame.top + 20,
                       frame.left + 10 + width_of(frame) * 3 / 2,
                       frame.top + 20 + height_of(frame) * 3 / 2};
  SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(higher, higher),
               reinterpret_cast<LPARAM>(&suggested));
  RECT now;
  GetWindowRect(window, &now);
  CHECK(EqualRect(&now, &suggested));
  const int font_after = font_pixels(label);
  check(std::abs(font_after * 2 - font_before * 3) <= 2, "font scaled",
        __LINE__,
        std::to_string(font_before) + " -> " + std::to_string(font_after));
  const RECT button_after = child_frame(window, L"BUTTON");
  check(
      std::abs(height_of(button_after) * 2 - height_of(button_before) * 3) <= 6,
      "button scaled", __LINE__,
      std::to_string(height_of(button_before)) + " -> " +
          std::to_string(height_of(button_after)));
  RECT client;
  GetClientRect(window, &client);
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
  RECT inside;
  CHECK(IntersectRect(&inside, &client, &button_after) &&
        EqualRect(&inside, &button_after));
  progress_window_close();
  platform_shutdown();
}

// The dialogs' place: the frame of the last window destroyed while the
// watch lived, and the progress window centred in its monitor's work area.
void test_progress_window_place() {
  g_test = "progress window place";
  CHECK(platform_startup(0, nullptr));
  const RECT dialog{40, 30, 440, 330};
  {
    const win32::DialogPlaceWatch watch;
    HWND stand_in = CreateWindowExW(
        0, L"STATIC", L"dialog", WS_OVERLAPPEDWINDOW | WS_VISIBLE, dialog.left,
        dialog.top, width_of(dialog), height_of(dialog), nullptr, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    CHECK(stand_in != nullptr);
    RECT placed;
    GetWindowRect(stand_in, &placed);
    DestroyWindow(stand_in);
    const win32::ScreenFrame frame = win32::last_dialog_frame();
    CHECK(frame.left == placed.left && frame.top == placed.top &&
          frame.right == placed.right && frame.bottom == placed.bottom);
  }
  // Windows destroyed after the watch are not taken for a dialog.
  HWND later = CreateWindowExW(0, L"STATIC", L"later", WS_POPUP | WS_VISIBLE,
                               700, 500, 50, 50, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  DestroyWindow(later);
  CHECK(win32::last_dialog_frame().right != 750);

  HWND window = shown_progress_window();
  CHECK(window != nullptr);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromRect(&dialog, MONITOR_DEFAULTTONEAREST), &monitor);
  RECT frame;
  GetWindowRect(window, &frame);
  const RECT& work = monitor.rcWork;
  CHECK(std::abs((frame.left + frame.right) - (work.left + work.right)) <= 1);
  CHECK(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)) <= 1);
  progress_window_close();
  platform_shutdown();
}

// The name a screen reader reads out for a control, through the system's
// accessibility library (loaded here: its import library and libuuid both
// define the interface's identifier).
std::wstring accessible_name(HWND control) {
  using FromWindow = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
  HMODULE library = LoadLibraryW(L"oleacc.dll");
  const auto from_window =
      library == nullptr
          ? nullptr
          : reinterpret_cast<FromWindow>(reinterpret_cast<void (*)()>(
                GetProcAddress(library, "AccessibleObjectFromWindow")));
  if (from_window == nullptr) return L"(no oleacc)";
  IAccessible* accessible = nullptr;
  if (FAILED(from_window(control, OBJID_CLIENT, IID_IAccessible,
                         reinterpret_cast<void**>(&accessible))))
    return L"(no accessible object)";
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  std::wstring result = L"(no name)";
  if (accessible->get_accName(self, &name) == S_OK && name != nullptr)
    result = name;
  SysFreeString(name);
  accessible->Release();
  FreeLibrary(library);
  return result;
}

// What a screen reader and the keyboard meet: the bar named by the label
// before it and by its own text, the window's text; Tab reaches Cancel,
// where Return still does nothing and Space presses it.
void test_progress_window_access() {
  g_test = "progress window for screen readers and the keyboard";
  CHECK(platform_startup(0, nullptr));
  HWND window = shown_progress_window();
  CHECK(window != nullptr);
  HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  HWND button = FindWindowExW(window, nullptr, L"BUTTON", L"Cancel");
  wchar_t name[64] = {};
  GetWindowTextW(bar, name, 64);
  CHECK(std::wstring(name) == kWorking);
  HWND before = GetWindow(bar, GW_HWNDPREV);
  wchar_t label[64] = {};
  GetWindowTextW(before, label, 64);
  wchar_t label_class[16] = {};
  GetClassNameW(before, label_class, 16);
  CHECK(std::wstring(label) == kWorking &&
        std::wstring(label_class) == L"Static");
  CHECK(GetFocus() != button);
  CHECK(accessible_name(bar) == kWorking);

  PostMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
  progress_window_update(4, 10);
  CHECK(GetFocus() == button);
  PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
  PostMessageW(button, WM_KEYUP, VK_RETURN, 0);
  progress_window_update(5, 10);
  CHECK(!progress_window_cancelled());
  PostMessageW(button, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageW(button, WM_KEYUP, VK_SPACE, 0);
  progress_window_update(6, 10);
  CHECK(progress_window_cancelled());
  progress_window_close();
  platform_shutdown();
}

// --- Names kept free, old files replaced in one step, the clean-up ----------

// A file that appeared at a name kept free is not replaced: the new file
// waits, whole, and replaces it once agreed to, or leaves nothing when
// discarded.
void test_name_kept_free() {
  g_test = "name kept free";
  TempFolder folder;
  const std::wstring out = folder.file(L"ut.PNG");
  for (const bool agreed : {true, false}) {
    DeleteFileW(out.c_str());
    file_keep_name_free(text(out));
    NewFilePtr file = file_begin_new(text(out));
    CHECK(file != nullptr);
    if (file == nullptr) return;
    std::fputs("new", file_stream(*file));
    write_file(out, "other");
    CHECK(!file_put_in_place(std::move(file)));
    CHECK(contents(out) == "other");
    CHECK(file_waiting_for_name(text(folder.file(L"annan.PNG"))) == nullptr);
    NewFilePtr waiting = file_waiting_for_name(text(out));
    CHECK(waiting != nullptr);
    CHECK(file_waiting_for_name(text(out)) == nullptr);
    if (agreed) {
      CHECK(file_replaceable(text(out)));
      CHECK(file_put_in_place(std::move(waiting)));
      CHECK(contents(out) == "new");
    } else {
      waiting.reset();
      CHECK(contents(out) == "other");
    }
    CHECK(names(folder.path()) == std::vector<std::wstring>{L"ut.PNG"});
  }
  // Still free, a kept name is taken.
  const std::wstring fresh = folder.file(L"ny.PNG");
  file_keep_name_free(text(fresh));
  CHECK(put_new_file(fresh, "fresh"));
  CHECK(contents(fresh) == "fresh");
}

// An old file is replaced by ReplaceFileW: the new file takes the old one's
// creation time and its attributes (archive, not the hidden one of the file
// written), and no file kept aside is left.
void test_replace_keeps_the_old_file() {
  g_test = "replacing an old file";
  TempFolder folder;
  const std::wstring out = folder.file(L"ut.PNG");
  write_file(out, "old");
  FILETIME created{};
  HANDLE old = CreateFileW(out.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CHECK(old != INVALID_HANDLE_VALUE);
  SYSTEMTIME then = {2001, 2, 0, 3, 4, 5, 6, 0};
  SystemTimeToFileTime(&then, &created);
  CHECK(SetFileTime(old, &created, nullptr, nullptr));
  CloseHandle(old);
  // Where the file system keeps no creation time of its own (Wine on most
  // Linux file systems), there is none to keep.
  WIN32_FILE_ATTRIBUTE_DATA before{};
  CHECK(GetFileAttributesExW(out.c_str(), GetFileExInfoStandard, &before));
  const bool keeps_creation_time =
      CompareFileTime(&before.ftCreationTime, &created) == 0;
  CHECK(file_replaceable(text(out)));
  CHECK(put_new_file(out, "new"));
  CHECK(contents(out) == "new");
  WIN32_FILE_ATTRIBUTE_DATA data{};
  CHECK(GetFileAttributesExW(out.c_str(), GetFileExInfoStandard, &data));
  CHECK_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, 0ul);
  if (keeps_creation_time) {
    CHECK_EQ(CompareFileTime(&data.ftCreationTime, &created), 0l);
  } else {
    std::printf("(the creation time is not kept by this file system)\n");
  }
  CHECK(names(folder.path()) == std::vector<std::wstring>{L"ut.PNG"});
}

// The clean-up removes only names of exactly its own pattern: a file kept
// aside by a killed replacing (not hidden) goes, the look-alikes stay.
void test_clean_up_pattern() {
  g_test = "clean-up pattern";
  TempFolder folder;
  const std::vector<std::wstring> kept = {
      L".ut.PNG.download.part", L".ut.PNG.1234567g.part",
      L".ut.PNG.0123ABCD.part", L".ut.PNG.0123abcd0.part"};
  for (const std::wstring& name : kept) write_file(folder.file(name), "x");
  write_file(folder.file(L".ut.PNG.89abcdef.part"), "aside");
  CreateDirectoryW(folder.file(L".ut.PNG.00000000.part").c_str(), nullptr);
  CHECK(put_new_file(folder.file(L"ut.PNG"), "new"));
  std::vector<std::wstring> expected = kept;
  expected.push_back(L".ut.PNG.00000000.part");
  expected.push_back(L"ut.PNG");
  std::sort(expected.begin(), expected.end());
  CHECK(names(folder.path()) == expected);
}

// Names longer than the volume takes for one name are found beforehand.
void test_names_too_long() {
  g_test = "names too long";
  TempFolder folder;
  CHECK(file_check_new_name(text(folder.file(std::wstring(255, L'n')))) ==
        NewFileName::kUsable);
  CHECK(file_check_new_name(text(folder.file(
            std::wstring(252, L'n') + L".PNG"))) == NewFileName::kTooLong);
  CHECK(file_check_new_name(text(folder.file(std::wstring(33000, L'n')))) ==
        NewFileName::kTooLong);
}

// A name the system gives a device, with any extension, is found
// beforehand; names that only begin like one are files.
void test_device_names() {
  g_test = "device names";
  TempFolder folder;
  for (const wchar_t* name :
       {L"nul.PNG", L"NUL", L"con.png", L"Prn.PNG", L"aux.tar.png", L"COM1.PNG",
        L"com9.png", L"lpt1.PNG", L"LPT9", L"nul .PNG"}) {
    check(file_check_new_name(text(folder.file(name))) ==
              NewFileName::kDeviceName,
          "a device's name", __LINE__, narrow(std::wstring(name)));
  }
  for (const wchar_t* name : {L"nul2.PNG", L"console.png", L"com10.png",
                              L"COM0.PNG", L"lpt.png", L"xnul.png"}) {
    check(file_check_new_name(text(folder.file(name))) == NewFileName::kUsable,
          "a file's name", __LINE__, narrow(std::wstring(name)));
  }
}

// An old file looked at before the question and then replaced by another
// file is not replaced unasked: the new file waits, and replaces what
// stands there once agreed to.
void test_only_the_confirmed_file_is_replaced() {
  g_test = "only the confirmed file is replaced";
  TempFolder folder;
  const std::wstring out = folder.file(L"ut.PNG");
  write_file(out, "old");
  CHECK(file_check_new_name(text(out)) == NewFileName::kUsable);
  CHECK(file_replaceable(text(out)));
  NewFilePtr file = file_begin_new(text(out));
  CHECK(file != nullptr);
  if (file == nullptr) return;
  std::fputs("new", file_stream(*file));
  const std::wstring other = folder.file(L"other");
  write_file(other, "other");
  CHECK(MoveFileExW(other.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING));
  CHECK(!file_put_in_place(std::move(file)));
  CHECK(contents(out) == "other");
  NewFilePtr waiting = file_waiting_for_name(text(out));
  CHECK(waiting != nullptr);
  CHECK(file_replaceable(text(out)));
  CHECK(file_put_in_place(std::move(waiting)));
  CHECK(contents(out) == "new");
  CHECK(names(folder.path()) == std::vector<std::wstring>{L"ut.PNG"});
}

void test_replacing() {
  test_device_names();
  test_only_the_confirmed_file_is_replaced();
  test_name_kept_free();
  test_replace_keeps_the_old_file();
  test_clean_up_pattern();
  test_names_too_long();
}

// A new text replaces the title, the label and the bar's name; the bar's
// place and the cancelled state stay.
void test_progress_window_text() {
  g_test = "progress window text";
  CHECK(platform_startup(0, nullptr));
  // Before the window appears: it comes up with the newer text.
  progress_window_open(text(kWorking), u"Cancel", 0);
  progress_window_set_text(u"Part 1 of 3\u2026");
  progress_window_update(1, 10);
  HWND window = FindWindowW(kProgressClass, L"Part 1 of 3\u2026");
  CHECK(window != nullptr);
  progress_window_set_text(u"Part 2 of 3\u2026");
  CHECK(FindWindowW(kProgressClass, L"Part 2 of 3\u2026") == window);
  HWND label = FindWindowExW(window, nullptr, L"STATIC", nullptr);
  HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  wchar_t shown[64] = {};
  GetWindowTextW(label, shown, 64);
  CHECK(std::wstring(shown) == L"Part 2 of 3\u2026");
  CHECK(accessible_name(bar) == L"Part 2 of 3\u2026");
  CHECK_EQ(static_cast<long long>(SendMessageW(bar, PBM_GETPOS, 0, 0)), 100LL);
  // The whole text fits its label and the title its title bar, beside the
  // icon and the close button, for the longest text of a run and for one
  // that needs more than the window's usual width, which widens it.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  const int beside =
      GetSystemMetrics(SM_CXSMICON) + GetSystemMetrics(SM_CXSIZE);
  RECT before;
  GetWindowRect(window, &before);
  const std::wstring wide_text =
      L"Making round picture 100 of 100\u2026 " + std::wstring(60, L'W');
  for (const std::wstring& shown_text :
       {std::wstring(L"G\u00f6r rund bild 100 av 100\u2026"), wide_text}) {
    progress_window_set_text(text(shown_text));
    RECT after, label_frame;
    GetWindowRect(window, &after);
    GetClientRect(label, &label_frame);
    const int needed = shown_width(label, shown_text, nullptr);
    check(
        width_of(label_frame) >= needed, "the text fits", __LINE__,
        std::to_string(width_of(label_frame)) + " < " + std::to_string(needed));
    const int title = shown_width(label, shown_text, &metrics.lfCaptionFont);
    check(width_of(after) >= title + beside, "the title fits", __LINE__,
          std::to_string(width_of(after)) + " < " + std::to_string(title) +
              " + " + std::to_string(beside));
  }
  RECT widened;
  GetWindowRect(window, &widened);
  CHECK(width_of(widened) > width_of(before));
  Sleep(600);  // the window's first half second takes no key
  PostMessageW(window, WM_KEYDOWN, VK_ESCAPE, 0);
  progress_window_update(2, 10);
  CHECK(progress_window_cancelled());
  progress_window_set_text(u"Part 3 of 3\u2026");
  CHECK(progress_window_cancelled());
  CHECK(FindWindowW(kProgressClass, L"Part 3 of 3\u2026") == window);
  progress_window_close();
  // With no window open there is nothing to change.
  progress_window_set_text(u"After");
  progress_window_update(1, 10);
  CHECK(FindWindowW(kProgressClass, nullptr) == nullptr);
  platform_shutdown();
}

// --- The dialogs, answered as a user would -----------------------------------

// A top-level window of this process with the title, waited for up to 20
// seconds; null when none comes.
HWND wait_for_dialog(const std::wstring& title) {
  for (int i = 0; i < 400; ++i) {
    HWND found = FindWindowW(nullptr, title.c_str());
    DWORD process = 0;
    if (found != nullptr) GetWindowThreadProcessId(found, &process);
    if (found != nullptr && process == GetCurrentProcessId() &&
        IsWindowVisible(found))
      return found;
    Sleep(50);
  }
  return nullptr;
}

// Answers the dialog titled `title` from another thread once it is shown:
// `answer` gets its window (null when none came) and acts on it. Joined
// when it goes out of scope.
class DialogAnswer {
 public:
  DialogAnswer(std::wstring title, std::function<void(HWND)> answer)
      : thread_([title = std::move(title), answer = std::move(answer)] {
          HWND dialog = wait_for_dialog(title);
          // The dialog is shown before its folder is filled in.
          Sleep(500);
          answer(dialog);
        }) {}
  ~DialogAnswer() { thread_.join(); }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;

 private:
  std::thread thread_;
};

// The dialog's own buttons: OK (Open, Select Folder) and Cancel.
void press_dialog_button(HWND dialog, int button) {
  if (dialog != nullptr) PostMessageW(dialog, WM_COMMAND, button, 0);
}

// A box takes no key in its first half second: Return, Space and Escape
// then leave it standing; Return afterwards presses OK.
void test_box_early_keys() {
  g_test = "message box ignores early keys";
  // No progress window came before this box.
  progress_window_open(u"Working", u"Cancel", 0);
  progress_window_close();
  const std::wstring title = L"Rondelo box test";
  bool stood = false;
  {
    std::thread keys([&title, &stood] {
      HWND box = wait_for_dialog(title);
      if (box == nullptr) return;
      HWND ok = GetDlgItem(box, IDOK);
      for (const WPARAM key : {VK_RETURN, VK_SPACE, VK_ESCAPE}) {
        PostMessageW(ok, WM_KEYDOWN, key, 0);
        PostMessageW(ok, WM_KEYUP, key, 0);
      }
      Sleep(300);
      stood = IsWindow(box) != FALSE;
      Sleep(400);
      PostMessageW(ok, WM_KEYDOWN, VK_RETURN, 0);
      PostMessageW(ok, WM_KEYUP, VK_RETURN, 0);
      for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
      if (IsWindow(box)) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
    });
    const BoxAnswer answer =
        platform_message_box(nullptr, u"Done.", text(title),
                             BoxButtons::kOkCancel, BoxIcon::kInformation);
    CHECK(answer == BoxAnswer::kOk);
    keys.join();
  }
  CHECK(stood);
}

// The folder dialog starts in its folder, where OK without typing chooses
// that folder; Cancel (and closing) cancel; a start folder that does not
// exist still shows the dialog.
void test_folder_dialog() {
  g_test = "folder dialog";
  CHECK(platform_startup(0, nullptr));
  TempFolder folder;
  const std::wstring start = folder.file(L"m\u00e5l");
  CreateDirectoryW(start.c_str(), nullptr);
  const std::wstring title = L"Spara de runda bilderna i";
  {
    const DialogAnswer answer(
        title, [](HWND dialog) { press_dialog_button(dialog, IDOK); });
    const DialogResult result = file_dialog_folder(text(title), text(start));
    CHECK(result.outcome == DialogOutcome::kChosen);
    CHECK(result.paths.size() == 1);
    const Text chosen = result.paths.empty() ? Text() : result.paths[0];
    check(file_same(chosen, text(start)), "the start folder", __LINE__,
          narrow(chosen));
  }
  {
    const DialogAnswer answer(
        title, [](HWND dialog) { press_dialog_button(dialog, IDCANCEL); });
    const DialogResult result = file_dialog_folder(text(title), text(start));
    CHECK(result.outcome == DialogOutcome::kCancelled);
    CHECK(result.paths.empty());
  }
  {
    const DialogAnswer answer(title, [](HWND dialog) {
      if (dialog != nullptr) PostMessageW(dialog, WM_CLOSE, 0, 0);
    });
    const DialogResult result =
        file_dialog_folder(text(title), text(folder.file(L"saknas")));
    CHECK(result.outcome == DialogOutcome::kCancelled);
  }
  platform_shutdown();
}

// --- Pictures handed over by later programs ----------------------------------

// A program of its own: this test program with `tail` after its path,
// started in `folder` (the current one when empty). Its exit code, or 99
// when it could not be started or did not end; messages are handled while
// it runs, as the first program handles them in its open dialog.
DWORD run_child(const std::wstring& tail, const std::wstring& folder = L"") {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + tail;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup,
                      &process))
    return 99;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (GetTickCount64() < deadline &&
         MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100,
                                   QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  DWORD code = 99;
  if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  else
    TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// In the child: 1 when its pictures went to the first program, 0 when it
// is the first itself.
int hand_over_child() {
  return win32::hand_over_to_first_run(
             handed_over_pictures(platform_program_parameters()))
             ? 1
             : 0;
}

int g_arrivals = 0;
bool g_taking = true;
bool count_arrival(void*, const std::vector<Text>&) {
  ++g_arrivals;
  return g_taking;
}

// A message to the first program's window, as a later one sends it.
bool send_to_receiver(ULONG_PTR tag, const Text& data, DWORD bytes) {
  HWND receiver =
      FindWindowExW(HWND_MESSAGE, nullptr, L"RondeloPictureReceiver", nullptr);
  COPYDATASTRUCT message{tag, bytes, const_cast<char16_t*>(data.data())};
  return receiver != nullptr &&
         SendMessageW(receiver, WM_COPYDATA, 0,
                      reinterpret_cast<LPARAM>(&message)) == TRUE;
}

// The first program takes the pictures of later ones, as they come and
// as full paths, until it stops; a later one then is the first itself.
// Messages of another kind or naming no existing file are refused.
void test_hand_over() {
  g_test = "pictures handed over by later programs";
  TempFolder folder;
  const std::wstring a = folder.file(L"a.jpg"),
                     b = folder.file(L"b \u00e5.jpg"),
                     c = folder.file(L"c.jpg"), d = folder.file(L"d.jpg");
  for (const std::wstring& picture : {a, b, c, d}) write_file(picture, "jpeg");
  CHECK(!win32::hand_over_to_first_run({}));
  CHECK(!win32::hand_over_to_first_run({text(a)}));
  win32::on_pictures_arrived(count_arrival, nullptr);
  // A relative path, as given in another working folder.
  CHECK_EQ(run_child(L"--hand-over " + quoted(L"b \u00e5.jpg"), folder.path()),
           1ul);
  CHECK_EQ(run_child(L"--hand-over /SWEDISH " + quoted(c)), 1ul);
  CHECK_EQ(g_arrivals, 2);
  CHECK(win32::pictures_from_later_programs() ==
        std::vector<Text>({text(b), text(c)}));

  const Text existing = text(d);
  const DWORD bytes = static_cast<DWORD>(existing.size() * sizeof(char16_t));
  CHECK(!send_to_receiver(0x1234, existing, bytes));
  CHECK(!send_to_receiver(0x524E444C, existing, bytes - 1));
  CHECK(!send_to_receiver(0x524E444C, text(folder.file(L"saknas.jpg")),
                          bytes + 4));
  CHECK(!send_to_receiver(0x524E444C, text(folder.path()),
                          static_cast<DWORD>(folder.path().size() * 2)));
  // Refused (the open dialog was answered): the sender is told, and the
  // pictures are not in the list.
  g_taking = false;
  CHECK(!send_to_receiver(0x524E444C, existing, bytes));
  CHECK_EQ(g_arrivals, 3);
  CHECK_EQ(win32::pictures_from_later_programs().size(), std::size_t{2});
  g_taking = true;
  CHECK(send_to_receiver(0x524E444C, existing, bytes));
  CHECK_EQ(g_arrivals, 4);
  CHECK(win32::pictures_from_later_programs() ==
        std::vector<Text>({text(b), text(c), existing}));

  win32::stop_taking_pictures();
  CHECK(!send_to_receiver(0x524E444C, existing, bytes));
  // Without the first program the child is the first itself, at once.
  const ULONGLONG before = GetTickCount64();
  CHECK_EQ(run_child(L"--hand-over " + quoted(d)), 0ul);
  check(GetTickCount64() - before < 5000, "no wait for a first program",
        __LINE__);
  CHECK_EQ(g_arrivals, 4);
  // Nothing without pictures: no program to hand them to is looked for.
  CHECK_EQ(run_child(L"--hand-over /ENGLISH"), 0ul);
}

// --- The open dialog with handed-over pictures -------------------------------

// The text of the dialog's file-name field, the first edit control in it.
std::wstring field_text(HWND dialog) {
  HWND field = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (std::wstring(name) != L"Edit") return TRUE;
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&field));
  wchar_t text_in_field[4096] = {};
  if (field != nullptr) GetWindowTextW(field, text_in_field, 4096);
  return text_in_field;
}

// The dialog's check box of the other pictures handed over, or null.
HWND others_box(HWND dialog) {
  HWND box = nullptr;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t name[16] = {}, label[16] = {};
        GetClassNameW(child, name, 16);
        GetWindowTextW(child, label, 16);
        if (std::wstring(name) != L"Button" || !IsWindowVisible(child) ||
            std::wstring(label).rfind(L"Also take", 0) != 0)
          return TRUE;
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&box));
  return box;
}

std::wstring window_text(HWND window) {
  wchar_t text_in_window[4096] = {};
  if (window != nullptr) GetWindowTextW(window, text_in_window, 4096);
  return text_in_window;
}

void set_field(HWND dialog, const std::wstring& text_in_field) {
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM text_to_set) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (std::wstring(name) != L"Edit") return TRUE;
        SetWindowTextW(child, reinterpret_cast<const wchar_t*>(text_to_set));
        return FALSE;
      },
      reinterpret_cast<LPARAM>(text_in_field.c_str()));
}

// What the open dialog's child does before and as it answers, from its
// second parameter, a "+"-separated list: "edit=NAME" types NAME into the
// field, "go=FOLDER" goes into FOLDER (typed into the field, with OK),
// "arrive=PATH" has a later program hand PATH over (and waits for it),
// "box-off" turns the check box off, "empty" empties the field,
// "arrive-at-ok=PATH" starts a later program handing PATH over at the
// moment OK is pressed; OK is pressed last. A later program's exit codes
// (1 handed over, 0 its own run) are kept in order.
struct ChildAnswer {
  std::wstring field;         // the field as the dialog came up
  std::wstring field_at_ok;   // and as OK was pressed
  std::wstring box_label;     // the check box's text before OK
  std::vector<DWORD> handed;  // each later program's exit code
};

void answer_open_dialog(HWND dialog, const std::wstring& actions,
                        ChildAnswer& answer) {
  if (dialog == nullptr) return;
  answer.field = field_text(dialog);
  std::thread late;
  for (std::size_t start = 0; start <= actions.size();) {
    std::size_t end = actions.find(L'+', start);
    if (end == std::wstring::npos) end = actions.size();
    const std::wstring action = actions.substr(start, end - start);
    start = end + 1;
    if (action.rfind(L"edit=", 0) == 0) {
      set_field(dialog, action.substr(5));
    } else if (action == L"empty") {
      set_field(dialog, L"");
    } else if (action == L"box-off") {
      SendMessageW(others_box(dialog), BM_CLICK, 0, 0);
    } else if (action.rfind(L"arrive=", 0) == 0) {
      answer.handed.push_back(
          run_child(L"--hand-over " + quoted(action.substr(7))));
      Sleep(200);
    } else if (action.rfind(L"go=", 0) == 0) {
      set_field(dialog, action.substr(3));
      press_dialog_button(dialog, IDOK);
      Sleep(1000);
    } else if (action.rfind(L"arrive-at-ok=", 0) == 0) {
      const std::wstring picture = action.substr(13);
      answer.field_at_ok = field_text(dialog);
      answer.box_label = window_text(others_box(dialog));
      press_dialog_button(dialog, IDOK);
      answer.handed.push_back(run_child(L"--hand-over " + quoted(picture)));
      return;
    }
  }
  answer.field_at_ok = field_text(dialog);
  answer.box_label = window_text(others_box(dialog));
  press_dialog_button(dialog, IDOK);
  for (int i = 0; i < 40 && IsWindow(dialog); ++i) Sleep(50);
  if (IsWindow(dialog)) press_dialog_button(dialog, IDCANCEL);
}

// In the child: the first program, with the pictures on its command line,
// shows the open dialog and answers it as `actions` say (at least OK, and
// Cancel when OK chooses nothing). The result file gets the field as it
// came up and as OK was pressed, the check box's text, the outcome, the
// later programs' exit codes and every chosen path, a line each.
int open_dialog_child(const std::wstring& result_file,
                      const std::wstring& actions) {
  win32::hand_over_to_first_run(
      handed_over_pictures(platform_program_parameters()));
  if (!platform_startup(0, nullptr)) return 3;
  ChildAnswer answer;
  DialogResult result;
  {
    const DialogAnswer dialog_answer(L"Browse", [&](HWND dialog) {
      answer_open_dialog(dialog, actions, answer);
    });
    result = file_dialog_open(u"Browse", u"",
                              {{u"*.JPG;*.JPEG", {u"*.JPG", u"*.JPEG"}}},
                              {u"Also take 1 other picture handed over",
                               u"Also take the %1 other pictures handed over"});
  }
  std::wstring codes;
  for (const DWORD code : answer.handed)
    codes += (codes.empty() ? L"" : L" ") + std::to_wstring(code);
  std::wstring lines = answer.field + L"\n" + answer.field_at_ok + L"\n" +
                       answer.box_label + L"\n" +
                       std::to_wstring(static_cast<int>(result.outcome)) +
                       L"\n" + codes + L"\n";
  for (const Text& path : result.paths)
    lines += std::wstring(path.begin(), path.end()) + L"\n";
  HANDLE file = CreateFileW(result_file.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, lines.data(), static_cast<DWORD>(lines.size() * 2),
              &written, nullptr);
    CloseHandle(file);
  }
  platform_shutdown();
  return result.outcome == DialogOutcome::kChosen ? 0 : 1;
}

// What the child's open dialog showed and gave: the field, the check box's
// text, the outcome, the later programs' exit codes and the chosen paths.
struct OpenedChild {
  std::wstring field;
  std::wstring field_at_ok;
  std::wstring box_label;
  int outcome = -1;
  std::wstring handed;
  std::vector<std::wstring> paths;
};

OpenedChild open_dialog_in_child(const std::wstring& pictures,
                                 const std::wstring& folder,
                                 const std::wstring& actions = L"ok") {
  const std::wstring result_file = folder + L"\\result.txt";
  run_child(L"--open-dialog " + quoted(result_file) + L" " + quoted(actions) +
                L" " + pictures,
            folder);
  OpenedChild opened;
  HANDLE file = CreateFileW(result_file.c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return opened;
  std::wstring all(65536, L'\0');
  DWORD read = 0;
  ReadFile(file, all.data(), static_cast<DWORD>(all.size() * 2), &read,
           nullptr);
  CloseHandle(file);
  DeleteFileW(result_file.c_str());
  all.resize(read / 2);
  std::vector<std::wstring> lines;
  for (std::size_t start = 0, end;
       (end = all.find(L'\n', start)) != std::wstring::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  if (lines.size() < 5) return opened;
  opened.field = lines[0];
  opened.field_at_ok = lines[1];
  opened.box_label = lines[2];
  opened.outcome = std::stoi(lines[3]);
  opened.handed = lines[4];
  opened.paths.assign(lines.begin() + 5, lines.end());
  return opened;
}

// Whether `paths` name exactly `pictures`, in that order.
bool same_pictures(const std::vector<std::wstring>& paths,
                   const std::vector<std::wstring>& pictures) {
  if (paths.size() != pictures.size()) return false;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (!file_same(text(paths[i]), text(pictures[i]))) return false;
  return true;
}

std::string narrow_all(const std::vector<std::wstring>& paths) {
  std::string all;
  for (const std::wstring& path : paths) {
    all.push_back('[');
    all.append(narrow(path));
    all.push_back(']');
  }
  return all;
}

// Three pictures handed over: all three selected, no check box, and OK
// takes them, in the order given.
void test_open_dialog_with_pictures() {
  g_test = "open dialog with handed-over pictures";
  TempFolder folder;
  const std::vector<std::wstring> pictures = {folder.file(L"ett.jpg"),
                                              folder.file(L"tv\u00e5 b.jpg"),
                                              folder.file(L"tre.JPG")};
  std::wstring tail;
  for (const std::wstring& picture : pictures) {
    write_file(picture, "jpeg");
    tail += quoted(picture) + L" ";
  }
  const OpenedChild opened = open_dialog_in_child(tail, folder.path());
  check(opened.field == L"\"ett.jpg\" \"tv\u00e5 b.jpg\" \"tre.JPG\"",
        "the field", __LINE__, narrow(opened.field));
  check(opened.box_label.empty(), "no check box", __LINE__,
        narrow(opened.box_label));
  CHECK_EQ(opened.outcome, static_cast<int>(DialogOutcome::kChosen));
  check(same_pictures(opened.paths, pictures), "the pictures", __LINE__,
        narrow_all(opened.paths));
}

// The pictures of the dialog's folder in its field, the others (another
// folder, and folders of 348 and 425 characters, as "Send to" gives them
// together) named by the check box: OK takes them all in the order handed
// over, and with the box turned off the field's alone.
void test_open_dialog_other_folders() {
  g_test = "open dialog with pictures of several folders";
  TempFolder folder;
  const std::wstring other = folder.file(L"annan");
  CreateDirectoryW(other.c_str(), nullptr);
  const std::wstring deep = deep_folder(folder.path(), 348);
  const std::wstring deeper = deep_folder(other, 425);
  const std::vector<std::wstring> pictures = {
      folder.file(L"first.jpg"), other + L"\\second.jpg", deep + L"\\third.jpg",
      folder.file(L"fourth.jpg"), deeper + L"\\fifth.jpg"};
  std::wstring tail;
  for (const std::wstring& picture : pictures) {
    write_file(L"\\\\?\\" + picture, "jpeg");
    tail += quoted(picture) + L" ";
  }
  const OpenedChild opened = open_dialog_in_child(tail, folder.path());
  check(opened.field == L"\"first.jpg\" \"fourth.jpg\"", "the field", __LINE__,
        narrow(opened.field));
  check(opened.box_label == L"Also take the 3 other pictures handed over",
        "the check box", __LINE__, narrow(opened.box_label));
  CHECK_EQ(opened.outcome, static_cast<int>(DialogOutcome::kChosen));
  check(same_pictures(opened.paths, pictures), "every picture in order",
        __LINE__, narrow_all(opened.paths));

  const OpenedChild box_off =
      open_dialog_in_child(tail, folder.path(), L"box-off");
  check(same_pictures(box_off.paths, {pictures[0], pictures[3]}),
        "the field's pictures alone", __LINE__, narrow_all(box_off.paths));
}

// A picture in a folder of 260 characters or more, which the dialog cannot
// open, and one of the same name in the working folder: the field stays
// empty, the check box names the picture and a second one that a later
// program hands over from the same folder, and OK with the empty field
// takes the two, never the other one. With the box off OK takes nothing.
void test_open_dialog_deep_picture() {
  g_test = "open dialog with pictures in a deep folder";
  TempFolder folder;
  const std::wstring decoy = folder.file(L"photo.jpg");
  write_file(decoy, "decoy");
  // Folders with short names of their own, and folders of 8.3 names,
  // which have no shorter ones.
  std::wstring compact = folder.path();
  while (compact.size() < 348) {
    compact += L"\\abcdefgh";
    CreateDirectoryW((L"\\\\?\\" + compact).c_str(), nullptr);
  }
  for (const std::wstring& deep : {deep_folder(folder.path(), 348), compact}) {
    const std::wstring picture = deep + L"\\photo.jpg";
    const std::wstring second = deep + L"\\andra.jpg";
    write_file(L"\\\\?\\" + picture, "picture");
    write_file(L"\\\\?\\" + second, "picture");
    const OpenedChild opened = open_dialog_in_child(
        quoted(picture), folder.path(), L"arrive=" + second);
    check(opened.field.empty(), "the field", __LINE__, narrow(opened.field));
    CHECK(opened.handed == L"1");
    check(opened.box_label == L"Also take the 2 other pictures handed over",
          "the check box", __LINE__, narrow(opened.box_label));
    CHECK_EQ(opened.outcome, static_cast<int>(DialogOutcome::kChosen));
    check(same_pictures(opened.paths, {picture, second}), "both pictures",
          __LINE__, narrow_all(opened.paths));
    const OpenedChild box_off =
        open_dialog_in_child(quoted(picture), folder.path(), L"box-off");
    CHECK_EQ(box_off.outcome, static_cast<int>(DialogOutcome::kCancelled));
  }
}

// A picture a later program hands over never changes the field: the user
// narrowed it to one picture, the arrival joins the check box, and OK takes
// the one and the arrival. One that arrives while the dialog shows another
// folder (the user went into a subfolder) joins the box too.
void test_open_dialog_arrivals() {
  g_test = "pictures arriving while the open dialog is up";
  TempFolder folder;
  const std::wstring other = folder.file(L"annan");
  const std::wstring sub = folder.file(L"under");
  CreateDirectoryW(other.c_str(), nullptr);
  CreateDirectoryW(sub.c_str(), nullptr);
  const std::wstring one = folder.file(L"first.jpg"),
                     two = folder.file(L"first2.jpg"),
                     late = other + L"\\late.jpg", inner = sub + L"\\s1.jpg";
  for (const std::wstring& picture : {one, two, late, inner})
    write_file(picture, "jpeg");
  const OpenedChild edited =
      open_dialog_in_child(quoted(one) + L" " + quoted(two), folder.path(),
                           L"edit=first2.jpg+arrive=" + late);
  CHECK(edited.handed == L"1");
  check(edited.field_at_ok == L"first2.jpg", "the field as the user left it",
        __LINE__, narrow(edited.field_at_ok));
  check(edited.box_label == L"Also take 1 other picture handed over",
        "the check box", __LINE__, narrow(edited.box_label));
  check(same_pictures(edited.paths, {two, late}), "the chosen and the arrival",
        __LINE__, narrow_all(edited.paths));

  const OpenedChild elsewhere = open_dialog_in_child(
      quoted(one), folder.path(), L"go=under+edit=s1.jpg+arrive=" + late);
  CHECK(elsewhere.handed == L"1");
  check(same_pictures(elsewhere.paths, {inner, late}),
        "the subfolder's picture and the arrival", __LINE__,
        narrow_all(elsewhere.paths));
}

// A later program that hands its picture over at the moment the first one
// takes its dialog's answer either joins the run (and ends) or runs on its
// own: never both, never neither.
void test_open_dialog_arrival_at_the_answer() {
  g_test = "a picture arriving as the open dialog is answered";
  TempFolder folder;
  const std::wstring one = folder.file(L"first.jpg"),
                     late = folder.file(L"late.jpg");
  write_file(one, "jpeg");
  write_file(late, "jpeg");
  for (int round = 0; round < 3; ++round) {
    const OpenedChild opened = open_dialog_in_child(quoted(one), folder.path(),
                                                    L"arrive-at-ok=" + late);
    const bool joined = opened.handed == L"1";
    check(joined || opened.handed == L"0", "the later program ended", __LINE__,
          narrow(opened.handed));
    const std::vector<std::wstring> wanted =
        joined ? std::vector<std::wstring>{one, late}
               : std::vector<std::wstring>{one};
    check(same_pictures(opened.paths, wanted),
          joined ? "joined: taken once" : "on its own: not taken", __LINE__,
          narrow_all(opened.paths));
  }
}

}  // namespace

// The lines given to OutputDebugStringW, caught as the exception it raises
// for a debugger (the wide one, or the narrow one it falls back to).
std::vector<std::string> g_debug_lines;

LONG CALLBACK catch_debug_line(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  constexpr DWORD kNarrow = 0x40010006;  // DBG_PRINTEXCEPTION_C
  constexpr DWORD kWide = 0x4001000A;    // DBG_PRINTEXCEPTION_WIDE_C
  if (record.NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const auto text = record.ExceptionInformation[1];
  if (record.ExceptionCode == kWide)
    g_debug_lines.push_back(narrow(reinterpret_cast<const wchar_t*>(text)));
  else if (record.ExceptionCode == kNarrow &&
           (g_debug_lines.empty() || g_debug_lines.back().empty()))
    g_debug_lines.push_back(reinterpret_cast<const char*>(text));
  return EXCEPTION_CONTINUE_SEARCH;
}

// The cause of a failed file call goes to the debugger's output as one
// line with the step, the call, its file and the system's text; nothing goes
// there without a cause or for a shortage.
void test_causes() {
  g_test = "causes";
  TempFolder folder;
  void* handler = AddVectoredExceptionHandler(1, catch_debug_line);
  platform_forget_cause();
  platform_tell_cause(u"Save image", nullptr);
  CHECK(g_debug_lines.empty());
  const std::wstring missing = folder.file(L"missing\\out.png");
  CHECK(!file_begin_new(text(missing)));
  platform_tell_cause(u"Save image", u"a.jpg");
  CHECK_EQ(g_debug_lines.size(), std::size_t{1});
  const std::string line = g_debug_lines.empty() ? "" : g_debug_lines[0];
  const std::string start =
      "rondelo: a.jpg: Save image: CreateFileW 'out.png': ";
  check(line.rfind(start, 0) == 0 &&
            line.find("(error 3)\n") != std::string::npos,
        "the line names the step, the call and its error", __LINE__, line);
  g_debug_lines.clear();
  file_note_absence(text(folder.file(L"gone.jpg")));
  platform_tell_cause(u"The file does not exist", nullptr);
  const std::string absent = g_debug_lines.empty() ? "" : g_debug_lines[0];
  check(absent.rfind("rondelo: The file does not exist: GetFileAttributesW "
                     "'gone.jpg': ",
                     0) == 0 &&
            absent.find("(error 2)\n") != std::string::npos,
        "a missing picture's line names the call and its file", __LINE__,
        absent);
  g_debug_lines.clear();
  platform_note_cause("a cause");
  platform_note_shortage();
  platform_tell_cause(u"Save image", nullptr);
  CHECK(g_debug_lines.empty());
  RemoveVectoredExceptionHandler(handler);
}

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && std::wstring(argv[1]) == L"--child") return child_main();
  if (argc > 1 && std::wstring(argv[1]) == L"--hand-over")
    return hand_over_child();
  if (argc > 3 && std::wstring(argv[1]) == L"--open-dialog")
    return open_dialog_child(argv[2], argv[3]);
  const std::vector<std::function<void()>> tests = {
      test_program_parameters,
      test_file_sizes,
      test_drive_sizes,
      test_backslash_and_parent_paths,
      test_long_paths,
      test_long_path_form,
      test_files_in_deep_folder,
      test_replaceable,
      test_file_contents,
      test_new_files,
      test_dialog_setup,
      test_handed_over_picture,
      test_handed_over_pictures,
      test_deep_picture_start,
      test_upper_case,
      test_language_switch,
      test_startup,
      test_progress_window,
      test_progress_window_behind_another,
      test_theme_setting,
      test_progress_window_theme,
      test_progress_window_controls_theme,
      test_progress_window_dpi,
      test_progress_window_place,
      test_progress_window_access,
      test_progress_window_text,
      test_folder_dialog,
      test_box_early_keys,
      test_hand_over,
      test_open_dialog_with_pictures,
      test_open_dialog_other_folders,
      test_open_dialog_deep_picture,
      test_open_dialog_arrivals,
      test_open_dialog_arrival_at_the_answer,
      test_replacing,
      test_causes};
  for (const auto& test : tests) test();
  std::printf("%d passed, %d failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
