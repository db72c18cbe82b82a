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

std::string write_failure(const std::string& name) { return "cannot write '" + name + "'"; }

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

/// TRUE when the file is the one standard output or standard error writes to.
BOOL is_standard_stream(const struct stat& st) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat stream;
    if (fstat(fd, &stream) == 0 && stream.st_dev == st.st_dev && stream.st_ino == st.st_ino) return TRUE;
  }
  return FALSE;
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
  } else {
    std::string folder;
    split_path(target, &folder, &identity.name);
    struct stat folder_stat;
    if (stat(folder.c_str(), &folder_stat) != 0) {
      set_reason(p_reason, std::string("cannot reach '") + path + "': " + std::strerror(errno));
      return FALSE;
    }
    identity.dev = folder_stat.st_dev;
    identity.ino = folder_stat.st_ino;
  }
  *p_identity = identity;
  return TRUE;
}

BOOL open_output_file_unguarded(pOutputFile pof, const char* path, std::string* p_reason) {
  std::string target;
  BOOL exists = FALSE;
  struct stat st;
  if (!find_target(path, &target, &exists, &st)) {
    set_reason(p_reason, errno == 0 ? std::string("an output file name is empty") : open_failure(path, errno));
    return FALSE;
  }
  std::string folder, name;
  split_path(target, &folder, &name);
  if ((exists && S_ISDIR(st.st_mode)) || name.empty() || name == "." || name == "..") {
    set_reason(p_reason, open_failure(path, EISDIR));
    return FALSE;
  }
  OutputFile out{nullptr, path, target, std::string()};
  if (exists && (!S_ISREG(st.st_mode) || is_standard_stream(st))) {
    // A device or a pipe (/dev/null, /dev/stdout, a FIFO) is no file to replace:
    // renaming over it would put a plain file where the device was. Nor is the file
    // standard output or error already writes to (-o /dev/stdout with output to a
    // file): a new file in its place would lose what went to the old one.
    out.fp = std::fopen(target.c_str(), "w");
    if (out.fp == nullptr) {
      set_reason(p_reason, open_failure(path, errno));
      return FALSE;
    }
    *pof = std::move(out);
    return TRUE;
  }
  // A hidden name in the same folder, so that the rename stays on one file system
  // and is atomic: a reader sees either the old file or the whole new one.
  std::string pattern = folder + "/." + name.substr(0, kMaxTempNameStem) + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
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
  FILE* fp = nullptr;
  if (fchmod(fd, mode) != 0 || (fp = fdopen(fd, "w")) == nullptr) {
    const int error = errno;
    close(fd);
    unlink(pattern.c_str());
    set_reason(p_reason, open_failure(path, error));
    return FALSE;
  }
  out.fp = fp;
  out.temp_path = std::move(pattern);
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

BOOL write_output_set_unguarded(const std::vector<OutputText>& outputs, const std::vector<std::string>& inputs,
                                std::string* p_reason) {
  std::vector<const char*> paths;
  paths.reserve(outputs.size());
  for (const OutputText& output : outputs) paths.push_back(output.path);
  if (!check_output_paths(paths, inputs, p_reason)) return FALSE;

  std::vector<OutputFile> files(outputs.size());
  for (OutputFile& file : files) init_output_file(&file);
  // Discards whatever is left unrenamed, on every way out.
  struct DiscardAll {
    std::vector<OutputFile>* files;
    ~DiscardAll() {
      for (OutputFile& file : *files) discard_output_file(&file);
    }
  } discard_all{&files};

  for (size_t i = 0; i < outputs.size(); i++) {
    if (!open_output_file(&files[i], outputs[i].path, p_reason)) return FALSE;
    const std::string& text = outputs[i].text;
    if (std::fwrite(text.data(), 1, text.size(), files[i].fp) != text.size()) {
      set_reason(p_reason, write_failure(files[i].name));
      return FALSE;
    }
    if (!finish_output_file(&files[i], p_reason)) return FALSE;
  }
  // Every text is on disk: only now does any target change.
  for (OutputFile& file : files) {
    if (file.temp_path.empty()) continue;
    if (std::rename(file.temp_path.c_str(), file.path.c_str()) != 0) {
      set_reason(p_reason, write_failure(file.name));
      return FALSE;
    }
    file.temp_path.clear();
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

void init_output_file(pOutputFile pof) {
  pof->fp = nullptr;
  pof->name.clear();
  pof->path.clear();
  pof->temp_path.clear();
}

BOOL open_output_file(pOutputFile pof, const char* path, std::string* p_reason) {
  try {
    return open_output_file_unguarded(pof, path, p_reason);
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
  BOOL ok = std::fflush(fp) == 0 && !std::ferror(fp);
  if (ok && !pof->temp_path.empty() && fsync(fileno(fp)) != 0) ok = FALSE;
  if (std::fclose(fp) != 0) ok = FALSE;
  if (!ok) {
    if (!pof->temp_path.empty()) unlink(pof->temp_path.c_str());
    pof->temp_path.clear();
    try {
      set_reason(p_reason, write_failure(pof->name));
    } catch (const std::bad_alloc&) {
      set_reason(p_reason, kOutOfMemory);
    }
  }
  return ok;
}

BOOL commit_output_file(pOutputFile pof, std::string* p_reason) {
  if (!finish_output_file(pof, p_reason)) return FALSE;
  if (pof->temp_path.empty()) return TRUE;
  if (std::rename(pof->temp_path.c_str(), pof->path.c_str()) != 0) {
    unlink(pof->temp_path.c_str());
    pof->temp_path.clear();
    try {
      set_reason(p_reason, write_failure(pof->name));
    } catch (const std::bad_alloc&) {
      set_reason(p_reason, kOutOfMemory);
    }
    return FALSE;
  }
  pof->temp_path.clear();
  return TRUE;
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

BOOL write_output_set(const std::vector<OutputText>& outputs, const std::vector<std::string>& inputs,
                      std::string* p_reason) {
  try {
    return write_output_set_unguarded(outputs, inputs, p_reason);
  } catch (const std::bad_alloc&) {
    set_reason(p_reason, kOutOfMemory);
    return FALSE;
  }
}

}  // namespace hingefit
