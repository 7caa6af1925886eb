// The thin layer between the portable core and the system it runs on.
// This header (with text.h for the text type) is all the core sees; each
// backend (gtk/, scripted/, win32/) implements it in its own folder, the
// parts they share live in posix/ and common/, and the build picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/text.h"

// --- Start-up and shut-down --------------------------------------------------

// Brings up the desktop toolkit. argc/argv are the process's own; a backend
// that reads its command line elsewhere ignores them. Returns false when the
// desktop cannot be reached; a one-line reason has then been written to
// stderr and nothing needs to be shut down.
bool platform_startup(int argc, char** argv);
void platform_shutdown();

// --- Dialogs and message boxes -----------------------------------------------

// Modal file dialogs. `types` is the list of file types the dialog offers,
// the first one selected first. No existence check, no overwrite question,
// the working directory is kept. A default path without a folder leaves the
// start to the platform: its usual place, such as the folder last used.
//
// A dialog ends in one of three ways, which the caller tells apart: the user
// chose a file (its full path, never empty), the user cancelled or closed
// the dialog, or the dialog failed (it could not be shown, or what the user
// chose cannot be named as a path here). A failure is never reported as a
// cancel, so that the user learns that the choice was lost.
enum class DialogOutcome { kChosen, kCancelled, kFailed };
struct DialogResult {
  DialogOutcome outcome = DialogOutcome::kCancelled;
  std::vector<Text> paths;  // every chosen full path, at least one where
                            // chosen, none otherwise
};
// One entry of a file dialog's list of file types: the name the list shows
// and the patterns of the files it shows, each a wildcard of the Windows
// dialogs such as "*.JPG" ("*" any characters, "?" any one), letter case
// ignored.
struct FileType {
  Text name;
  std::vector<Text> patterns;
};
// The open dialog allows several files to be chosen at once. Without a
// default path it shows the pictures handed over to the program (on the
// command line, and on Windows by later programs, see hand_over_win32.cpp)
// as far as it can: the folder of the first one it can open, with the
// pictures handed over in that folder selected. Every other picture handed
// over (in another folder, in one the dialog cannot open, or arriving while
// the dialog is up) is named by a check box in the dialog, on by default,
// whose text `choice` gives; its number follows the pictures that arrive,
// and none of them changes what the user typed or selected. Open gives the
// dialog's selection and, while the box is on, those pictures; where
// nothing is selected and the box is on, Open gives those pictures alone.
// The pictures come in the order they were handed over where the selection
// holds handed-over pictures alone, else in the dialog's order followed by
// the box's. A picture is given once, however it was named. The save
// dialog gives one path.
struct OtherPicturesChoice {
  Text one;      // the box's text for one picture
  Text several;  // the box's text for several, "%1" standing for the number
};
DialogResult file_dialog_open(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types,
                              const OtherPicturesChoice& choice);
DialogResult file_dialog_save(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types);
// A modal dialog that chooses an existing folder, starting in
// `start_folder`, where accepting without typing chooses that folder. Its
// one path is the folder's full path.
DialogResult file_dialog_folder(const Text& title, const Text& start_folder);

// A message box's buttons and icon, and how it ended: the user chose OK or
// Cancel (Escape and closing the box count as Cancel where the box has it,
// as OK where it has OK alone), or no box could be shown. The program shows
// the information and error icons; the question and warning icons complete
// the set every backend can show.
enum class BoxButtons { kOk, kOkCancel };
enum class BoxIcon { kError, kQuestion, kWarning, kInformation };
enum class BoxAnswer { kOk, kCancel, kNotShown };

// A modal message box. `owner` is an opaque window handle or null.
BoxAnswer platform_message_box(void* owner, const Text& text, const Text& title,
                               BoxButtons buttons, BoxIcon icon);

// Called by the run once the file the user chose in the save dialog stands
// whole at `path`, so that the platform can offer it again (GTK: the
// recent-files list). Never throws.
void platform_file_saved(const Text& path);

// --- Progress window ---------------------------------------------------------
//
// A small window for long work done on the main thread's behalf: a line of
// text (which is also its title), a bar and a Cancel button, owned by no
// other window and modal in effect. It appears only when the work is still
// going `delay_ms` after progress_window_open; the environment variable
// RONDELO_PROGRESS_DELAY_MS, a number of milliseconds, replaces that delay
// (0 shows the window at the first update). The user cancels with the
// button, with Escape or by closing the window; Return does nothing. All
// four calls come from the main thread and never throw.

// Starts the clock of a new progress window; nothing is shown yet. A window
// still open is closed first.
void progress_window_open(const Text& text, const Text& cancel,
                          unsigned delay_ms);
// Shows `done` of `total` on the bar and handles the toolkit's pending
// events. The window appears here once its delay is over, unless the work
// is already whole.
void progress_window_update(std::uint64_t done, std::uint64_t total);
// True once the user has cancelled the window opened last.
bool progress_window_cancelled();
// Replaces the window's text (and title), for work in several parts; the
// window's clock and its cancelled state stay.
void progress_window_set_text(const Text& text);
// Takes the window away, off the screen before anything else is shown.
// Nothing to do when none is open.
void progress_window_close();

// --- Program parameters, locale, upper-casing --------------------------------

// The program parameters, the program's own path not included.
std::vector<Text> platform_program_parameters();

// Whether the user's default locale is Swedish as used in Sweden; Swedish
// as used in Finland, and every other locale, is not.
bool platform_user_locale_swedish();

// Upper-cases a text code unit by code unit (simple Unicode mapping,
// independent of the process's C locale).
Text platform_upper(const Text& text);

// --- Paths -------------------------------------------------------------------
//
// Toolkit-free (platform/common), with the system's folder separators.

// The folder a path names its file in: the text before the last separator,
// or the root itself ("/", "C:\") for a file in it; empty for a bare name.
Text path_folder(const Text& path);
// The file's own name: the text after the last separator.
Text path_name(const Text& path);
// The path of `name` in `folder`.
Text path_in_folder(const Text& folder, const Text& name);

// --- File system -------------------------------------------------------------

// Size in bytes of an existing file; -1 when nothing is found (or the path is
// empty), -2 for a directory.
std::int64_t file_size_of(const Text& path);

// Notes why file_size_of finds no file at `path`: the failed call with the
// system's text for its error, or a folder at the name.
void file_note_absence(const Text& path);

// Whether a new file put in place at `path` (file_put_in_place) can replace
// the file there, asked once the user agreed to replace it and before the
// work that makes the new file, so that the user learns at once that it
// cannot: false when nothing, a folder or anything but a regular file is
// there, when the file refuses to be replaced (immutable, or on Windows held
// open by another program without delete sharing) and when the folder's
// entries cannot be changed. Where a symbolic link stood at the name when
// file_check_new_name looked, these are asked of the file it led to, which
// is the one replaced; the name is not resolved again. Asked after a new
// file found its name taken (file_waiting_for_name), it agrees to what
// stands at the name now, where a link there is replaced itself, never
// followed. The file itself stays as it is, except that on Windows its
// read-only, hidden and system attributes are cleared, since they would
// refuse the replacing. It also ends a file_keep_name_free of `path`: the
// user agreed. Throws std::bad_alloc when memory runs short.
bool file_replaceable(const Text& path);

// What stands in the way of a new file at `path`, found before the work
// that makes it and before the user is asked about an old file there: the
// name, or the hidden name written first, longer than the folder's file
// system takes for a name or a path (kTooLong), a symbolic link at the name
// that leads to no file that could be replaced (a loop, a folder, a folder
// that does not exist: kBrokenLink), a device, a FIFO, a socket or anything
// else but a regular file or a folder at the name or at the end of the link
// there (kNotAFile), or a name the system gives a device (kDeviceName, on
// Windows: CON, NUL, COM1 and the like, with any extension).
//
// It also decides what a later replacing may replace: the name is resolved
// here, once (the links at it followed), the folder it leads to is held and
// what stands there is recorded. The new file for `path` takes the name only
// while it still holds that; a file or link put there meanwhile is neither
// followed nor replaced unasked (the new file waits, see
// file_waiting_for_name). Throws std::bad_alloc when memory runs short.
enum class NewFileName {
  kUsable,
  kTooLong,
  kBrokenLink,
  kNotAFile,
  kDeviceName
};
NewFileName file_check_new_name(const Text& path);

// Where the user chose a name that held no file: a new file for `path` is
// put in place only while no file stands there, so that a file that
// appeared meanwhile is never replaced unasked (file_put_in_place then
// keeps the new file waiting, see file_waiting_for_name). file_replaceable
// ends it. Throws std::bad_alloc when memory runs short.
void file_keep_name_free(const Text& path);

// True when both paths name the same existing file (same device and
// inode, or the platform's equivalent).
bool file_same(const Text& a, const Text& b);

// Reads a whole regular file. Fails (returns false) for a missing,
// unreadable or special file, a directory, a read error, a short read and a
// file of `max_size` bytes or more; `data` is then empty.
struct FileData {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};
bool file_read_whole(const Text& path, std::size_t max_size, FileData& data);

// Reads the first `size` bytes of a regular file, or the whole file where it
// is shorter. Fails as file_read_whole does (but for a large file).
bool file_read_start(const Text& path, std::size_t size, FileData& data);

// Whether the file system of `folder` takes `character` (a code unit below
// U+0080) in a file's name: FAT, exFAT and NTFS, as the Windows system
// names them, refuse control characters and " * : < > ? \ |. On Linux the
// disk itself is asked, by a hidden file made in the folder with the
// character in its name and removed at once; true where the folder takes no
// new file at all, whatever its name (the work's save then tells why). On
// Windows the system refuses them on every disk. Throws std::bad_alloc when
// memory runs short.
bool file_folder_takes(const Text& folder, char16_t character);

// A new file, written whole before it appears at its name. Its bytes go to
// a hidden file in the folder of the final name (on Linux, where the file
// system allows, to one without any name), which nobody but the user may
// read while it is written, and file_put_in_place puts it at its name once
// every byte is on the disk. A file discarded (its pointer
// reset or destroyed) before it was put in place leaves nothing behind, and the
// name keeps what it held (a kill leaves at most a hidden file, which the next
// file begun for the same name removes).
struct NewFile;
struct NewFileDiscard {
  void operator()(NewFile* file) const;
};
using NewFilePtr = std::unique_ptr<NewFile, NewFileDiscard>;

// Begins a new file for `path`. Null when none can be made there (an empty
// path, a missing or unwritable folder, a folder at the name).
NewFilePtr file_begin_new(const Text& path);

// The binary stream the file's bytes are written to.
std::FILE* file_stream(NewFile& file);

// Writes `length` bytes to the file's stream. False when they could not all
// be written, with the failed write and the system's text for its error
// noted as the cause, the file named as the user chose it.
bool file_write(NewFile& file, const void* bytes, std::size_t length);

// Flushes the file to the disk and puts it at its name, replacing a file of
// that name (the file a symbolic link there led to when file_check_new_name
// looked, keeping the old file's permission bits, access list, group and
// owner where the user may set them; not its other extended attributes, nor
// its times), then flushes the folder. True when the file stands whole at
// its name; false when a write, the flush or the renaming failed, and the
// file is then discarded. A name that no longer holds what was recorded for
// it (another file, a link that was not there; or any file at a name kept
// free, see file_keep_name_free) is not replaced: false, and the file waits
// for the caller's decision.
bool file_put_in_place(NewFilePtr file);

// The new file for `path` that file_put_in_place found its name taken for,
// whole and on the disk, handed back once; null when there is none. Put in
// place after file_replaceable, it replaces what stands at the name;
// discarded, it leaves nothing. Takes no memory.
NewFilePtr file_waiting_for_name(const Text& path);

// --- Imaging support ---------------------------------------------------------

// Whether the platform can blend images with alpha. When it cannot, no image
// counts as carrying alpha.
bool platform_alpha_blending_available();

// The number of processors this process may run on (its affinity mask, and
// a CPU quota where one is set), at least 1.
std::size_t platform_usable_processors();

// A thread that runs main(argument) on a stack of `stack_bytes` (the
// system's least where that is more); null when the system cannot make it.
// Never throws. Joined, and released, by platform_join_thread.
struct PlatformThread;
PlatformThread* platform_start_thread(std::size_t stack_bytes,
                                      void (*main)(void* argument),
                                      void* argument);
void platform_join_thread(PlatformThread* thread);

// A zero-filled block of `size` bytes for a large image, in memory the
// system maps in large pages where it can (fewer faults as it is first
// written); null when it cannot be had. Released with
// platform_release_large_block and the same size.
void* platform_large_block(std::size_t size);
void platform_release_large_block(void* block, std::size_t size);

// --- Causes of failures ------------------------------------------------------
//
// Why a step failed, for whoever asks: the box names the step alone, and
// the cause (a library's message, the failed call and the system's text for
// its error, a dialog's error code) is written as one line where the system
// keeps such lines: on Linux stderr, "rondelo: STEP: CAUSE" (or
// "rondelo: NAME: STEP: CAUSE" for one picture of several), on Windows the
// debugger's output (OutputDebugStringW). Noting and telling take no memory
// and never throw; a cause longer than the room kept for it is cut.

// Notes the cause of a failure, from any thread. The first cause noted
// since the last tell or forget is kept; later ones are dropped.
void platform_note_cause(const char* cause);
// Notes, from any thread, that the failure under way is a shortage of
// memory: its box is all that is said of it, so nothing is written for it,
// whatever is noted after (the failures a shortage brings about).
void platform_note_shortage();
// Drops the cause noted, where the work that may note one begins anew.
void platform_forget_cause();
// Writes the cause noted, with the English name of the step that failed
// and, where not null, the name of the picture, then forgets it. Nothing is
// written when no cause, or a shortage, was noted.
void platform_tell_cause(const char16_t* step, const char16_t* name);
