// Pieces shared by the Linux backends: descriptors, file-name mapping, locale
// lookup and file-dialog filter parsing. Internal to platform/ and its tests;
// the core sees only platform/platform.h.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace posix {

// Closes a file descriptor when it goes out of scope, unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// --- File names --------------------------------------------------------------
//
// Linux file names are bytes. Valid UTF-8 maps to UTF-16; every byte that is
// not part of a valid UTF-8 sequence becomes the lone low surrogate
// U+DC00 + byte (U+DC80..U+DCFF), and turns back into exactly that byte. So
// any name survives bytes -> text -> bytes unchanged.

Text text_from_native(std::string_view bytes);

// The bytes of a text as a file name. Escaped bytes come back as they were;
// any other lone surrogate, which no file name decodes to, is written in the
// three-byte form UTF-8 would give its code point. A text holding U+0000
// names no file (the system would cut the name there) and gives nullopt.
std::optional<std::string> native_from_text(const Text& text);
// The same into `out`, NUL-terminated, taking no memory; false for a text
// holding U+0000 or a name that does not fit `capacity` bytes.
bool native_into(const Text& text, char* out, std::size_t capacity);

// A text as valid UTF-8 for display (titles, messages): a lone surrogate
// becomes U+FFFD.
std::string utf8_for_display(const Text& text);

// --- Locale ------------------------------------------------------------------

// The Windows locale identifier of a POSIX locale name such as "sv_SE",
// "sv_SE.UTF-8" or "de_DE@euro" (encoding and modifier ignored, language
// and territory matched without regard to case). A bare language ("sv")
// gives its main territory's identifier. "C", "POSIX", empty and unknown
// names give 1033 (en-US).
std::uint32_t lcid_from_locale_name(std::string_view name);

// The locale the user's messages follow: the first of `lc_all`,
// `lc_messages`, `lang` that is set and not empty (null counts as unset),
// mapped by lcid_from_locale_name; 1033 when none is.
std::uint32_t lcid_from_environment(const char* lc_all, const char* lc_messages,
                                    const char* lang);

// lcid_from_environment of this process's LC_ALL, LC_MESSAGES and LANG.
std::uint32_t lcid_of_user();

// The identifier of Swedish as used in Sweden, the one locale whose users
// the program speaks Swedish to.
inline constexpr std::uint32_t kLcidSwedishOfSweden = 1053;

// --- File-dialog filters -----------------------------------------------------

// A glob (UTF-8, for GtkFileFilter or fnmatch) that matches the names a
// Windows filter `pattern` matches, letter case ignored the way upper-casing
// compares: every letter becomes the bracket of all code units with the same
// upper case, so "*.JPG" becomes "*.[Jj][Pp][Gg]". "*" and "?" keep their
// meaning; "[" and "\\", which are no wildcards in a Windows filter, are
// bracketed so that they match themselves.
std::string case_insensitive_glob(const Text& pattern);

// Every code unit whose simple upper case is `unit`'s upper case, `unit`
// included, in increasing order ('i' gives "I", "i" and U+0131 dotless i).
std::u16string same_upper_case(char16_t unit);

// The folder and the name a dialog starts with, from its default path: the
// part after the last '/' is the name and the part before it the folder ("/"
// for a path like "/photo.jpg"); without a '/' the whole text is the name and
// the folder is empty. A name holding a control character is cleared.
struct DialogStart {
  Text folder;
  Text name;
};
DialogStart split_default_path(const Text& default_path);

// --- Memory ------------------------------------------------------------------

// Makes every thread allocate from one arena of the C library, so that the
// address space reserved stays near the memory used. Called first at
// start-up, before any thread is made.
void share_one_malloc_arena();

// --- New files ---------------------------------------------------------------
//
// A new file that cannot be made without a name is written under a hidden
// temporary name beside its final one: the prefix, 8 hexadecimal digits and
// the suffix.

inline constexpr const char* kTemporarySuffix = ".part";

// "." and the final name's last part (its first 200 bytes), then ".".
std::string temporary_prefix(const std::string& base);

// Folder and last part of a name: "a/b.png" gives "a" and "b.png", "b.png"
// gives "." and "b.png", "/b.png" gives "/" and "b.png". False when the
// last part is empty, "." or "..".
bool split_name(const std::string& name, std::string& folder,
                std::string& base);

// The name of the file that `name` leads to: `name` itself where no
// symbolic link stands there, else the end of its links (which need not
// exist). False for a link that leads to no file a new one could replace or
// be: a loop, a folder, or a name in a folder that does not exist.
bool follow_links(const std::string& name, std::string& target);

// file_begin_new as it works where files without a name cannot be made:
// always under a temporary name.
NewFilePtr file_begin_new_named(const Text& path);

// --- Causes of failures ------------------------------------------------------

// Notes "CALL: TEXT" as the cause of a failure (platform_note_cause), TEXT
// the system's text for `error`, an errno value; ENOMEM is a shortage
// (platform_note_shortage).
void note_failed_call(const char* call, int error);
// The same for a call on a file: "CALL 'NAME': TEXT", NAME the last part of
// `path` (see causes::join_call_file_and_text).
void note_failed_call(const char* call, const char* path, int error);
// Notes why the symbolic link at `name` leads to no file that a new one
// could replace or be (follow_links failed): a folder, a loop, a folder
// that does not exist.
void note_link_leading_nowhere(const char* name);

}  // namespace posix
