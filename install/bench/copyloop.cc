// Baseline of the install benchmark: the least a copy can do. Copies each SOURCE with a plain
// read/write loop of BLOCK bytes into a new file of mode 0755, then closes it.
//   copyloop BLOCK SOURCE DEST            one file
//   copyloop BLOCK -t DIRECTORY SOURCE... each SOURCE into DIRECTORY under its last name
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool copy_one(const char* source, const std::string& dest, std::vector<char>& buffer) {
  int in = open(source, O_RDONLY);
  if (in < 0) return false;
  unlink(dest.c_str());
  int out = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
  if (out < 0) return false;
  ssize_t n;
  while ((n = read(in, buffer.data(), buffer.size())) > 0) {
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buffer.data() + done, n - done);
      if (w <= 0) return false;
      done += w;
    }
  }
  return n == 0 && close(out) == 0 && close(in) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: copyloop BLOCK SOURCE DEST | copyloop BLOCK -t DIR SOURCE...\n");
    return 2;
  }
  std::vector<char> buffer(std::strtoul(argv[1], nullptr, 10));
  if (std::strcmp(argv[2], "-t") != 0) return copy_one(argv[2], argv[3], buffer) ? 0 : 1;
  std::string dir = argv[3];
  for (int i = 4; i < argc; ++i) {
    const char* slash = std::strrchr(argv[i], '/');
    if (!copy_one(argv[i], dir + "/" + (slash ? slash + 1 : argv[i]), buffer)) return 1;
  }
  return 0;
}
