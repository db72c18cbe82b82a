// Black-box runner for the command tests: fork, exec, collect both streams.
#include "support/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <stdexcept>

namespace hingefit_test {

// Runs a program as a child process with its three standard streams on pipes, and gives the tests
// helpers for files, temporary directories and text to compare. The child moves its pipe ends onto
// descriptors 0 to 2 and execs, while the parent runs one poll loop that feeds input and drains
// both outputs. The child is reaped only after that loop, so one that prints a lot can't stall on
// a full pipe. The helpers keep no state between calls.
CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_text, const std::string& cwd) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The copies on 0 to 2 stay open. If the child kept in_pipe[1], its own standard input would
    // never reach its end.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held a write end of an output
  // pipe, read would never return 0 and the loop below would not end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed standard input, then read both outputs without letting either pipe fill up.
  size_t written = 0;
  int in_fd = in_pipe[1];
  // Non-blocking, so that a write of a long text takes what fits and returns to poll, instead of
  // waiting on a child that is itself waiting for its output to be read.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  CommandResult result{0, "", ""};
  bool out_open = true, err_open = true;
  if (stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char buf[65536];
  while (out_open || err_open || in_fd >= 0) {
    pollfd fds[3];
    int nfds = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { fds[nfds] = {out_pipe[0], POLLIN, 0}; out_i = nfds++; }
    if (err_open) { fds[nfds] = {err_pipe[0], POLLIN, 0}; err_i = nfds++; }
    if (in_fd >= 0) { fds[nfds] = {in_fd, POLLOUT, 0}; in_i = nfds++; }
    if (poll(fds, nfds, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event leads to a read, a hang-up included: data left in the pipe still comes out first,
    // and the read that returns 0 closes the stream.
    if (out_i >= 0 && fds[out_i].revents) {
      ssize_t r = read(out_pipe[0], buf, sizeof buf);
      if (r > 0) result.out.append(buf, r); else out_open = false;
    }
    if (err_i >= 0 && fds[err_i].revents) {
      ssize_t r = read(err_pipe[0], buf, sizeof buf);
      if (r > 0) result.err.append(buf, r); else err_open = false;
    }
    if (in_i >= 0 && fds[in_i].revents) {
      // An event without POLLOUT means the child no longer reads; the -1 then closes the input and
      // the rest of the text is dropped.
      ssize_t w = (fds[in_i].revents & POLLOUT) ? write(in_fd, stdin_text.data() + written, stdin_text.size() - written) : -1;
      if (w > 0) written += w;
      if (w <= 0 || written == stdin_text.size()) { close(in_fd); in_fd = -1; }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/hingefit-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::string(buf.data());
}

std::string mask_timings(const std::string& text) {
  // Each figure is a run of digits and one point, ending in " sec", after "in " or "system time: ".
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = std::string::npos;
    for (const char* lead : {"in ", "system time: "}) {
      size_t len = std::strlen(lead);
      if (text.compare(i, len, lead) == 0) {
        size_t j = i + len, digits = 0, points = 0;
        while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) {
          (text[j] == '.' ? points : digits)++;
          j++;
        }
        // "in 0.0123 sec" has 5 digits and 1 point, so "in X" is written and copying resumes at "
        // sec". "in 5 sec" has no point and is copied unchanged, one character at a time.
        if (digits > 0 && points == 1 && text.compare(j, 4, " sec") == 0) {
          out.append(lead);
          out.append("X");
          start = j;
        }
        break;
      }
    }
    if (start != std::string::npos) {
      i = start;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string read_manual(const std::string& root) {
  std::string text = read_file(root + "/README.md");
  std::vector<std::string> pages;
  std::error_code error;
  // With the error code, a missing docs directory yields no pages instead of an exception.
  for (const auto& item : std::filesystem::directory_iterator(root + "/docs", error)) {
    if (item.path().extension() == ".md") pages.push_back(item.path().string());
  }
  // Directory iteration has no set order.
  std::sort(pages.begin(), pages.end());
  for (const std::string& page : pages) {
    text += '\n';
    text += read_file(page);
  }
  return text;
}

}  // namespace hingefit_test
