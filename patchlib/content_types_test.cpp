#include "patchlib/content_types.hpp"

#include <gtest/gtest.h>

TEST(ContentTypeFor, ByLowerCaseExtensionOfTheLastComponent) {
  struct Case {
    const char* desc;
    const char* path;
    const char* type;
  };
  const char* exe = "application/vnd.microsoft.portable-executable";
  const char* octet = "application/octet-stream";
  const Case cases[] = {
      {"upper-case extension", "KUV.EXE", exe},
      {"dll", "bin/lua51.dll", exe},
      {"pak", "kuv.pak", octet},
      {"json", "data/config.json", "application/json; charset=utf-8"},
      {"ini", "option.INI", "text/plain; charset=utf-8"},
      {"png", "ui/logo.png", "image/png"},
      {"wav", "se/hit.Wav", "audio/wav"},
      {"name made only of an extension", ".ogg", octet},
      {"dots only before the extension", "..ogg", octet},
      {"in a folder", "bgm/title.ogg", "audio/ogg"},
      {"no dot", "README", octet},
      {"dot in a folder name only", "a.b/c", octet},
      {"unknown extension", "notes.txt", octet},
      {"trailing dot", "kuv.", octet},
      {"hidden name with an extension", ".cfg.ini", "text/plain; charset=utf-8"},
#ifdef _WIN32
      {"backslash separates components", "bgm\\.ogg", octet},
      {"backslash path", "bgm\\title.OGG", "audio/ogg"},
#else
      {"backslash is part of the name", "bgm\\.ogg", "audio/ogg"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(c.type, patchlib::content_type_for(c.path)) << c.desc;
}
