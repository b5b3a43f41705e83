// The TypeScript forms of records: what the studio writes (replies) and what
// it reads (request bodies), the names given, and the problems the writer
// lists rather than print a type that is not the truth.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "base/json/typescript.h"
#include "family.h"
#include "support/text_cases.h"

namespace sorvani::json {
namespace {

using sorvani::testing::Outputs;
using sorvani::testing::TextCase;

// The records a case may name, each with the three things done to it:
// "answered <Record> [name]", "sent <Record> [name]", "rename <Record> name".
struct TypeScriptFixture {
  std::map<std::string, std::function<void(TypeScriptWriter&, const std::string&,
                                           const std::string&)>>
      records;

  template <class T>
  void known(const std::string& record) {
    records[record] = [](TypeScriptWriter& writer, const std::string& verb,
                         const std::string& name) {
      if (verb == "answered") writer.add<T>(name);
      else if (verb == "sent") writer.add_sent<T>(name);
      else writer.rename<T>(name);
    };
  }
};

TypeScriptFixture typescript_fixture() {
  TypeScriptFixture fixture;
  fixture.known<fam::Session>("Session");
  fixture.known<fam::Reference>("Reference");
  fixture.known<fam::Patch>("Patch");
  fixture.known<fam::Kinds>("Kinds");
  fixture.known<fam::Clip>("Clip");
  fixture.known<fam::Single>("Single");
  return fixture;
}

SORVANI_TEXT_CASES(TypeScriptForms, "tests/base/json/cases/typescript", [](const TextCase& c) {
  const TypeScriptFixture fixture = typescript_fixture();
  TypeScriptWriter writer;
  std::istringstream steps(c.text("steps"));
  std::string line;
  while (std::getline(steps, line)) {
    std::istringstream words(line);
    std::string verb, record, name;
    words >> verb >> record >> name;
    fixture.records.at(record)(writer, verb, name);
  }
  std::string problems;
  for (const std::string& problem : writer.problems()) problems += problem + "\n";
  return Outputs{{"typescript", writer.text()}, {"problems", problems}};
});

}  // namespace
}  // namespace sorvani::json
