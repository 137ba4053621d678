// The floor of a share: what the two floor programs (share-floor for items, and
// data-share-floor for --data files) have in common. They do the command's work with
// nothing around it, so that bench/process-bench can measure zarvo-share against the
// cheapest program that writes the same manifest and opens the same link.
//
// Everything here is single-threaded and exits on allocation failure: these are
// measuring tools, run by the benchmark on inputs it made itself.
#ifndef ZARVO_BENCH_FLOOR_FLOOR_H
#define ZARVO_BENCH_FLOOR_FLOOR_H

#include <stdbool.h>
#include <stddef.h>

// A growing byte buffer. floor_append keeps a NUL behind its end, so that what was
// appended can be used as a C string.
struct floor_buffer {
  char* data;
  size_t size;
  size_t capacity;
};

void floor_append(struct floor_buffer* buffer, const void* bytes, size_t size);
void floor_append_string(struct floor_buffer* buffer, const char* string);
// Makes room for `size` more bytes and returns where they go; the caller adds them to
// `size` once written.
char* floor_reserve(struct floor_buffer* buffer, size_t size);

// The manifest's three lists as they are built: each holds its members already written
// as JSON strings, separated by commas, in the order they were added.
enum floor_kind { FLOOR_FILE, FLOOR_TEXT, FLOOR_LINK };
struct floor_manifest {
  struct floor_buffer lists[3];
  size_t counts[3];
};

// Appends `string` to the list of `kind` as a JSON string (quotes, backslashes and
// control characters escaped, everything else as it is). Returns false when the bytes
// are not UTF-8, which JSON cannot carry; the manifest is then unusable.
bool floor_manifest_add(struct floor_manifest* manifest, enum floor_kind kind, const char* string, size_t size);

// The same in pieces, for a string read a chunk at a time: begin, escape each piece,
// end. floor_manifest_escape returns how many bytes it took: all, except a UTF-8
// sequence cut short at the end when `more` says more bytes follow (the caller gives
// those again, before the next piece); SIZE_MAX when the bytes are not UTF-8.
void floor_manifest_begin(struct floor_manifest* manifest, enum floor_kind kind);
size_t floor_manifest_escape(struct floor_manifest* manifest, enum floor_kind kind, const char* string, size_t size,
                             bool more);
void floor_manifest_end(struct floor_manifest* manifest, enum floor_kind kind);

// Fills `count` canonical upper-case version 4 UUIDs ("XXXXXXXX-XXXX-4XXX-YXXX-
// XXXXXXXXXXXX", each with its NUL), drawn from getrandom in one batch.
void floor_uuids(char (*uuids)[37], size_t count);

// The share directory ($XDG_DATA_HOME/ZarvoShare when XDG_DATA_HOME is absolute, else
// $HOME/.local/share/ZarvoShare), created 0700 with any missing parents. Returns false
// with a message on standard error when there is none or it cannot be made.
bool floor_share_directory(struct floor_buffer* path);

// The manifest's fixed parts, before, between and after its lists files, text and urls:
// its members in the order the JSON writer puts them, sorted by name.
extern const char* const floor_manifest_parts[4];

// Sets `path` to <directory>/share-<uuid>.json.
void floor_manifest_path(struct floor_buffer* path, const char* directory, const char* uuid);

// Creates `path` 0600 for writing (it must not exist); -1, with a message, when it cannot.
int floor_create_file(const char* path);

// Writes the `count` (at most 8) pieces to `fd`.
bool floor_write_pieces(int fd, const struct floor_buffer* pieces, size_t count);

// Opens the hand-off link zarvo://share?manifest=<path, percent-encoded> with `opener`
// (standard input from /dev/null, standard output into standard error), through the
// broker when the process is confined, and prints the summary line. Returns the exit
// status: 0 handed off, 1 not.
int floor_open_link(const struct floor_manifest* manifest, const char* path, const char* opener);

// Writes the whole manifest as share-<uuid>.json into `directory`, then floor_open_link.
int floor_hand_off(const struct floor_manifest* manifest, const char* directory, const char* uuid, const char* opener);

// Runs `opener` with `link` and waits for it; true when it exits 0.
bool floor_run_opener(const char* opener, char* link);

// The sandbox zarvo-share's entitlements ask for (floor_sandbox.c): forks the broker
// that will run `opener`, then confines this process with Landlock to reading
// `readable` and writing in `share_directory`. Without Landlock in the kernel only the
// broker is started. False, with a message, when either cannot be made.
bool floor_enter_sandbox(const char* share_directory, const char* const* readable, size_t count, const char* opener);
// The broker's socket once floor_enter_sandbox has started it, else -1.
extern int floor_broker;
// Has the broker run the opener with `link`; true when it exited 0.
bool floor_open_through_broker(char* link);

// Prints "NAME: message" to standard error.
void floor_fail(const char* message, const char* detail);

#endif  // ZARVO_BENCH_FLOOR_FLOOR_H
