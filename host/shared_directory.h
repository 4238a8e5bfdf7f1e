// The rule by which a symbolic link in a shared directory may be
// followed: the one the kernel applies to open() with
// fs.protected_symlinks, applied by the programs themselves, since a
// replacement resolves links on its own and then renames, where the
// kernel's rule never comes into play. In a directory that is both
// sticky and world-writable (as /tmp), any user may plant a link under
// an output's name; such a link is followed only when it belongs to the
// user who runs the program or to the directory's owner.
#ifndef HOST_SHARED_DIRECTORY_H_
#define HOST_SHARED_DIRECTORY_H_

#include <cstdint>

constexpr uint32_t kStickyBit = 01000;
constexpr uint32_t kOthersMayWrite = 0002;

constexpr bool link_may_be_followed(uint32_t directory_mode,
                                    uint32_t directory_owner,
                                    uint32_t link_owner, uint32_t user) {
  const bool shared = (directory_mode & kStickyBit) != 0 &&
                      (directory_mode & kOthersMayWrite) != 0;
  return !shared || link_owner == user || link_owner == directory_owner;
}

// A replacement that changes a file's owner or group drops its set-user-id
// and set-group-id bits, as chown(2) does: another user's 6777 file must
// not become a set-id program of the user who ran the conversion.
constexpr uint32_t kSetIdBits = 06000;

constexpr uint32_t replacement_mode(uint32_t old_mode, bool same_owner,
                                    bool same_group) {
  return same_owner && same_group ? old_mode : old_mode & ~kSetIdBits;
}

#endif  // HOST_SHARED_DIRECTORY_H_
