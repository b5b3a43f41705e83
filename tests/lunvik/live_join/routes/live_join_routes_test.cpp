// The live join routes over real sockets: a master studio and a guest
// studio on 127.0.0.1, driven by the steps of each case file (invites and
// revokes, the peer join and record routes, and joining), every reply kept
// in the case with what varies masked: the master's address, invite codes
// and tokens by the order they appeared, hosting codes as {hosting}.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/http/router.h"
#include "base/json/value.h"
#include "lunvik/live/codes.h"
#include "lunvik/live/set_store.h"
#include "lunvik/live_session/live_session_state.h"
#include "support/patterns.h"
#include "support/studio/test_studio.h"
#include "support/text_cases.h"

namespace sorvani::live_join {
namespace {

namespace net = boost::asio;
namespace stdfs = std::filesystem;
using sorvani::testing::HttpReply;
using sorvani::testing::Outputs;
using sorvani::testing::TestStudio;
using sorvani::testing::TextCase;

// A master whose peer join route answers what its set name asks, for the
// join's handling of strange masters.
net::awaitable<http::Response> odd_master_join(http::Request& request) {
  json::ReadResult<json::Value> body = json::parse_value(request.body);
  // Null when the body does not parse or has no "set"; the name is then empty, matches nothing
  // below, and the reply goes out as constructed.
  const json::Value* set = body.ok() ? body.value().find("set") : nullptr;
  const std::string name = set ? set->as_string() : "";
  http::Response reply;
  // Valid JSON with status and form in order, but no token in it.
  if (name == "empty") reply = http::json_reply("{}");
  if (name == "plain") {
    reply.status = 500;
    reply.body = "not json";
  }
  // In the raw string the \n stays two characters, so the JSON is valid and the token decodes to
  // "a", a line feed and "b". Such a token would split the header line it is later sent in.
  if (name == "linebreak") reply = http::json_reply(R"({"token": "a\nb"})");
  if (name == "named") reply = http::json_reply(R"({"token": "t0k", "name": "ana"})");
  if (name == "refused") reply = http::json_reply(R"({"error": "no such set is hosted here"})", 404);
  co_return reply;
}

// The route is added to the guest's own studio, so a step that joins {self} reaches the odd master
// while the real one stays untouched.
sorvani::testing::TestStudioOptions odd_master_options() {
  sorvani::testing::TestStudioOptions options;
  options.extra_routes = [](http::Router& router) {
    router.post("/peer/join", http::open_access(http::Endpoint(odd_master_join)));
  };
  return options;
}

// Runs a case's steps in order against two studios that live for the whole case. The codes and
// tokens found in one reply are kept, so later steps can send them and later replies can be masked
// with them.
class RouteSteps {
 public:
  RouteSteps() : guest_(odd_master_options()) {}

  // Each step is echoed after "> " with its result below, so the case file reads as a transcript.
  // Blank lines are skipped.
  std::string run(const std::vector<std::string>& steps) {
    std::string out;
    for (const std::string& step : steps) {
      if (step.empty()) continue;
      out += "> " + step + "\n" + run_step(step);
    }
    return out;
  }

 private:
  // The first word picks the action and the remainder is its argument. From `invite {"name":
  // "ana"}` the verb is "invite" and the rest is the JSON with its inner blanks kept.
  std::string run_step(const std::string& step) {
    std::istringstream words(step);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (verb == "open") return open_dusk();
    // Port 0 lets the system choose a free port, so the address differs from run to run and
    // replies must be masked.
    if (verb == "host") return reply_text(call(master_, "POST", "/api/app/live/host", R"({"addr": "127.0.0.1:0"})"));
    if (verb == "follow") return hold(master_, true);
    if (verb == "live") return hold(guest_, true);
    // The verb is also the last part of the route. The body is sent without expand, so a
    // placeholder such as {code1} would go out literally here.
    if (verb == "invite" || verb == "revoke") {
      return reply_text(call(master_, "POST", "/api/app/live/" + verb, rest));
    }
    if (verb == "break-live-folder") return break_live_folder();
    if (verb == "peer-join") return reply_text(peer_call("POST", "/peer/join", expand(rest), ""));
    // The same with a sender address of the client's own making.
    if (verb == "peer-join-claiming-another-address") {
      // The extra header is appended to the header block as it is, so it must bring its own line
      // ending.
      return reply_text(peer_call("POST", "/peer/join", expand(rest), "", "X-Sorvani-Remote: 10.9.8.7\r\n"));
    }
    if (verb == "peer-record") {
      // Split at blanks, so the query cannot contain one. Placeholders are filled in the token but
      // not in the query.
      std::istringstream parts(rest);
      std::string token, query;
      parts >> token >> query;
      return reply_text(peer_call("GET", "/peer/record?" + query, "", expand(token)));
    }
    // The invite is placed between the quotes without escaping; a body that needs quotes or other
    // fields goes through join-body.
    if (verb == "join") {
      return reply_text(call(guest_, "POST", "/api/app/live/join",
                             R"({"invite": ")" + expand(rest) + R"("})"));
    }
    if (verb == "join-body") return reply_text(call(guest_, "POST", "/api/app/live/join", expand(rest)));
    if (verb == "guest-sets") return guest_sets();
    // The text lands in the case's output, so a misspelt step shows up as a mismatch there.
    return "unknown step\n";
  }

  std::string open_dusk() {
    // Made through the store and not through a route; a failure becomes the step's output.
    Result<SetFile> made = master_.state().subsystems.get<live::SetStore>().create_blocking("dusk");
    return made ? "opened\n" : made.error().message + "\n";
  }

  // Puts a ready-made session in the studio's live state, replacing any that was there, without
  // contacting a master. It has no hosting address, so master_addr() is empty after this is done
  // to the master.
  std::string hold(TestStudio& studio, bool guest) {
    live_session::LiveSession session;
    session.set = "other";
    session.master_set = "other";
    session.is_guest = guest;
    session.master = "127.0.0.1:9";
    session.token = "tok";
    auto held = live_session::live_state(studio.state()).live.write_blocking();
    held->emplace(std::move(session));
    return "held\n";
  }

  std::string break_live_folder() {
    // With a plain file where the folder belongs, nothing can be created below that path. The
    // temporary stream closes at the end of its statement, so the file is in place before the next
    // step.
    const stdfs::path live = master_.home() / "sets" / "dusk" / "live";
    stdfs::remove_all(live);
    std::ofstream(live) << "not a folder";
    return "broken\n";
  }

  std::string master_addr() {
    // Empty when there is no session or when the session has no address, as before "host".
    auto held = live_session::live_state(master_.state()).live.read_blocking();
    return *held && (*held)->addr ? *(*held)->addr : "";
  }

  HttpReply call(TestStudio& studio, const std::string& method, const std::string& target,
                 const std::string& body) {
    return sorvani::testing::call(studio.port(), method, target, sorvani::testing::json_headers(), body);
  }

  HttpReply peer_call(const std::string& method, const std::string& target, const std::string& body,
                      const std::string& token, const std::string& extra_headers = "") {
    const std::string addr = master_addr();
    const auto port = static_cast<std::uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
    std::string headers = body.empty() ? "" : "Content-Type: application/json\r\n";
    if (!token.empty()) headers += "Authorization: Bearer " + token + "\r\n";
    headers += extra_headers;
    // A GET without a body sends none at all, while a POST without one still sends an empty body.
    return sorvani::testing::call(port, method, target, headers,
                                  body.empty() && method == "GET" ? std::nullopt
                                                                   : std::optional<std::string_view>(body));
  }

  // {master}, {self}, {code1}.., {token1}.. in a step.
  std::string expand(std::string text) {
    auto replace = [&](const std::string& key, const std::string& value) {
      // Searches from the start after each replacement, so it ends only if the value does not
      // contain its own key. An empty value removes the placeholder.
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    };
    replace("{master}", master_addr());
    replace("{self}", "127.0.0.1:" + std::to_string(guest_.port()));
    // Numbering starts at 1, so codes_[0] is {code1}. The closing brace is part of the key, which
    // keeps {code1} from matching inside {code10}.
    for (std::size_t i = 0; i < codes_.size(); ++i) replace("{code" + std::to_string(i + 1) + "}", codes_[i]);
    for (std::size_t i = 0; i < tokens_.size(); ++i) replace("{token" + std::to_string(i + 1) + "}", tokens_[i]);
    return text;
  }

  // The reply with what varies masked; a status view shows only its role
  // and friends.
  std::string reply_text(const HttpReply& reply) {
    // The order matters: the reply is parsed as it came, new codes and tokens are collected from
    // it, and then the text is masked. A code is therefore hidden in the very reply that
    // introduces it.
    std::string body = reply.body;
    json::ReadResult<json::Value> value = json::parse_value(body);
    if (value.ok() && value.value().find("role") && value.value().find("peers")) {
      json::Value::Object shown;
      shown.emplace("me", *value.value().find("me"));
      shown.emplace("peers", *value.value().find("peers"));
      shown.emplace("role", *value.value().find("role"));
      shown.emplace("status", *value.value().find("status"));
      body = json::write_value_compact(json::Value(std::move(shown)));
    }
    if (value.ok()) {
      if (const json::Value* invite = value.value().find("invite");
          invite && invite->kind() == json::Value::Kind::String) {
        // Keeps what follows the last slash of the invite. Without a slash, npos + 1 wraps to 0
        // and the whole text is kept.
        codes_.push_back(invite->as_string().substr(invite->as_string().rfind('/') + 1));
      }
      if (const json::Value* token = value.value().find("token");
          token && token->kind() == json::Value::Kind::String) {
        // A token seen twice is stored twice but still shows under its first number, because the
        // masks run in order and the first one leaves nothing for the second to find.
        tokens_.push_back(token->as_string());
      }
    }
    const std::string addr = master_addr();
    auto mask = [&](const std::string& from, const std::string& to) {
      // An empty text is found at position 0 every time, so without this return the loop would
      // never end when the master is not hosting.
      if (from.empty()) return;
      for (std::size_t at; (at = body.find(from)) != std::string::npos;) body.replace(at, from.size(), to);
    };
    mask(addr, "{master}");
    mask("127.0.0.1:" + std::to_string(guest_.port()), "{self}");
    for (std::size_t i = 0; i < codes_.size(); ++i) mask(codes_[i], "{code" + std::to_string(i + 1) + "}");
    for (std::size_t i = 0; i < tokens_.size(); ++i) mask(tokens_[i], "{token" + std::to_string(i + 1) + "}");
    body = sorvani::testing::replace_matches(body, R"("at_ms":[0-9]+)", R"("at_ms":<ms>)");
    // Each hosting draws its code.
    body = sorvani::testing::replace_matches(body, R"("hosting":"[a-z2-9]{26}")", R"("hosting":"{hosting}")");
    return std::to_string(reply.status) + " " + body + "\n";
  }

  std::string guest_sets() {
    std::string out;
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing sets folder gives an empty range instead of an exception, and
    // the step answers "(none)".
    for (const auto& entry : stdfs::recursive_directory_iterator(guest_.home() / "sets", ec)) {
      names.push_back(stdfs::relative(entry.path(), guest_.home() / "sets").string());
    }
    std::sort(names.begin(), names.end());
    // The form an address takes in a folder name, with dashes for the dots and the colon: port
    // 40123 gives "127-0-0-1-40123", which is shown as {self} because the port changes between
    // runs.
    const std::string self = "127-0-0-1-" + std::to_string(guest_.port());
    for (std::string name : names) {
      if (std::size_t at = name.find(self); at != std::string::npos) name.replace(at, self.size(), "{self}");
      out += name + "\n";
    }
    return out.empty() ? "(none)\n" : out;
  }

  TestStudio master_;
  TestStudio guest_;
  std::vector<std::string> codes_;
  std::vector<std::string> tokens_;
};

// New studios and empty code and token lists for each case, so numbering starts again at 1.
SORVANI_TEXT_CASES(LiveJoinRoutes, "tests/lunvik/live_join/routes/cases/steps", [](const TextCase& c) {
  RouteSteps steps;
  return Outputs{{"replies", steps.run(c.lines("steps"))}};
});

}  // namespace
}  // namespace sorvani::live_join
