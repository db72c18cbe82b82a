// A guard for very large tables. With Linux overcommit a request far beyond the
// memory the process may use can still be granted, and the process is killed only
// later, when it touches the pages: by the kernel when the machine runs out, by the
// cgroup's OOM killer under a container's or a batch scheduler's limit (Slurm's
// --mem). A caller that asks first can refuse cleanly instead.
#include "rmsdh/memory_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace hingefit {

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

/// The whole of a small system file; empty when it cannot be read.
std::string read_small_file(const std::string& path) {
  std::string text;
  // Plain reads until the end: the files are a line or a few dozen, and a stdio
  // stream would add a status call and a read past the end to each.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() >= (1u << 20)) break;
  }
  close(fd);
  return text;
}

/// A limit file's figure: a number of bytes, or "max" (none). Figures beyond what
/// any machine holds (v1 writes 2^63 rounded down to a page for none) are none too.
double parse_limit(const std::string& text) {
  if (text.empty() || text.compare(0, 3, "max") == 0) return kNoLimit;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(value > 0.0) || value >= 4.0e18) return kNoLimit;
  return value;
}

/// TRUE when the comma-separated list holds the word.
bool lists_word(const std::string& list, const char* word) {
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    const size_t end = comma == std::string::npos ? list.size() : comma;
    if (list.compare(from, end - from, word) == 0) return true;
    if (comma == std::string::npos) return false;
    from = comma + 1;
  }
}

/// The next line of text from *p_from (without its newline) into *p_line; FALSE at
/// the end. As std::getline: a last line without a newline counts, an empty text
/// has none.
bool next_line(const std::string& text, size_t* p_from, std::string* p_line) {
  if (*p_from >= text.size()) return false;
  const size_t newline = text.find('\n', *p_from);
  const size_t end = newline == std::string::npos ? text.size() : newline;
  p_line->assign(text, *p_from, end - *p_from);
  *p_from = newline == std::string::npos ? text.size() : newline + 1;
  return true;
}

/// The words of a line, split at white space as a stream reads them.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) at++;
    const size_t start = at;
    while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) at++;
    if (at > start) words.emplace_back(line, start, at - start);
  }
  return words;
}

struct CgroupMount {
  std::string root;         ///< the group the mount shows at its top
  std::string mount_point;  ///< where it is mounted
  const char* limit_file;   ///< memory.max or memory.limit_in_bytes
};

/// The mounts that can hold a memory limit: every cgroup2 mount, and v1 mounts of
/// the memory controller. Each mountinfo line reads "id parent dev root point
/// options [optional...] - type source super-options".
void find_cgroup_mounts(const std::string& mountinfo, std::vector<CgroupMount>* p_v2, std::vector<CgroupMount>* p_v1) {
  std::string line;
  for (size_t from = 0; next_line(mountinfo, &from, &line);) {
    const std::vector<std::string> fields = split_words(line);
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") dash++;
    if (dash < 5 || dash + 3 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    if (type == "cgroup2") {
      p_v2->push_back({fields[3], fields[4], "memory.max"});
    } else if (type == "cgroup" && lists_word(fields[dash + 3], "memory")) {
      p_v1->push_back({fields[3], fields[4], "memory.limit_in_bytes"});
    }
  }
}

/// The smallest limit of the group at path and each group above it, up to the top
/// of the mount. The path is as /proc/self/cgroup gives it; a mount of a group
/// (a container's view) shows that group at its top.
double smallest_limit_on(const CgroupMount& mount, std::string path) {
  if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) == 0) path.erase(0, mount.root.size());
  while (!path.empty() && path.back() == '/') path.pop_back();
  double smallest = kNoLimit;
  for (;;) {
    const double limit = parse_limit(read_small_file(mount.mount_point + path + "/" + mount.limit_file));
    if (limit < smallest) smallest = limit;
    if (path.empty()) return smallest;
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
}

/// Bytes the process holds by one measure of /proc/self/statm (field 0: its
/// address space, 5: its data and stack); 0 when it cannot be read.
double process_bytes(int field) {
  const std::vector<std::string> words = split_words(read_small_file("/proc/self/statm"));
  if (static_cast<size_t>(field) >= words.size()) return 0.0;
  const char* word = words[static_cast<size_t>(field)].c_str();
  char* end = nullptr;
  const double pages = std::strtod(word, &end);
  if (end == word) return 0.0;
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

/// The room a resource limit leaves beside what the process holds by its measure.
double room_under_rlimit(int resource, int statm_field) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  const double room = static_cast<double>(limit.rlim_cur) - process_bytes(statm_field);
  return room > 0.0 ? room : 0.0;
}

struct CgroupMounts {
  std::vector<CgroupMount> v2;
  std::vector<CgroupMount> v1;
};

/// The smallest limit of the groups /proc/self/cgroup names (proc_cgroup) under the mounts.
double cgroup_memory_limit_under(const CgroupMounts& mounts_found, const std::string& proc_cgroup) {
  const std::vector<CgroupMount>& v2 = mounts_found.v2;
  const std::vector<CgroupMount>& v1 = mounts_found.v1;
  double smallest = kNoLimit;
  // Lines of /proc/self/cgroup: "0::/path" for the unified hierarchy, "N:controllers:/path" for v1.
  std::string line;
  for (size_t from = 0; next_line(proc_cgroup, &from, &line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    const std::vector<CgroupMount>* mounts = nullptr;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      mounts = &v2;
    } else if (lists_word(controllers, "memory")) {
      mounts = &v1;
    }
    if (mounts == nullptr) continue;
    for (const CgroupMount& mount : *mounts) {
      const double limit = smallest_limit_on(mount, path);
      if (limit < smallest) smallest = limit;
    }
  }
  return smallest;
}

/// This process's cgroup mounts, read from /proc/self/mountinfo once: every table
/// of every pair asks for the limit, and the mount table (tens of lines, about half
/// a millisecond to read and parse) does not move under a running analysis. The
/// groups and their limit files are read afresh each time.
const CgroupMounts& process_cgroup_mounts() {
  static const CgroupMounts mounts = [] {
    CgroupMounts found;
    find_cgroup_mounts(read_small_file("/proc/self/mountinfo"), &found.v2, &found.v1);
    return found;
  }();
  return mounts;
}

}  // namespace

double cgroup_memory_limit(const std::string& mountinfo, const std::string& proc_cgroup) {
  CgroupMounts mounts;
  find_cgroup_mounts(mountinfo, &mounts.v2, &mounts.v1);
  return cgroup_memory_limit_under(mounts, proc_cgroup);
}

void prepare_memory_limit() {
  try {
    process_cgroup_mounts();
  } catch (...) {
    // Out of memory: the first table reads the mounts itself.
  }
}

double memory_limit_bytes() {
  double smallest = kNoLimit;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) smallest = static_cast<double>(pages) * static_cast<double>(page_size);
  const double limits[] = {
      cgroup_memory_limit_under(process_cgroup_mounts(), read_small_file("/proc/self/cgroup")),
      room_under_rlimit(RLIMIT_AS, 0),
      room_under_rlimit(RLIMIT_DATA, 5),
  };
  for (double limit : limits) {
    if (limit < smallest) smallest = limit;
  }
  return smallest;
}

BOOL memory_request_fits(double bytes) {
  if (std::isnan(bytes)) return FALSE;
  if (bytes <= 0.0) return TRUE;
  // Without a figure to compare with, the allocation itself has the last word.
  return bytes <= memory_limit_bytes() ? TRUE : FALSE;
}

}  // namespace hingefit
