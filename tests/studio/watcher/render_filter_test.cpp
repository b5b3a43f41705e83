#include "studio/watcher/render_filter.h"

#include <gtest/gtest.h>

namespace sorvani::watcher {
namespace {

TEST(RenderFilter, AcceptsAudioExtensionsInAnyAsciiCase) {
  for (const char* path :
       {"/r/Mix.WAV", "/r/bounce.Flac", "/r/loop.AIFF", "/r/idea.mp3", "/r/take.ogg", "/r/x.aif",
        "/r/final.mix.wav", "/r/sub/dir/a.wav", "relative.wav", "/r/beats.wav/"}) {
    EXPECT_TRUE(is_render_path(path)) << path;
  }
}

TEST(RenderFilter, RefusesOtherNamesAndExtensions) {
  for (const char* path :
       {"/r/mix.wave", "/r/mix.aifc", "/r/mix.m4a", "/r/mix.aac", "/r/mix.opus", "/r/song.flp",
        "/r/notes.txt", "/r/.wav", "/r/wav", "/r/take.", "/r/take.wav.part", "/r/take.wav.tmp", "/",
        "/r/..", "", "/r/x.W\xc3\x84V", "/r/x.wa\xff"}) {
    EXPECT_FALSE(is_render_path(path)) << path;
  }
}

TEST(RenderFilter, ExtensionIsTextAfterTheLastDotOfTheName) {
  EXPECT_EQ(name_extension("/a.b/final.mix.WAV"), "WAV");
  EXPECT_EQ(name_extension("/r/take."), "");
  EXPECT_EQ(name_extension("/r.d/take"), std::nullopt);
  EXPECT_EQ(name_extension("/r/.wav"), std::nullopt);
  EXPECT_EQ(name_extension(".."), std::nullopt);
}

}  // namespace
}  // namespace sorvani::watcher
