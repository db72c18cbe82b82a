// Outputs that never replace an input and never leave a partial file: a temporary
// file beside the target, renamed over it when complete, removed on any failure.
#include "io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace hingefit {

namespace {

/// Symbolic links followed at most, as the kernel follows them (ELOOP beyond).
constexpr int kMaxLinkDepth = 40;
/// Characters of the target's name kept in the temporary file's name, so that a name
/// close to the file system's limit still leaves room for the prefix and suffix.
constexpr size_t kMaxTempNameStem = 200;

/// Reasons the caller reads; short enough to need no allocation of their own, so
/// they can be given when memory is what ran out.
constexpr const char* kOutOfMemory = "out of memory";

void set_reason(std::string* p_reason, const std::string& text) {
  if (p_reason != nullptr) *p_reason = text;
}

std::string open_failure(const char* name, int error) {
  return std::string("cannot open '") + name + "' for writing: " + std::strerror(error);
}

/// "cannot write 'X'", with the system's reason when there is one ("File too large"
/// under a file-size limit, "No space left on device").
std::string write_failure(const std::string& name, int error) {
  std::string text = "cannot write '" + name + "'";
  if (error != 0) text += std::string(": ") + std::strerror(error);
  return text;
}

/// Splits a path into its folder and its last name ("x" -> ".", "x"; "/x" -> "/", "x").
void split_path(const std::string& path, std::string* p_folder, std::string* p_name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    p_folder->assign(1, '.');
    p_name->assign(path);
  } else {
    // The root keeps its slash; any other folder loses the one before the name.
    p_folder->assign(path, 0, slash == 0 ? 1 : slash);
    p_name->assign(path, slash + 1, std::string::npos);
  }
}

/// Follows symbolic links from path to the name a write would reach: an existing
/// file, or a name that does not exist yet (a new file, or where a dangling link
/// points). Renaming over this name, not over a link, keeps the user's links working.
/// *p_exists tells which, with its status in *p_stat. A device or pipe keeps the name
/// as given (/dev/stdout leads to a link whose text is no path). FALSE with errno set
/// when a link cannot be read or the chain is too long.
BOOL follow_links(const std::string& path, std::string* p_target, BOOL* p_exists, struct stat* p_stat) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    *p_exists = TRUE;
    *p_stat = st;
    struct stat own;
    if (!S_ISREG(st.st_mode) || (lstat(path.c_str(), &own) == 0 && !S_ISLNK(own.st_mode))) {
      *p_target = path;
      return TRUE;
    }
    // A regular file reached through a link: the rename must land on the file itself.
    struct Free {
      void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> real(realpath(path.c_str(), nullptr));
    if (!real) return FALSE;
    *p_target = real.get();
    return TRUE;
  }
  if (errno != ENOENT) return FALSE;
  // Nothing there: the name itself, or the end of a chain of links that points nowhere.
  std::string current = path;
  for (int depth = 0; depth <= kMaxLinkDepth; depth++) {
    if (lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return FALSE;
      *p_target = current;
      *p_exists = FALSE;
      return TRUE;
    }
    if (!S_ISLNK(st.st_mode)) {
      // Made meanwhile by someone else: take it as it is now.
      return follow_links(current, p_target, p_exists, p_stat);
    }
    char buffer[PATH_MAX];
    const ssize_t n = readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return FALSE;
    const std::string link(buffer, static_cast<size_t>(n));
    if (link.empty() || link[0] == '/') {
      current = link;
    } else {
      std::string folder, name;
      split_path(current, &folder, &name);
      current = folder + "/" + link;
    }
  }
  errno = ELOOP;
  return FALSE;
}

/// The standard stream (STDOUT_FILENO or STDERR_FILENO) that writes to the file, or -1.
int standard_stream_of(const struct stat& st) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && stream.st_dev == st.st_dev && stream.st_ino == st.st_ino) return fd;
  }
  return -1;
}

/// Whether read-only targets are replaced (--force).
BOOL g_replace_read_only = FALSE;

/// A regular file nobody may write to as its mode stands. Bits rather than access():
/// access() says yes to root for any file, and root replacing a file its owner made
/// read-only is just the surprise to avoid.
BOOL is_read_only(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return FALSE;
  return (st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0;
}

std::string read_only_refusal(const char* name) {
  return std::string("output '") + name + "' is read-only (--force replaces it)";
}

std::string changed_refusal(const std::string& name) {
  return "output '" + name + "' was changed by someone else while it was written; it is left as it is";
}

/// The permission bits a new file gets from open(..., 0666): what the umask leaves.
mode_t new_file_mode() {
  // umask can only be read by setting it; the two calls are next to each other.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

/// follow_links for a name as given: FALSE with errno set, or 0 for an empty name.
BOOL find_target(const char* path, std::string* p_target, BOOL* p_exists, struct stat* p_stat) {
  if (path == nullptr || path[0] == '\0') {
    errno = 0;
    return FALSE;
  }
  return follow_links(path, p_target, p_exists, p_stat);
}

/// The identity of an existing file from its status.
void set_existing_identity(pFileIdentity p_identity, const struct stat& st) {
  p_identity->exists = TRUE;
  p_identity->in_place = !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  p_identity->dev = st.st_dev;
  p_identity->ino = st.st_ino;
  p_identity->name.clear();
}

/// The identity of a name not made yet: its folder and its last name.
BOOL set_new_identity(pFileIdentity p_identity, const std::string& target) {
  std::string folder;
  p_identity->exists = FALSE;
  p_identity->in_place = FALSE;
  split_path(target, &folder, &p_identity->name);
  struct stat folder_stat;
  if (stat(folder.c_str(), &folder_stat) != 0) return FALSE;
  p_identity->dev = folder_stat.st_dev;
  p_identity->ino = folder_stat.st_ino;
  return TRUE;
}

BOOL identify_file_unguarded(pFileIdentity p_identity, const char* path, std::string* p_reason) {
  std::string target;
  BOOL exists = FALSE;
  struct stat st;
  if (!find_target(path, &target, &exists, &st)) {
    set_reason(p_reason, errno == 0 ? std::string("an output file name is empty")
                                    : std::string("cannot reach '") + path + "': " + std::strerror(errno));
    return FALSE;
  }
  FileIdentity identity{exists, FALSE, 0, 0, std::string()};
  if (exists) {
    set_existing_identity(&identity, st);
  } else if (!set_new_identity(&identity, target)) {
    set_reason(p_reason, std::string("cannot reach '") + path + "': " + std::strerror(errno));
    return FALSE;
  }
  *p_identity = identity;
  return TRUE;
}

/// An output written through the open file of the process's own standard output or
/// error (a duplicate of its descriptor): one file offset for both, so that what the
/// command prints there and what goes to the output follow each other instead of
/// overwriting each other from offset 0, as a second open of /dev/stdout would.
BOOL share_standard_stream(pOutputFile pof, const char* path, int stream, std::string* p_reason) {
  const int fd = fcntl(stream, F_DUPFD_CLOEXEC, 0);
  FILE* fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (fp == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    set_reason(p_reason, open_failure(path, error));
    return FALSE;
  }
  pof->fp = fp;
  pof->shared = TRUE;
  return TRUE;
}

/// Opens a device, a pipe or a socket where it is. The name is resolved again by the
/// open: what was opened must still be no regular file (else a link to a file was put
/// in the device's place meanwhile), unless it is standard output's own file.
BOOL open_in_place(pOutputFile pof, const char* path, const std::string& target, int flags, std::string* p_reason) {
  const int fd = ::open(target.c_str(), flags | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    set_reason(p_reason, open_failure(path, errno));
    return FALSE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    set_reason(p_reason, open_failure(path, error));
    return FALSE;
  }
  set_existing_identity(&pof->target, st);
  const int stream = standard_stream_of(st);
  if (stream >= 0) {
    ::close(fd);
    return share_standard_stream(pof, path, stream, p_reason);
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    ::close(fd);
    set_reason(p_reason, changed_refusal(path));
    return FALSE;
  }
  pof->fp = fdopen(fd, (flags & O_RDWR) != 0 ? "r+" : "w");
  if (pof->fp == nullptr) {
    const int error = errno;
    ::close(fd);
    set_reason(p_reason, open_failure(path, error));
    return FALSE;
  }
  return TRUE;
}

/// Where a name leads, refused when it cannot be written: a folder, a bad last name,
/// or a read-only file without --force.
BOOL resolve_output_target(const char* path, std::string* p_target, BOOL* p_exists, struct stat* p_stat,
                           std::string* p_reason) {
  if (!find_target(path, p_target, p_exists, p_stat)) {
    set_reason(p_reason, errno == 0 ? std::string("an output file name is empty") : open_failure(path, errno));
    return FALSE;
  }
  std::string folder, name;
  split_path(*p_target, &folder, &name);
  if ((*p_exists && S_ISDIR(p_stat->st_mode)) || name.empty() || name == "." || name == "..") {
    set_reason(p_reason, open_failure(path, EISDIR));
    return FALSE;
  }
  if (*p_exists && !g_replace_read_only && standard_stream_of(*p_stat) < 0 && is_read_only(*p_target, *p_stat)) {
    set_reason(p_reason, read_only_refusal(path));
    return FALSE;
  }
  return TRUE;
}

/// The record of an output begun: the name resolved and checked (*p_exists and
/// *p_stat say what stands there now), and p_out->fp already open when that is to be
/// written where it stands. A device or a pipe (/dev/null, /dev/stdout, a FIFO) is no
/// file to replace: renaming over it would put a plain file where the device was. Nor
/// is the file standard output or error already writes to (-o /dev/stdout with output
/// to a file): a new file in its place would lose what went to the old one.
BOOL begin_output_file(const char* path, int access_mode, pOutputFile p_out, BOOL* p_exists, struct stat* p_stat,
                       std::string* p_reason) {
  std::string target;
  if (!resolve_output_target(path, &target, p_exists, p_stat, p_reason)) return FALSE;
  init_output_file(p_out);
  p_out->name = path;
  p_out->path = target;
  if (*p_exists && (!S_ISREG(p_stat->st_mode) || standard_stream_of(*p_stat) >= 0)) {
    return open_in_place(p_out, path, target, access_mode, p_reason);
  }
  return TRUE;
}

BOOL open_output_file_unguarded(pOutputFile pof, const char* path, std::string* p_reason) {
  BOOL exists = FALSE;
  struct stat st;
  OutputFile out;
  if (!begin_output_file(path, O_WRONLY, &out, &exists, &st, p_reason)) return FALSE;
  if (out.fp != nullptr) {
    *pof = std::move(out);
    return TRUE;
  }
  const std::string& target = out.path;
  if (exists) {
    set_existing_identity(&out.target, st);
  } else if (!set_new_identity(&out.target, target)) {
    set_reason(p_reason, open_failure(path, errno));
    return FALSE;
  }
  // A hidden name in the same folder, so that the rename stays on one file system
  // and is atomic: a reader sees either the old file or the whole new one. The name
  // is new (O_EXCL) and never a link followed (O_NOFOLLOW): whatever was planted
  // there is left alone.
  std::string folder, name;
  split_path(target, &folder, &name);
  std::string pattern = folder + "/." + name.substr(0, kMaxTempNameStem) + ".XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    set_reason(p_reason, open_failure(path, errno));
    return FALSE;
  }
  // mkstemp makes the file private (0600); the result should have the permissions
  // the file had, or those a new file gets.
  const mode_t mode = exists ? (st.st_mode & 07777) : new_file_mode();
  if (exists && (st.st_uid != getuid() || st.st_gid != getgid())) {
    // Keeping the owner works for root only; for others the group may still be kept.
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Not fatal: the file is then owned by whoever wrote it, as any new file is.
    }
  }
  // A read-only target replaced under --force keeps its mode; the temporary file
  // must stay writable until it is complete.
  FILE* fp = nullptr;
  if (fchmod(fd, mode | S_IWUSR) != 0 || (fp = fdopen(fd, "w")) == nullptr) {
    const int error = errno;
    close(fd);
    unlink(pattern.c_str());
    set_reason(p_reason, open_failure(path, error));
    return FALSE;
  }
  out.fp = fp;
  out.mode = mode;
  out.temp_path = std::move(pattern);
  *pof = std::move(out);
  return TRUE;
}

BOOL open_output_stream_unguarded(pOutputFile pof, const char* path, BOOL readable, BOOL* p_created,
                                  std::string* p_reason) {
  *p_created = FALSE;
  BOOL exists = FALSE;
  struct stat st;
  OutputFile out;
  const int access_mode = readable ? O_RDWR : O_WRONLY;
  if (!begin_output_file(path, access_mode, &out, &exists, &st, p_reason)) return FALSE;
  if (out.fp != nullptr) {
    *pof = std::move(out);
    return TRUE;
  }
  const std::string& target = out.path;
  // The name was resolved to the file itself: a link put there since is not followed.
  int fd = ::open(target.c_str(), access_mode | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(target.c_str(), access_mode | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    *p_created = fd >= 0;
  }
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    set_reason(p_reason, error == ELOOP || error == EEXIST ? changed_refusal(path) : open_failure(path, error));
    return FALSE;
  }
  if (!S_ISREG(opened.st_mode) || (exists && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino))) {
    ::close(fd);
    set_reason(p_reason, changed_refusal(path));
    return FALSE;
  }
  set_existing_identity(&out.target, opened);
  out.fp = fdopen(fd, readable ? "r+" : "w");
  if (out.fp == nullptr) {
    const int error = errno;
    ::close(fd);
    if (*p_created) unlink(target.c_str());
    set_reason(p_reason, open_failure(path, error));
    return FALSE;
  }
  *pof = std::move(out);
  return TRUE;
}

BOOL check_output_paths_unguarded(const std::vector<const char*>& outputs, const std::vector<std::string>& inputs,
                                  std::string* p_reason) {
  std::vector<FileIdentity> input_ids(inputs.size());
  std::vector<BOOL> input_known(inputs.size(), FALSE);
  for (size_t k = 0; k < inputs.size(); k++) {
    // An input that cannot be found now cannot be replaced either; its own reading
    // will say what is wrong with it.
    input_known[k] = identify_file(&input_ids[k], inputs[k].c_str(), nullptr) && input_ids[k].exists;
  }
  std::vector<FileIdentity> output_ids(outputs.size());
  std::vector<BOOL> outputs_known(outputs.size(), FALSE);
  for (size_t i = 0; i < outputs.size(); i++) {
    if (outputs[i] == nullptr) continue;
    if (outputs[i][0] == '\0') {
      set_reason(p_reason, "an output file name is empty");
      return FALSE;
    }
    // A name whose folder cannot be reached can be no input, and is the same as
    // another such output only by its spelling; opening it will say what is wrong.
    if (!identify_file(&output_ids[i], outputs[i], nullptr)) {
      outputs_known[i] = FALSE;
      for (size_t j = 0; j < i; j++) {
        if (outputs[j] != nullptr && !outputs_known[j] && std::strcmp(outputs[j], outputs[i]) == 0) {
          set_reason(p_reason, std::string("two outputs name the same file '") + outputs[i] + "'");
          return FALSE;
        }
      }
      continue;
    }
    outputs_known[i] = TRUE;
    for (size_t j = 0; j < i; j++) {
      if (outputs_known[j] && is_same_file(output_ids[j], output_ids[i])) {
        set_reason(p_reason, std::string("two outputs name the same file '") + outputs[i] + "'");
        return FALSE;
      }
    }
    for (size_t k = 0; k < inputs.size(); k++) {
      if (input_known[k] && is_same_file(output_ids[i], input_ids[k])) {
        set_reason(p_reason, std::string("output '") + outputs[i] + "' would replace the input '" + inputs[k] + "'");
        return FALSE;
      }
    }
  }
  return TRUE;
}

BOOL check_opened_outputs_unguarded(const std::vector<OutputFile>& files, const std::vector<std::string>& inputs,
                                    std::string* p_reason) {
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].fp == nullptr) continue;
    for (size_t j = 0; j < i; j++) {
      if (files[j].fp != nullptr && is_same_file(files[j].target, files[i].target)) {
        set_reason(p_reason, "two outputs name the same file '" + files[i].name + "'");
        return FALSE;
      }
    }
    for (const std::string& input : inputs) {
      FileIdentity id;
      if (identify_file(&id, input.c_str(), nullptr) && id.exists && is_same_file(files[i].target, id)) {
        set_reason(p_reason, "output '" + files[i].name + "' would replace the input '" + input + "'");
        return FALSE;
      }
    }
  }
  return TRUE;
}

/// The last check before a rename: the target is still what was opened, an existing
/// file with the same device and inode, or still no file at all.
BOOL target_unchanged(const OutputFile& file) {
  struct stat st;
  if (lstat(file.path.c_str(), &st) != 0) return errno == ENOENT && !file.target.exists;
  return file.target.exists && S_ISREG(st.st_mode) && st.st_dev == file.target.dev && st.st_ino == file.target.ino;
}

/// Puts a complete temporary file in place of its target. A target that did not exist
/// is made without replacing anything that appeared there since (RENAME_NOREPLACE,
/// where the file system has it).
BOOL rename_into_place(pOutputFile pof, std::string* p_reason) {
  if (!target_unchanged(*pof)) {
    set_reason(p_reason, changed_refusal(pof->name));
    return FALSE;
  }
  int status = -1;
  if (!pof->target.exists) {
    status = renameat2(AT_FDCWD, pof->temp_path.c_str(), AT_FDCWD, pof->path.c_str(), RENAME_NOREPLACE);
    if (status != 0 && errno == EEXIST) {
      set_reason(p_reason, changed_refusal(pof->name));
      return FALSE;
    }
  }
  if (status != 0 && (pof->target.exists || errno == EINVAL || errno == ENOSYS)) {
    status = std::rename(pof->temp_path.c_str(), pof->path.c_str());
  }
  if (status != 0) {
    set_reason(p_reason, write_failure(pof->name, errno));
    return FALSE;
  }
  pof->temp_path.clear();
  return TRUE;
}

BOOL write_text(pOutputFile pof, const std::string& text, std::string* p_reason) {
  if (std::fwrite(text.data(), 1, text.size(), pof->fp) != text.size()) {
    set_reason(p_reason, write_failure(pof->name, errno));
    return FALSE;
  }
  return TRUE;
}

BOOL commit_output_set_unguarded(std::vector<OutputFile>* p_files, const std::vector<const std::string*>& texts,
                                 std::string* p_reason) {
  std::vector<OutputFile>& files = *p_files;
  // Regular files first: each complete and on disk before anything is shown.
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].fp == nullptr || files[i].temp_path.empty()) continue;
    if (!write_text(&files[i], *texts[i], p_reason) || !finish_output_file(&files[i], p_reason)) return FALSE;
  }
  // Then devices and pipes: what reaches them cannot be taken back.
  for (size_t i = 0; i < files.size(); i++) {
    if (files[i].fp == nullptr || !files[i].temp_path.empty()) continue;
    if (!write_text(&files[i], *texts[i], p_reason) || !finish_output_file(&files[i], p_reason)) return FALSE;
  }
  // Every text is on disk: only now does any target change.
  for (OutputFile& file : files) {
    if (!file.temp_path.empty() && !rename_into_place(&file, p_reason)) return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL identify_file(pFileIdentity p_identity, const char* path, std::string* p_reason) {
  try {
    return identify_file_unguarded(p_identity, path, p_reason);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
}

BOOL identify_open_file(pFileIdentity p_identity, FILE* fp) {
  struct stat st;
  if (fp == nullptr || fstat(fileno(fp), &st) != 0) return FALSE;
  set_existing_identity(p_identity, st);
  return TRUE;
}

BOOL is_same_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.in_place || b.in_place || a.exists != b.exists) return FALSE;
  return a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

void set_output_replace_read_only(BOOL replace) { g_replace_read_only = replace; }

void init_output_file(pOutputFile pof) {
  pof->fp = nullptr;
  pof->name.clear();
  pof->path.clear();
  pof->temp_path.clear();
  pof->target = FileIdentity{FALSE, FALSE, 0, 0, std::string()};
  pof->shared = FALSE;
  pof->mode = 0;
}

BOOL open_output_file(pOutputFile pof, const char* path, std::string* p_reason) {
  try {
    return open_output_file_unguarded(pof, path, p_reason);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
}

BOOL open_output_stream(pOutputFile pof, const char* path, BOOL readable, BOOL* p_created, std::string* p_reason) {
  try {
    return open_output_stream_unguarded(pof, path, readable, p_created, p_reason);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
}

BOOL finish_output_file(pOutputFile pof, std::string* p_reason) {
  if (pof->fp == nullptr) return TRUE;
  FILE* fp = pof->fp;
  pof->fp = nullptr;
  // A full disk shows only when the buffered text is flushed, and on some file
  // systems only when it is synced; a file that was renamed into place before its
  // blocks reached the disk could be found empty after a crash.
  errno = 0;
  BOOL ok = std::fflush(fp) == 0 && !std::ferror(fp);
  if (ok && !pof->temp_path.empty() && (fsync(fileno(fp)) != 0 || fchmod(fileno(fp), pof->mode) != 0)) ok = FALSE;
  int error = ok ? 0 : errno;
  if (std::fclose(fp) != 0 && ok) {
    ok = FALSE;
    error = errno;
  }
  if (!ok) {
    if (!pof->temp_path.empty()) unlink(pof->temp_path.c_str());
    pof->temp_path.clear();
    try {
      set_reason(p_reason, write_failure(pof->name, error));
    } catch (const std::bad_alloc&) {
      set_reason(p_reason, kOutOfMemory);
    }
  }
  return ok;
}

BOOL commit_output_file(pOutputFile pof, std::string* p_reason) {
  if (!finish_output_file(pof, p_reason)) return FALSE;
  if (pof->temp_path.empty()) return TRUE;
  try {
    if (rename_into_place(pof, p_reason)) return TRUE;
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
  }
  unlink(pof->temp_path.c_str());
  pof->temp_path.clear();
  return FALSE;
}

void discard_output_file(pOutputFile pof) {
  if (pof->fp != nullptr) std::fclose(pof->fp);
  pof->fp = nullptr;
  if (!pof->temp_path.empty()) unlink(pof->temp_path.c_str());
  pof->temp_path.clear();
}

BOOL check_output_paths(const std::vector<const char*>& outputs, const std::vector<std::string>& inputs,
                        std::string* p_reason) {
  try {
    return check_output_paths_unguarded(outputs, inputs, p_reason);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
}

BOOL check_opened_outputs(const std::vector<OutputFile>& files, const std::vector<std::string>& inputs,
                          std::string* p_reason) {
  try {
    return check_opened_outputs_unguarded(files, inputs, p_reason);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
}

BOOL open_output_set(const std::vector<const char*>& paths, const std::vector<std::string>& inputs,
                     std::vector<OutputFile>* p_files, std::string* p_reason) {
  if (!check_output_paths(paths, inputs, p_reason)) return FALSE;
  try {
    p_files->resize(paths.size());
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
  for (OutputFile& file : *p_files) init_output_file(&file);
  BOOL ok = TRUE;
  for (size_t i = 0; ok && i < paths.size(); i++) {
    if (paths[i] != nullptr) ok = open_output_file(&(*p_files)[i], paths[i], p_reason);
  }
  // The names are resolved once more by the opens: what they reached is checked again.
  if (ok) ok = check_opened_outputs(*p_files, inputs, p_reason);
  if (!ok) {
    for (OutputFile& file : *p_files) discard_output_file(&file);
  }
  return ok;
}

BOOL commit_output_set(std::vector<OutputFile>* p_files, const std::vector<const std::string*>& texts,
                       std::string* p_reason) {
  BOOL ok = FALSE;
  try {
    ok = commit_output_set_unguarded(p_files, texts, p_reason);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
  }
  for (OutputFile& file : *p_files) discard_output_file(&file);
  return ok;
}

BOOL write_output_set(const std::vector<OutputText>& outputs, const std::vector<std::string>& inputs,
                      std::string* p_reason) {
  std::vector<const char*> paths;
  std::vector<const std::string*> texts;
  try {
    for (const OutputText& output : outputs) {
      paths.push_back(output.path);
      texts.push_back(&output.text);
    }
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
  std::vector<OutputFile> files;
  if (!open_output_set(paths, inputs, &files, p_reason)) return FALSE;
  return commit_output_set(&files, texts, p_reason);
}

}  // namespace hingefit
