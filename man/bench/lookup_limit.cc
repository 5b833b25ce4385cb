// Baseline of man's lookup benchmark: the least a program can do to answer `man -w` for a list
// of names. It reads each section directory it needs once (whatever the number of names), and
// prints for each name the first page found, section by section in the order given.
//   lookup_limit [-x EXPANDER] SECTIONS DIRECTORY... -- NAME...
// SECTIONS is a ':'-separated section order; the directories are man trees (D/manS/...).
// With -x, each page found is also read up to its first line through `EXPANDER 'page'` (a read
// pipe through the shell, as man does), and a ".so" first line is followed to the page it names:
// what man must do besides reading directories.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The names of a directory in reading order, read on first use; empty when it cannot be read.
const std::vector<std::string>& listing(const std::string& dir) {
  static std::map<std::string, std::vector<std::string>> read;
  auto [it, fresh] = read.try_emplace(dir);
  if (fresh) {
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d)) it->second.emplace_back(e->d_name);
      closedir(d);
    }
  }
  return it->second;
}

// The page for NAME in section SEC of tree D: NAME.SEC itself, else the last name read that
// begins with NAME.SEC and goes on with nothing or a '.', else the last that begins with it.
std::string find_in(const std::string& d, const std::string& sec, const std::string& name) {
  const std::string dir = d + "/man" + sec;
  const std::string stem = name + "." + sec;
  std::string plain;
  std::string longer;
  for (const std::string& entry : listing(dir)) {
    if (entry.compare(0, stem.size(), stem) != 0) continue;
    if (entry.size() == stem.size()) return dir + "/" + entry;
    (entry[stem.size()] == '.' ? plain : longer) = dir + "/" + entry;
  }
  return !plain.empty() ? plain : longer;
}

// The first line of `page` read through the expander; empty when nothing could be read.
std::string first_line(const std::string& expander, const std::string& page) {
  FILE* in = popen((expander + " '" + page + "'").c_str(), "r");
  if (in == nullptr) return "";
  char line[8192];
  const bool got = fgets(line, sizeof line, in) != nullptr;
  pclose(in);
  return got ? line : "";
}

// Follows ".so" first lines from `page` as man does, up to 16 links.
std::string text_file(const std::string& expander, std::string page) {
  const std::string ending = page.substr(page.rfind('.'));
  for (int links = 0; links < 16; ++links) {
    const std::string line = first_line(expander, page);
    if (line.compare(0, 3, ".so") != 0) return page;
    size_t at = line.find_first_not_of(" \t", 3);
    const std::string target = line.substr(at, line.find_first_of(" \t\n", at) - at);
    std::string dir = page.substr(0, page.rfind('/'));
    const size_t component = dir.rfind('/') + 1;
    if (target.find('/') == std::string::npos)
      page = dir + "/" + target;
    else if (dir.compare(component, 3, "man") == 0)
      page = dir.substr(0, component) + target;
    else
      page = dir + target.substr(target.rfind('/'));
    if (FILE* f = fopen(page.c_str(), "r"))
      fclose(f);
    else
      page += ending;
  }
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  std::string expander;
  if (i + 1 < argc && std::strcmp(argv[i], "-x") == 0) {
    expander = argv[i + 1];
    i += 2;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: lookup_limit [-x EXPANDER] SECTIONS DIRECTORY... -- NAME...\n");
    return 2;
  }
  std::vector<std::string> sections;
  for (const char* s = argv[i++];;) {
    const char* colon = std::strchr(s, ':');
    sections.emplace_back(s, colon != nullptr ? colon - s : std::strlen(s));
    if (colon == nullptr) break;
    s = colon + 1;
  }
  std::vector<std::string> dirs;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) dirs.emplace_back(argv[i]);
  int status = 0;
  for (++i; i < argc; ++i) {
    std::string found;
    for (const std::string& sec : sections) {
      for (const std::string& d : dirs) {
        found = find_in(d, sec, argv[i]);
        if (!found.empty()) break;
      }
      if (!found.empty()) break;
    }
    if (found.empty()) {
      status = 1;
      continue;
    }
    std::printf("%s\n", (expander.empty() ? found : text_file(expander, found)).c_str());
  }
  return status;
}
