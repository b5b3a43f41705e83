// The meet index answers as entity_meets asked of every member would,
// over many small random sets where buses, tracks and bar ranges collide.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "studio/tags/meet_index.h"
#include "studio/tags/resolve.h"

namespace sorvani::tags {
namespace {

Entity meet_random_entity(std::mt19937& random) {
  const char* kinds[] = {"clip", "track", "section", "bus", "other"};
  const char* names[] = {"a", "b", "c"};
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<std::uint32_t> bar(0, 12);
  Entity entity;
  entity.kind = kinds[std::uniform_int_distribution<int>(0, 4)(random)];
  entity.id = entity.kind + ":" + std::to_string(std::uniform_int_distribution<int>(0, 30)(random));
  if (const int t = pick(random); t < 3) entity.track = names[t];
  if (const int b = pick(random); b < 3) entity.bus = names[b];
  entity.start_bar = bar(random);
  entity.end_bar = entity.start_bar + std::uniform_int_distribution<std::uint32_t>(0, 4)(random);
  return entity;
}

TEST(TagMeetIndex, AnswersAsAskingEveryMemberWould) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 400; ++round) {
    std::vector<Entity> members(std::uniform_int_distribution<int>(0, 12)(random));
    for (Entity& member : members) member = meet_random_entity(random);
    EntityList set;
    for (const Entity& member : members) set.push_back(&member);
    const MeetIndex index(set);
    for (int q = 0; q < 30; ++q) {
      const Entity other = meet_random_entity(random);
      const bool met_by = std::any_of(set.begin(), set.end(),
                                      [&other](const Entity* b) { return entity_meets(other, *b); });
      const bool meets_any = std::any_of(
          set.begin(), set.end(), [&other](const Entity* a) { return entity_meets(*a, other); });
      ASSERT_EQ(index.met_by(other), met_by) << "round " << round << " query " << q;
      ASSERT_EQ(index.meets_any(other), meets_any) << "round " << round << " query " << q;
    }
  }
}

}  // namespace
}  // namespace sorvani::tags
