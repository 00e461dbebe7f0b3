// What the web pages' tests share: help libraries written in the layout the
// daemon reads, and an installation directory for a daemon serving them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "diagent/cad/test/cadrun.h"

namespace httest {

struct Member {
  std::string name;
  std::string bytes;
};

// A help library: the members' table sorted by name, then their bytes. fix
// changes the table after it is built (for the damaged libraries).
inline std::string helpLibrary(std::vector<Member> members,
                               void (*fix)(std::vector<unsigned char>& table) = nullptr) {
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.name < b.name; });
  const int16_t count = static_cast<int16_t>(members.size());
  std::vector<unsigned char> table(members.size() * 72, 0);
  uint32_t at = 2 + static_cast<uint32_t>(table.size());
  std::string data;
  for (size_t i = 0; i < members.size(); ++i) {
    unsigned char* e = &table[i * 72];
    strncpy(reinterpret_cast<char*>(e), members[i].name.c_str(), 63);
    const uint16_t halves[4] = {static_cast<uint16_t>(at >> 16), static_cast<uint16_t>(at & 0xFFFF),
                                static_cast<uint16_t>(members[i].bytes.size() >> 16),
                                static_cast<uint16_t>(members[i].bytes.size() & 0xFFFF)};
    memcpy(e + 64, halves, sizeof halves);
    at += static_cast<uint32_t>(members[i].bytes.size());
    data += members[i].bytes;
  }
  if (fix != nullptr) fix(table);
  std::string out(reinterpret_cast<const char*>(&count), 2);
  out.append(reinterpret_cast<const char*>(table.data()), table.size());
  return out + data;
}

// A one-pixel image.
inline const std::string kPixelGif(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00"
    "\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
    43);

// The daemon's installation directory made ready for the pages: a real
// en_US directory (the catalogue linked into it), a help library, an
// applet archive, a resource bundle, a page and a log with markup in it.
inline void servePages(cadtest::CadRun& run, const std::string& nls) {
  namespace fs = std::filesystem;
  const std::string en = run.dir.file("inst/en_US");
  fs::remove(en);
  fs::create_directory(en);
  for (const auto& f : fs::directory_iterator(nls))
    fs::create_symlink(f.path(), en + "/" + f.path().filename().string());
  run.dir.write("inst/en_US/wchelp.htl",
                helpLibrary({{"index.htm", "<html><body><h1>Help index</h1></body></html>\n"},
                             {"bannerx.gif", kPixelGif},
                             {"empty.htm", ""}}));
  std::string jar = "PK\x03\x04";
  for (int i = 0; i < 5000; ++i) jar += static_cast<char>(i * 7);
  run.dir.write("inst/rvq.jar", jar);
  fs::create_directory(run.dir.file("inst/de_DE"));
  run.dir.write("inst/de_DE/DRvqResources.properties", "greeting=Hallo\n");
  run.dir.write("inst/page.htm", "<html><body>a page</body></html>\n");
  run.dir.write("inst/x.log", "12/29/2026 a <b>marked</b> line\n");
}

}  // namespace httest
