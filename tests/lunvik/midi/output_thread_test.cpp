// The "midi-out" thread over the recording port: what it sends, in which
// order, and what it reports in its status. Steps are lines of a case:
//
//   ports <name>[,<name>...]   the ports the library lists ("-" for none)
//   port <name> | port -       the Port command (- for none)
//   open-fails <reason>        opening a port fails with this reason
//   refuse on|off              the device refuses every message
//   send <hex ...>             SendNow with these bytes
//   due <hex>[; <hex>...]      Schedule of messages already due, in order,
//                              all at one microsecond after the last due
//   again <hex>[; <hex>...]    the same at the last due microsecond
//   later <hex>[; <hex>...]    Schedule of messages due in an hour
//
// After each step (once the thread has handled it and sent what fell due)
// a line: the status, then the messages the port took meanwhile.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <latch>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/log/log.h"
#include "lunvik/midi/mapping.h"
#include "lunvik/midi/midi_out.h"
#include "lunvik/midi/recording_port.h"
#include "midi_test_support.h"
#include "support/temp_folder.h"
#include "support/text_cases.h"

namespace sorvani::midi {
namespace {

Bytes thread_case_bytes(std::string_view text) {
  Bytes bytes;
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

std::vector<TimedMessage> thread_case_messages(std::string_view text, std::int64_t at_us) {
  std::vector<TimedMessage> messages;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    messages.push_back({at_us, thread_case_bytes(text.substr(0, end))});
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return messages;
}

std::vector<std::string> thread_case_names(const std::string& text) {
  std::vector<std::string> names;
  if (text == "-") return names;
  std::istringstream parts(text);
  for (std::string name; std::getline(parts, name, ',');) names.push_back(name);
  return names;
}

std::string thread_case_status(const OutStatus& status) {
  return "open=" + status.open.value_or("-") + " error=" + status.error.value_or("-") +
         " sent=" + std::to_string(status.sent);
}

struct ThreadCaseRig {
  sorvani::testing::TempFolder home;
  std::shared_ptr<RecordingBackend> port = std::make_shared<RecordingBackend>();
  std::shared_ptr<MidiOut> out = start_midi_out(home.path(), port);
  std::size_t seen = 0;
  // "due" messages fall ten seconds ago, each step a microsecond later
  // than the one before; "again" at the same microsecond as the last.
  std::int64_t due_us = wall_clock_us() - 10'000'000;

  std::string step(const std::string& line) {
    const std::size_t blank = line.find(' ');
    const std::string verb = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (verb == "ports") port->set_ports(thread_case_names(rest));
    if (verb == "open-fails") port->set_open_error(rest);
    if (verb == "refuse") port->set_refuse_sends(rest == "on");
    if (verb == "port") {
      std::optional<std::string> name;
      if (rest != "-") name = rest;
      send_midi_command(*out, MidiCommand{MidiCommand::Port{name}});
    }
    if (verb == "send") send_midi_command(*out, MidiCommand{MidiCommand::SendNow{thread_case_bytes(rest)}});
    if (verb == "due") ++due_us;
    if (verb == "due" || verb == "again" || verb == "later") {
      const std::int64_t at = verb == "later" ? wall_clock_us() + 3'600'000'000 : due_us;
      send_midi_command(*out, MidiCommand{MidiCommand::Schedule{thread_case_messages(rest, at), {}}});
    }
    EXPECT_TRUE(testing::eventually([&] { return out->commands->settled(); })) << line;
    std::string taken;
    const std::vector<RecordedMessage> messages = port->messages();
    for (; seen < messages.size(); ++seen) {
      taken += (taken.empty() ? "" : " / ") + midi_bytes_text(messages[seen].bytes);
    }
    return thread_case_status(out->status->copy()) + (taken.empty() ? "" : " | " + taken) + "\n";
  }
};

SORVANI_TEXT_CASES(MidiOutputThread, "tests/lunvik/midi/cases/output",
                   [](const sorvani::testing::TextCase& c) {
                     ThreadCaseRig rig;
                     std::string lines;
                     for (const std::string& line : c.lines("steps")) {
                       if (!line.empty()) lines += rig.step(line);
                     }
                     return sorvani::testing::Outputs{{"status", lines}};
                   });

// Messages due at one microsecond keep the schedule's order; the thread
// sorts the rest by time. Each goes out no earlier than its microsecond,
// also when several fall within one millisecond.
TEST(MidiOutputTiming, SendsInDueOrderAndNeverEarly) {
  sorvani::testing::TempFolder home;
  auto port = std::make_shared<RecordingBackend>();
  auto out = start_midi_out(home.path(), port);
  send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
  const std::int64_t base = (wall_clock_us() / 1000 + 40) * 1000 + 100;
  std::vector<TimedMessage> schedule = {
      {base + 600, {0x90, 3, 100}}, {base, {0x90, 1, 100}}, {base + 600, {0x90, 4, 100}},
      {base + 300, {0x90, 2, 100}}, {base + 850, {0xF8}},
  };
  send_midi_command(*out, MidiCommand{MidiCommand::Schedule{schedule, {}}});
  ASSERT_TRUE(testing::eventually([&] { return port->messages().size() == 5; }));
  const std::vector<RecordedMessage> sent = port->messages();
  const std::int64_t due[] = {base, base + 300, base + 600, base + 600, base + 850};
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].bytes.size() == 1 ? 0xF8 : sent[i].bytes[1], i < 4 ? i + 1 : 0xF8);
    EXPECT_GE(sent[i].wall_ns, due[i] * 1000) << "message " << i << " went out early";
  }
}

// A wall clock that jumps does not leave the thread asleep: it looks again
// at least every 50 ms, so a message scheduled far ahead and then replaced
// by one due now goes out at once.
TEST(MidiOutputTiming, AReplacedScheduleTakesEffectAtOnce) {
  sorvani::testing::TempFolder home;
  auto port = std::make_shared<RecordingBackend>();
  auto out = start_midi_out(home.path(), port);
  send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
  send_midi_command(*out, MidiCommand{MidiCommand::Schedule{{{wall_clock_us() + 3'600'000'000, {0xFA}}}, {}}});
  send_midi_command(*out, MidiCommand{MidiCommand::Schedule{{{wall_clock_us(), {0xFB}}}, {}}});
  ASSERT_TRUE(testing::eventually([&] { return port->messages().size() == 1; }));
  EXPECT_EQ(port->messages()[0].bytes, Bytes{0xFB});
}

// The thread's wait for its next command, on a clock the case sets: until
// half a millisecond before the front message falls due, to the
// nanosecond (the thread spins the rest), at most 50 ms, nothing from
// then on. A message far off, however far (a time saturated on the way
// in), is waited for in steps of 50 ms like any other, never spun on.
TEST(MidiOutputTiming, TheWaitBeforeAMessageFallsDue) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  constexpr std::int64_t kNowUs = 1'767'225'600'000'000;  // 2026-01-01
  constexpr std::int64_t kNowNs = kNowUs * 1000 + 250;    // a quarter into its microsecond
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    const char* what;
    std::int64_t due_us;
    std::int64_t now_ns;
    std::chrono::steady_clock::duration wait;
  } cases[] = {
      {"due in 10 ms", kNowUs + 10'000, kNowNs, nanoseconds(9'499'750)},
      {"due between milliseconds (a 174 BPM pulse)", kNowUs + 14'368, kNowNs, nanoseconds(13'867'750)},
      {"due in 50.5 ms", kNowUs + 50'500, kNowNs, nanoseconds(49'999'750)},
      {"due in 60 ms", kNowUs + 60'000, kNowNs, milliseconds(50)},
      {"due in 501 us", kNowUs + 501, kNowNs, nanoseconds(750)},
      {"due in 400 us: spun", kNowUs + 400, kNowNs, nanoseconds(0)},
      {"a second ahead", kNowUs + 1'000'000, kNowNs, milliseconds(50)},
      {"far ahead", kNowUs + 3'600'000'000, kNowNs, milliseconds(50)},
      {"at the end of time", kMax, kNowNs, milliseconds(50)},
      {"at the end of time, the clock before the epoch", kMax, 0, milliseconds(50)},
      {"this microsecond", kNowUs, kNowNs, nanoseconds(0)},
      {"a microsecond ago", kNowUs - 1, kNowNs, nanoseconds(0)},
      {"at the epoch", 0, kNowNs, nanoseconds(0)},
      {"at the start of time", kMin, kNowNs, nanoseconds(0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wait_before_due(c.due_us, c.now_ns), c.wait) << c.what;
  }
}

// A message due at the end of time is held, not sent, while the thread
// goes on taking commands.
TEST(MidiOutputTiming, AMessageDueAtTheEndOfTimeIsHeld) {
  sorvani::testing::TempFolder home;
  auto port = std::make_shared<RecordingBackend>();
  auto out = start_midi_out(home.path(), port);
  send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
  send_midi_command(*out, MidiCommand{MidiCommand::Schedule{
                              {{std::numeric_limits<std::int64_t>::max(), {0xF8}}}, {}}});
  ASSERT_TRUE(testing::eventually([&] { return out->commands->settled(); }));
  send_midi_command(*out, MidiCommand{MidiCommand::SendNow{{0xFA}}});
  ASSERT_TRUE(testing::eventually([&] { return port->messages().size() == 1; }));
  EXPECT_EQ(port->messages()[0].bytes, Bytes{0xFA});
}

// The handle's end closes the port with its reset: All Notes Off on every
// channel.
TEST(MidiOutputLifecycle, ClosingResetsEveryChannel) {
  sorvani::testing::TempFolder home;
  auto port = std::make_shared<RecordingBackend>();
  {
    auto out = start_midi_out(home.path(), port);
    send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
    ASSERT_TRUE(testing::eventually([&] { return out->commands->settled(); }));
  }
  const std::vector<RecordedMessage> sent = port->messages();
  ASSERT_EQ(sent.size(), 16u);
  for (std::size_t channel = 0; channel < 16; ++channel) {
    EXPECT_EQ(sent[channel].bytes, (Bytes{static_cast<std::uint8_t>(0xB0 + channel), 0x7B, 0}));
  }
  EXPECT_EQ(port->port_events(), (std::vector<std::string>{"open Recording Port", "close Recording Port"}));
}

// The recording port's file is written by a thread of its own: with its
// writer held, the output thread still sends a whole schedule; let go, the
// file gets every line, in order, by the time the port is gone.
TEST(MidiRecordingLog, SendingNeverWaitsForTheFile) {
  sorvani::testing::TempFolder home;
  const std::filesystem::path file = home.path() / "sent.txt";
  std::mutex held;
  std::unique_lock hold(held);
  RecordingOptions options;
  options.log_file = file;
  options.before_log_write = [&] { std::lock_guard wait_here(held); };
  auto port = std::make_shared<RecordingBackend>(options);
  std::vector<TimedMessage> schedule;
  for (std::uint8_t k = 0; k < 50; ++k) schedule.push_back({wall_clock_us() - 1000, {0x90, k, 100}});
  {
    auto out = start_midi_out(home.path(), port);
    send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
    send_midi_command(*out, MidiCommand{MidiCommand::Schedule{schedule, {}}});
    EXPECT_TRUE(testing::eventually([&] { return port->message_count() >= 50; }))
        << "the output thread waited for the file";
    hold.unlock();
  }
  port.reset();
  std::ifstream in(file);
  std::vector<std::string> hex;
  for (std::string line; std::getline(in, line);) {
    const std::size_t second = line.find(' ', line.find(' ') + 1);
    hex.push_back(line.substr(second + 1));
  }
  ASSERT_EQ(hex.size(), 50u + 16u) << "the schedule, then All Notes Off on closing";
  for (std::size_t k = 0; k < 50; ++k) EXPECT_EQ(hex[k], midi_bytes_text(schedule[k].bytes)) << k;
}

// A reader that holds the status (as a preempted request handler would)
// holds up no message: the thread counts what it sends without the
// status's lock.
TEST(MidiOutputTiming, AStatusReaderHoldsUpNoMessage) {
  sorvani::testing::TempFolder home;
  auto port = std::make_shared<RecordingBackend>();
  auto out = start_midi_out(home.path(), port);
  send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
  ASSERT_TRUE(testing::eventually([&] { return out->commands->settled(); }));
  std::latch holding(1);
  std::latch release(1);
  std::thread reader([&] {
    out->status->update([&](OutStatus&) {
      holding.count_down();
      release.wait();
    });
  });
  holding.wait();
  std::vector<TimedMessage> schedule;
  for (std::uint8_t k = 0; k < 20; ++k) schedule.push_back({wall_clock_us() - 1000, {0x90, k, 100}});
  send_midi_command(*out, MidiCommand{MidiCommand::Schedule{schedule, {}}});
  EXPECT_TRUE(testing::eventually([&] { return port->message_count() == 20; }))
      << "the thread waited for the status's reader";
  release.count_down();
  reader.join();
  EXPECT_TRUE(testing::eventually([&] { return out->commands->settled(); }));
  EXPECT_EQ(out->status->copy().sent, 20u);
}

// A sender stuck while it holds the command queue (preempted on a busy
// core) holds up no message already scheduled: the thread only tries the
// queue. A hold that began after the message went out proves nothing, so
// the message is then scheduled further ahead.
TEST(MidiOutputTiming, ASenderHoldingTheQueueHoldsUpNoMessage) {
  bool held_before_due = false;
  for (const std::int64_t lead_us : {200'000, 1'000'000, 4'000'000}) {
    sorvani::testing::TempFolder home;
    auto port = std::make_shared<RecordingBackend>();
    auto out = start_midi_out(home.path(), port);
    send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
    send_midi_command(*out, MidiCommand{MidiCommand::Schedule{{{wall_clock_us() + lead_us, {0xF8}}}, {}}});
    ASSERT_TRUE(testing::eventually([&] { return out->commands->settled(); }));
    std::latch holding(1);
    std::latch release(1);
    out->commands->hold_senders_with([&] {
      holding.count_down();
      release.wait();
    });
    std::thread sender([&] { send_midi_command(*out, MidiCommand{MidiCommand::Schedule{}}); });
    holding.wait();
    const std::int64_t hold_began_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count();
    const bool sent = testing::eventually([&] { return port->message_count() == 1; });
    release.count_down();
    sender.join();
    out->commands->hold_senders_with(nullptr);
    ASSERT_TRUE(sent) << "the thread waited for the sender that held the queue";
    if (port->messages()[0].steady_ns > hold_began_ns) {
      held_before_due = true;
      break;
    }
  }
  EXPECT_TRUE(held_before_due) << "every message went out before the sender held the queue";
}

// Where the system refuses real-time scheduling (an ordinary user: no
// CAP_SYS_NICE, RLIMIT_RTPRIO 0) the output runs all the same, and the log
// says so. Run in a child made so; the case has the log's lines from the
// level on.
bool drop_the_right_to_real_time() {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_RTPRIO, &none) != 0) return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2]{};
  if (::syscall(SYS_capget, &header, caps) != 0) return false;
  const std::uint32_t bit = 1u << (CAP_SYS_NICE % 32);
  caps[CAP_SYS_NICE / 32].effective &= ~bit;
  caps[CAP_SYS_NICE / 32].permitted &= ~bit;
  caps[CAP_SYS_NICE / 32].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, caps) == 0;
}

// In the child: starts the output, sends `bytes` at once and writes what
// the port took to <home>/sent.txt; exits 0, or the step that failed.
[[noreturn]] void send_without_real_time(const std::filesystem::path& home, const Bytes& bytes) {
  if (!drop_the_right_to_real_time()) ::_exit(2);
  log::Filter filter;
  filter.default_level = log::Level::Info;
  if (!log::install(filter, {.file = home / "studio.log"})) ::_exit(3);
  {
    auto port = std::make_shared<RecordingBackend>();
    auto out = start_midi_out(home, port);
    send_midi_command(*out, MidiCommand{MidiCommand::Port{"Recording Port"}});
    send_midi_command(*out, MidiCommand{MidiCommand::SendNow{bytes}});
    if (!testing::eventually([&] { return out->commands->settled(); })) ::_exit(4);
    std::ofstream sent(home / "sent.txt");
    for (const RecordedMessage& message : port->messages()) sent << midi_bytes_text(message.bytes) << "\n";
  }
  log::get("sorvani")->flush();
  ::_exit(0);
}

std::string file_lines_from_second_word(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string lines;
  for (std::string line; std::getline(in, line);) lines += line.substr(line.find(' ') + 1) + "\n";
  return lines;
}

SORVANI_TEXT_CASES(MidiRealTimeRefused, "tests/lunvik/midi/cases/real_time",
                   [](const sorvani::testing::TextCase& c) {
                     sorvani::testing::TempFolder home;
                     const Bytes bytes = thread_case_bytes(c.text("send"));
                     std::fflush(nullptr);
                     const pid_t child = ::fork();
                     if (child == 0) send_without_real_time(home.path(), bytes);
                     int status = 0;
                     ::waitpid(child, &status, 0);
                     EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                         << "the child ended with " << status;
                     std::ifstream sent(home / "sent.txt");
                     std::string taken((std::istreambuf_iterator<char>(sent)),
                                       std::istreambuf_iterator<char>());
                     return sorvani::testing::Outputs{
                         {"log", file_lines_from_second_word(home / "studio.log")}, {"sent", taken}};
                   });

TEST(MidiStopBytes, StopThenAllNotesOffOnEightChannelsWrapping) {
  EXPECT_EQ(midi_bytes_text(stop_and_silence(12)),
            "FC 00 00 BB 7B 00 BC 7B 00 BD 7B 00 BE 7B 00 BF 7B 00 B0 7B 00 B1 7B 00 B2 7B 00");
  EXPECT_EQ(midi_bytes_text(stop_and_silence(1)),
            "FC 00 00 B0 7B 00 B1 7B 00 B2 7B 00 B3 7B 00 B4 7B 00 B5 7B 00 B6 7B 00 B7 7B 00");
}

}  // namespace
}  // namespace sorvani::midi
