// The panel's page, compiled into the program (tools/serve/page; no file is read at run
// time and nothing is fetched from the network).
#pragma once

#include <cstddef>
#include <string>

namespace bkserve {

struct Asset {
  const char* path;          // "/", "/panel.js", ...
  const char* content_type;  // "text/html; charset=utf-8", ...
  const unsigned char* data;
  std::size_t size;
};

// The asset served at exactly `path`, or nullptr: no other path reaches one.
const Asset* find_asset(const std::string& path);

}  // namespace bkserve
