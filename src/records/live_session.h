#pragma once
// The records of a live session between studios kept in a set's live/
// folder: the live record as record.json keeps it, the master's friends
// (peers.json) and a guest's link to its master (guest.json), and the body
// of the hosting request. Credentials appear only as SHA-256 digests on the master; the
// guest keeps the token its master handed it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.h"
#include "records/live_set.h"
#include "records/operations.h"

namespace sorvani {

// record.json: a live record (its set and entries, as Record) and the code
// of the hosting it belongs to, which a master draws when it hosts and a
// guest's copy keeps from its join. A file written before hostings had one
// lacks it.
struct RecordFile {
  std::string set;
  std::vector<Entry> entries;
  std::optional<std::string> hosting;
};

// A friend of the master, in the order of their latest invite.
struct Peer {
  std::string name;                  // as invited, without surrounding white space
  std::string invite;                // sha256_hex of the invite code
  // sha256_hex of the token last handed out; none before a join. A revoke
  // keeps it, only to tell that friend it was removed.
  std::optional<std::string> token;
  bool joined = false;
  bool revoked = false;
};

// A guest's link to its master.
struct GuestFile {
  std::string master;      // the master's address as the invite wrote it
  std::string master_set;  // the set's name at the master
  std::string token;       // the bearer token the master handed out
  std::string me;          // the guest's player name
  // The hosting the copy joined, which its proposals name; kept here as
  // well as in record.json, which a guest may lose and ask for again whole.
  // None in a file of a studio from before hostings had one.
  std::optional<std::string> hosting;
  // Where the master's studio was last reached, when the invite names it
  // by its endpoint id: tried after a restart when discovery no longer
  // knows it, so that a gone master is said not to answer there.
  std::optional<std::string> reached_at;
};

// POST /api/app/live/host: where to host (none or blank: over the peer
// transport; "tailscale"; an address) and the player's name.
struct HostBody {
  std::optional<std::string> addr;
  std::optional<std::string> name;
};

// Pretty JSON, two-space indent, no newline after the last bracket.
std::string write_json_pretty(const RecordFile& record);
std::string write_json_pretty(const std::vector<Peer>& peers);
std::string write_json_pretty(const GuestFile& guest);
template <>
json::ReadResult<RecordFile> read_json_text(std::string_view text);
template <>
json::ReadResult<std::vector<Peer>> read_json_text(std::string_view text);
template <>
json::ReadResult<GuestFile> read_json_text(std::string_view text);

json::ReadResult<HostBody> read_host_body(std::string_view bytes);

}  // namespace sorvani

namespace sorvani::json {

// Named as the record it holds: its texts are the record's.
template <>
struct Record<RecordFile> {
  static constexpr std::string_view name = "Record";
  static constexpr auto fields = Fields{
      field("set", &RecordFile::set),
      field("entries", &RecordFile::entries),
      field("hosting", &RecordFile::hosting, defaulted | skip_empty | object_form),
  };
};

template <>
struct Record<Peer> {
  static constexpr std::string_view name = "Peer";
  static constexpr auto fields = Fields{
      field("name", &Peer::name),
      field("invite", &Peer::invite),
      field("token", &Peer::token, defaulted),
      field("joined", &Peer::joined),
      field("revoked", &Peer::revoked),
  };
};

template <>
struct Record<GuestFile> {
  static constexpr std::string_view name = "GuestFile";
  static constexpr auto fields = Fields{
      field("master", &GuestFile::master),
      field("master_set", &GuestFile::master_set),
      field("token", &GuestFile::token),
      field("me", &GuestFile::me),
      field("hosting", &GuestFile::hosting, defaulted | skip_empty | object_form),
      field("reached_at", &GuestFile::reached_at, defaulted | skip_empty | object_form),
  };
};

template <>
struct Record<HostBody> {
  static constexpr std::string_view name = "HostBody";
  static constexpr auto fields = Fields{
      field("addr", &HostBody::addr, defaulted),
      field("name", &HostBody::name, defaulted),
  };
};

}  // namespace sorvani::json
