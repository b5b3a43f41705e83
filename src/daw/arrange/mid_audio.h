#pragma once
// The mid signal ((left + right) ÷ 2) of stretches of the audio files the
// arrangement reads, each file placed on the song's time line: where the
// decimated signals cannot tell, the samples themselves settle a shift, a
// switch or whether the arranged clips cancel the record.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvani::audio {
class BlockReader;
}

namespace sorvani::arrange {

// Song frames [from, from + n) of the file at `path` whose first frame
// plays at song frame `offset`; 0 where the file does not reach or cannot
// be read.
std::vector<double> read_mid(const std::string& path, std::uint64_t offset, std::int64_t from, std::size_t n);

// The same, keeping each file open between reads, for many short ones.
class MidReader {
 public:
  MidReader();
  ~MidReader();
  MidReader(const MidReader&) = delete;
  MidReader& operator=(const MidReader&) = delete;

  // Adds file `path`'s song frames [from, from + n) (as read_mid reads
  // them) to `out`, which holds n values.
  void add(const std::string& path, std::uint64_t offset, std::int64_t from, std::vector<double>& out);

 private:
  std::map<std::string, std::unique_ptr<audio::BlockReader>> open_;
};

}  // namespace sorvani::arrange
