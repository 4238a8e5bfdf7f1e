// The names of the temporary files of a run, where a signal handler (or,
// on Windows, a console control handler) can reach them without
// allocating: fixed blocks of atomic pointers, chained as the run needs
// more, never freed.
#ifndef HOST_TEMP_NAMES_H_
#define HOST_TEMP_NAMES_H_

namespace temp_names {

// Keeps a pointer to name, which must stay unchanged until remove(slot).
// Not for a signal handler. Once remove() has returned, no for_each() is
// still reading the name, on any thread: its string may be freed. (The
// console control handler runs on a thread of its own.)
int add(const char* name);
void remove(int slot);

// Safe inside a signal handler: calls f with every name added and not
// yet removed.
void for_each(void (*f)(const char* name));

}  // namespace temp_names

#endif  // HOST_TEMP_NAMES_H_
