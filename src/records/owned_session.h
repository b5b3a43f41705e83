#pragma once
// A session held behind a pointer with the copies of a value: copying one
// copies the session, moving one moves its members. A record that keeps a
// session (the open project, a snapshot of it, what a save gave back, a
// render's or an import's own copy) holds one of these, so every unit that
// names that record need not read the session's members
// (records/session.h); those that read them include it themselves.

#include <memory>

#include "records/session_fwd.h"

namespace sorvani {

class OwnedSession {
 public:
  OwnedSession();  // an empty session
  OwnedSession(Session session);  // NOLINT: records are written {..., session}
  OwnedSession(const OwnedSession& other);
  OwnedSession(OwnedSession&& other);
  OwnedSession& operator=(const OwnedSession& other);
  OwnedSession& operator=(OwnedSession&& other);
  ~OwnedSession();

  Session& operator*() { return *session_; }
  const Session& operator*() const { return *session_; }
  Session* operator->() { return session_.get(); }
  const Session* operator->() const { return session_.get(); }

 private:
  std::unique_ptr<Session> session_;
};

}  // namespace sorvani
