// The marks the file layer puts on entries it makes for its own use, so that it can tell them again from
// anything another user put at their names: an extended attribute in the trusted namespace for root, which
// only a process with CAP_SYS_ADMIN can set, so that no other user can put it on any entry; in the user
// namespace otherwise, which only those who may write the entry can set (the caller proves that no one else
// may). Its value is the entry's own identity (inode with birth time, never reused) and a text of the
// caller's, so that a copy that kept the attributes (cp -a) or an entry renamed there bears a mark that does
// not hold.
#pragma once

#include <string>

namespace plat {

// "trusted.velk.<kind>" for root, "user.velk.<kind>" otherwise.
std::string OwnMarkName(const char* kind);

// The mark's value for the entry open at descriptor: its identity, a space and text. False when the system
// cannot say the identity.
bool OwnMarkValue(int descriptor, const std::string& text, std::string& value);

// Marks the entry open at descriptor. A file system without extended attributes (or one that refuses this
// namespace) leaves it unmarked, which only keeps it from being proved later: 0 then too. Else the errno.
int SetOwnMark(int descriptor, const char* kind, const std::string& text);

// Whether the entry open at descriptor bears the mark SetOwnMark put on it with that text.
bool HasOwnMark(int descriptor, const char* kind, const std::string& text);

}  // namespace plat
