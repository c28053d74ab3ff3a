// The held folder: names below the destination reached through descriptors.
//
// An installer run by root may write into a folder that another user can
// change while it runs. Checking a name with lstat and then using the same
// name loses to a user who swaps a folder on the way for a link in between.
// So while the current folder is held, every relative name that a call of
// this back end creates, changes or removes is reached one folder at a time
// from the descriptor of the held folder, each with
// openat(parent, component, O_PATH | O_DIRECTORY | O_NOFOLLOW), and the call
// itself is the *at form on the last folder's descriptor. A folder that is a
// link (or has become one) is never entered; a folder swapped after it was
// opened is still the one that was opened. Names are never resolved again
// once their folder is open.
//
// The walk keeps the chain of the last folder used open (`chain` below), so
// that the names of one folder, and the prefixes PathCrossesLink asks about,
// cost one call each rather than a walk from the top. O_PATH needs no read
// access to the folder, so a folder the owner may search but not list is
// entered as a name-based call would.
//
// State:
//   chainFds[0]        the held folder (-1: nothing held)
//   chainFds[i]        the folder of the first i components of chainPath
//   chainDepth         the number of components open below the held folder
//   chainPath          those components, "/" between them, no trailing "/"
//   chainEnds[i]       the length of chainPath's first i components
//   overflowFd         a folder deeper than the chain can keep, open until
//                      the next resolution
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/posix/file_posix_util.h"

namespace {

constexpr int ChainSlots = 64;

int chainFds[ChainSlots + 1] = {-1};
int chainDepth = 0;
char chainPath[PosixPathBytes];
size_t chainEnds[ChainSlots + 1];
int overflowFd = -1;

void CloseChainBelow(int depth) {
  while (chainDepth > depth) {
    close(chainFds[chainDepth]);
    --chainDepth;
  }
  chainPath[chainEnds[chainDepth]] = 0;
  if (overflowFd >= 0) {
    close(overflowFd);
    overflowFd = -1;
  }
}

int OpenFolderAt(int parent, const char* component) {
  return openat(parent, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The path leaves the held folder or does not start in it.
bool IsOutside(const char* path) {
  if (path[0] == '/') return true;
  for (const char* p = path; *p != 0;) {
    const char* start = p;
    while (*p != 0 && *p != '/') ++p;
    if (p - start == 2 && start[0] == '.' && start[1] == '.') return true;
    while (*p == '/') ++p;
  }
  return false;
}

}  // namespace

bool HoldCurrentFolder() {
  ReleaseCurrentFolder();
  const int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailWithErrno(false);
  chainFds[0] = fd;
  chainDepth = 0;
  chainEnds[0] = 0;
  chainPath[0] = 0;
  return true;
}

void ReleaseCurrentFolder() {
  if (chainFds[0] < 0) return;
  CloseChainBelow(0);
  close(chainFds[0]);
  chainFds[0] = -1;
}

bool IsFolderHeld() { return chainFds[0] >= 0; }

void ForgetHeldFolders() {
  if (chainFds[0] >= 0) CloseChainBelow(0);
}

bool ResolveEntry(char* path, EntryAt* at) {
  at->dirFd = AT_FDCWD;
  at->leaf = path;
  if (chainFds[0] < 0 || IsOutside(path)) return true;

  // Trailing separators name the same entry.
  size_t length = StrLen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = 0;
  size_t folderLength = 0;
  for (size_t i = 0; i < length; ++i)
    if (path[i] == '/') folderLength = i;
  const bool hasFolder = path[folderLength] == '/';
  at->leaf = hasFolder ? path + folderLength + 1 : path;
  if (!hasFolder) {
    at->dirFd = chainFds[0];
    return true;
  }

  // The folder part's components, "." and empty ones left out, matched
  // against the open chain.
  char folder[PosixPathBytes];
  size_t folderUsed = 0;
  int depth = 0;
  bool onChain = true;
  int current = chainFds[0];
  if (overflowFd >= 0) {
    close(overflowFd);
    overflowFd = -1;
  }
  for (size_t p = 0; p < folderLength;) {
    const size_t start = p;
    while (p < folderLength && path[p] != '/') ++p;
    const size_t n = p - start;
    while (p < folderLength && path[p] == '/') ++p;
    if (n == 0 || (n == 1 && path[start] == '.')) continue;
    // folder = the components so far, joined as chainPath joins them.
    if (folderUsed != 0) folder[folderUsed++] = '/';
    MemCpy(folder + folderUsed, path + start, n);
    folderUsed += n;
    folder[folderUsed] = 0;
    ++depth;
    if (onChain && depth <= chainDepth && chainEnds[depth] == folderUsed &&
        MemCmp(chainPath, folder, folderUsed) == 0) {
      current = chainFds[depth];
      continue;
    }
    if (onChain) {
      // The chain diverges here: what lies below the common part goes.
      onChain = false;
      CloseChainBelow(depth - 1);
    }
    const int next = OpenFolderAt(current, folder + folderUsed - n);
    if (next < 0) {
      // A link, or a file, where a folder was expected: never followed.
      const int error = errno;
      OsSetLastError(error == ELOOP || error == ENOTDIR ? OsErrorPathNotFound
                                                        : Win32ErrorFromErrno(error, true));
      return false;
    }
    if (chainDepth < ChainSlots && chainDepth == depth - 1) {
      chainFds[++chainDepth] = next;
      chainEnds[chainDepth] = folderUsed;
      MemCpy(chainPath, folder, folderUsed + 1);
    } else {
      if (overflowFd >= 0) close(overflowFd);
      overflowFd = next;
    }
    current = next;
  }
  at->dirFd = current;
  return true;
}
