#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_platform.h"

namespace portelect {
namespace {

class PipeStream : public CommandStream {
 public:
  explicit PipeStream(FILE *fp) : fp_(fp) {}
  ~PipeStream() override { close(); }

  bool read_line(char *buf, size_t size) override {
    if (!fp_ || size == 0) return false;
    return std::fgets(buf, static_cast<int>(size), fp_) != nullptr;
  }

  size_t read(char *buf, size_t n) override { return fp_ ? std::fread(buf, 1, n, fp_) : 0; }

  int close() override {
    if (!fp_) return -1;
    int status = ::pclose(fp_);
    fp_ = nullptr;
    return status;
  }

 private:
  FILE *fp_;
};

}  // namespace

// Our own buffered output goes first, so the child's lines follow ours.
// Standard output is the one stream the daemon writes buffered (standard
// error is unbuffered): flushing it alone spares every command a walk
// over all the process's streams.
int HostShell::run(const char *line) {
  std::fflush(stdout);
  return std::system(line);
}

std::unique_ptr<CommandStream> HostShell::read(const char *line) {
  std::fflush(stdout);
  // "e": the pipe's read end is not inherited by later children.
  FILE *fp = ::popen(line, "re");
  if (!fp) return nullptr;
  return std::make_unique<PipeStream>(fp);
}

}  // namespace portelect
