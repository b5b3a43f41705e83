// The file write body, and the browse route's name rules.

#include <gtest/gtest.h>

#include "daw/files/browse.h"
#include "records/file_bodies.h"

namespace sorvani::files {
namespace {

// The object form goes by field name, in either order, and passes over unknown fields such as
// "extra". The array form goes by position: path, source, base, project.
TEST(WriteRequestBody, ObjectAndArrayForms) {
  auto object = read_write_request_body(R"({"source":"x","path":"a.md","extra":[1,{}]})");
  ASSERT_TRUE(object.ok()) << object.error().message;
  EXPECT_EQ(object.value().path, "a.md");
  EXPECT_EQ(object.value().source, "x");
  auto array = read_write_request_body(R"(["b.md","y"])");
  ASSERT_TRUE(array.ok()) << array.error().message;
  EXPECT_EQ(array.value().path, "b.md");
  EXPECT_EQ(array.value().source, "y");
  EXPECT_EQ(array.value().base, std::nullopt);
  EXPECT_EQ(array.value().project, std::nullopt);
  // What an editor's save was made over, in both forms.
  for (const char* over : {R"({"path":"c.md","source":"z","base":"","project":"demo"})", R"(["c.md","z","","demo"])"}) {
    auto read = read_write_request_body(over);
    ASSERT_TRUE(read.ok()) << over << ": " << read.error().message;
    // A base that was sent must arrive as a value, distinct from the nullopt of one left out
    // above.
    EXPECT_EQ(read.value().base, "") << over;
    EXPECT_EQ(read.value().project, "demo") << over;
  }
}

// A missing path is reported before a missing source. An array that is too short names the four
// elements expected, while a fifth element counts as trailing characters.
TEST(WriteRequestBody, Refusals) {
  struct Case {
    const char* body;
    const char* message_part;
  } cases[] = {
      {R"({"path":"a.md"})", "missing field `source`"},
      {R"({})", "missing field `path`"},
      {R"({"path":"a","path":"b","source":""})", "duplicate field `path`"},
      {R"(["a.md"])", "struct WriteRequest with 4 elements"},
      {R"(["a.md","x","","demo","more"])", "trailing characters"},
      {R"({"path":"a.md","source":"x","base":7})", "invalid type"},
      {R"({"path":1,"source":""})", "invalid type"},
      {R"({"path":"a.md","source":"x"} trailing)", ""},
  };
  for (const auto& c : cases) {
    auto read = read_write_request_body(c.body);
    ASSERT_FALSE(read.ok()) << c.body;
    EXPECT_NE(read.error().message.find(c.message_part), std::string::npos)
        << c.body << ": " << read.error().message;
  }
}

// Doubled and trailing slashes do not count as steps, so "/a/b/" and "/a//b" both give "/a". The
// root has no parent. A backslash is no separator, so "C:\Stems" is one name, treated like "a".
TEST(BrowseNames, ParentOfAPath) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
  } cases[] = {
      {"/", std::nullopt},        {"//", std::nullopt},     {"/a", "/"},
      {"/a/b", "/a"},             {"/a/b/", "/a"},          {"/a//b", "/a"},
      {"a", ""},                  {"a/b", "a"},             {".", ""},
      {"C:\\Stems", ""},          {"/home/x/Stems", "/home/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent_path_text(c.path), c.parent) << c.path;
  }
}

// The extension comes without its dot and must match as a whole, whatever its case: "AIFF" passes,
// "aifc" and "wave" do not.
TEST(BrowseNames, AudioExtensions) {
  for (const char* yes : {"wav", "WAV", "Mp3", "flac", "ogg", "m4a", "aif", "AIFF"}) {
    EXPECT_TRUE(is_browse_audio_extension(yes)) << yes;
  }
  for (const char* no : {"wave", "opus", "", "txt", "aifc", "w\xC3\xA0v"}) {
    EXPECT_FALSE(is_browse_audio_extension(no)) << no;
  }
}

TEST(BrowseNames, ChosenFolderIsTrimmedOrHome) {
  // The em space is three bytes in UTF-8, so trimming has to know Unicode white space and not just
  // ASCII.
  EXPECT_EQ(choose_browse_folder(" \t/srv/Stems\xE2\x80\x83"), "/srv/Stems");  // em space
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the root folder is chosen instead.
  EXPECT_EQ(choose_browse_folder("  "), home && *home ? std::string(home) : "/");
}

}  // namespace
}  // namespace sorvani::files
