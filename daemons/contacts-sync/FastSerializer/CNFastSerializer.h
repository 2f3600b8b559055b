// The fast binary contact encoding: a flat sequence of tagged fields, little-endian, with
// the store's standard label, key and service texts shrunk to one-byte canned strings.
//
//   Data archive = CNFSSerialize(contact);
//   auto back = CNFSDeserialize(archive);   // the contact, or the reason it does not read
//
// Contract:
// - Layout: version 1 and archive type 1 (16 bits each), the identifier (tag 1) first,
//   then the single-value fields (tags 2 to 29) and one tagged entry per labelled value
//   (0x8001 to 0x8008). Strings and blobs: a 32-bit count (all bits set: none) and the
//   bytes. Readers skip tag 14, the range 30 to 511 (a blob) and 0x8010 to 0x80FF (canned
//   string and string pairs closed by end of block), so later writers can add fields.
// - Not carried: the image data (the reader takes tag 13 when present), the entries' own
//   identifiers, a relation's identifier on reading, a birthday's calendar (it is
//   Gregorian); a non-Gregorian birthday carries its calendar by code (0 none, 1 to 16).
// - Reading stops at the first fault and answers its reason (the texts below); nothing of a
//   half-read contact comes back. A count larger than what remains fails before anything
//   of that size is reserved. A string that is not UTF-8 reads as none.
// - No state between calls: any thread may call at any time.
#pragma once

#include <filesystem>
#include <string>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/contacts/Contact.h"

namespace contactssync {

inline constexpr const char* kCNFSErrorDomain = "CNFastSerializer";
inline constexpr std::int64_t kCNFSErrorInvalidArchive = 1;

platform::Data CNFSSerialize(const platform::contacts::CNContact& contact);
// The error's description is the reason ("Unable to read tag", ...).
platform::Result<platform::contacts::CNContact> CNFSDeserialize(const platform::Data& archive);

// The canned string of a text (1 to 103), or 255 when the table lacks it; and back.
int CNFSCannedCode(const std::string& text);
const char* CNFSCannedText(int code);
// The calendar code of a calendar identifier (0 for none or one outside the list); and back.
int CNFSCalendarCode(const std::string& calendar);
std::string CNFSCalendarIdentifier(int code);

// A property list written as a binary property list, in one atomic step; false (and
// nothing written) when it cannot be encoded or written.
bool ZDTWriteToBinaryFile(const platform::Value& value, const std::filesystem::path& path);

}  // namespace contactssync
