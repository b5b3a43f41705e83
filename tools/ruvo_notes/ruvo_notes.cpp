// ruvo_notes DIR COUNT: writes COUNT Markdown notes into DIR (made when
// missing), note-00001.md on, the same bytes on every machine: each note
// is on two of 60 topics, with a title, a lead line and three headings over
// 40 to 134 words drawn mostly from its topics' words, partly from words
// every note shares. The tag graph hands ruvo notes of this shape; runs
// over them exercise many probes and commits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// splitmix64: a fixed sequence whatever the platform's own generators do.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // In [0, 1).
  double next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() * static_cast<double>(n)); }
  // Lower indices far more often than higher ones, as words are used.
  std::size_t skewed_below(std::size_t n) {
    const double r = next() * next();
    return static_cast<std::size_t>(r * static_cast<double>(n));
  }

 private:
  std::uint64_t state_;
};

constexpr std::size_t kTopics = 60;
constexpr std::size_t kTopicWords = 40;
constexpr std::size_t kCommonWords = 300;

const std::vector<std::string> kSyllables = {"ka",  "lo",  "mi",  "nu", "ser", "tav", "ril", "bo",  "den",
                                             "fa",  "gu",  "hel", "ix", "jor", "kem", "lun", "mar", "nol",
                                             "pev", "qua", "ros", "sil", "tum", "ulm", "ver", "wes", "yor"};

std::string word_of(Random& random, int syllables) {
  std::string word;
  for (int s = 0; s < syllables; ++s) word += kSyllables[random.below(kSyllables.size())];
  return word;
}

struct Vocabulary {
  std::vector<std::vector<std::string>> topics;
  std::vector<std::string> common;
};

Vocabulary make_vocabulary(Random& random) {
  Vocabulary v;
  v.topics.resize(kTopics);
  for (auto& topic : v.topics) {
    for (std::size_t k = 0; k < kTopicWords; ++k) topic.push_back(word_of(random, 3));
  }
  for (std::size_t k = 0; k < kCommonWords; ++k) v.common.push_back(word_of(random, 2) + "e");
  return v;
}

std::string note_text(Random& random, const Vocabulary& v, std::size_t number) {
  const auto& a = v.topics[random.below(kTopics)];
  const auto& b = v.topics[random.below(kTopics)];
  std::string text = "# " + a[0] + " " + b[1] + " " + std::to_string(number) + "\n\n" + v.common[0] + " " + a[2] +
                     " about " + b[3] + ".\n\n";
  for (int h = 0; h < 3; ++h) {
    text += "## " + (h % 2 ? a : b)[random.below(kTopicWords)] + " " + v.common[random.below(kCommonWords)] + "\n\n";
    const std::size_t words = 40 + random.below(95);
    for (std::size_t k = 0; k < words; ++k) {
      const double r = random.next();
      if (r < 0.45) {
        text += a[random.skewed_below(kTopicWords)];
      } else if (r < 0.7) {
        text += b[random.skewed_below(kTopicWords)];
      } else {
        text += v.common[random.skewed_below(kCommonWords)];
      }
      text += k % 14 == 13 ? "\n" : " ";
    }
    text += "\n\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ruvo_notes DIR COUNT\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  char* end = nullptr;
  const unsigned long long count = std::strtoull(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0') {
    std::fprintf(stderr, "ruvo_notes: COUNT must be a whole number, not \"%s\"\n", argv[2]);
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "ruvo_notes: cannot make %s: %s\n", dir.c_str(), error.message().c_str());
    return 1;
  }
  Random random(11);
  const Vocabulary vocabulary = make_vocabulary(random);
  for (unsigned long long f = 1; f <= count; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "note-%05llu.md", f);
    std::ofstream out(dir / name, std::ios::binary);
    out << note_text(random, vocabulary, f);
    if (!out.flush()) {
      std::fprintf(stderr, "ruvo_notes: cannot write %s\n", (dir / name).c_str());
      return 1;
    }
  }
  return 0;
}
