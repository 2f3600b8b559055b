/*
 * Round-trips objects and values through KeyedArchiver and KeyedUnarchiver, then checks that both
 * sides refuse what the format does not allow. Small Codable classes write their fields by key and
 * read them back in a static initWithCoder, so a nested object is decoded from inside its parent's
 * decoder. Scripted objects write misfit contents under a real class name, while libplist edits
 * and handmade bytes produce archives below the coder's API. Refusals are checked mainly by error
 * code, because the point is often which check stops the read. The decoder registry is
 * process-wide, so a class registered by one test stays registered for the tests after it.
 */
#include "platform/base/Archive.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>

namespace platform::archive {
namespace {

// ---- A small family of codable classes --------------------------------------------------

struct Child : Codable {
  static constexpr const char* kClassName = "ArchiveTestChild";
  std::string name;
  std::int64_t weight = 0;

  // Declared because the two-argument constructor below suppresses the implicit one, and
  // initWithCoder needs an empty Child to fill in.
  Child() = default;
  Child(std::string n, std::int64_t w) : name(std::move(n)), weight(w) {}
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    coder.encodeString("name", name);
    coder.encodeInt64("weight", weight);
  }
  // Nothing is required here: a missing name becomes "" and a missing weight 0, so even an object
  // without fields decodes to a Child. Record below is the strict counterpart.
  static std::shared_ptr<Child> initWithCoder(KeyedUnarchiver& coder) {
    auto child = std::make_shared<Child>();
    child->name = coder.decodeStringForKey("name").value_or("");
    child->weight = coder.decodeInt64ForKey("weight");
    return child;
  }
};

// The intruder of the class checks: a valid, decodable object that Record's decoder does not
// accept in any of its fields. Its decoder ignores the stored tag, since only the class matters.
struct Other : Codable {
  static constexpr const char* kClassName = "ArchiveTestOther";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeInt64("tag", 7); }
  static std::shared_ptr<Other> initWithCoder(KeyedUnarchiver&) { return std::make_shared<Other>(); }
};

// A record with a field of every kind; "title" is required, everything else optional.
struct Record : Codable {
  static constexpr const char* kClassName = "ArchiveTestRecord";
  std::optional<std::string> title, note;
  bool flag = false;
  std::int64_t count = 0;
  // Narrower than count on purpose: an archived integer can fit 64 bits and still be refused for
  // this field, which the wrong-type cases use.
  std::int32_t small = 0;
  std::uint64_t big = 0;
  double ratio = 0;
  std::optional<Data> blob;
  std::optional<Date> createdAt;
  std::optional<Uuid> id;
  // A null value doubles as "absent": it is not written, and a missing key reads back as null.
  Value props;
  std::shared_ptr<Child> child;
  // Optional around the vector so that a missing list and an empty one stay distinct after a round
  // trip; byName does the same for dictionaries.
  std::optional<std::vector<std::shared_ptr<Child>>> children;
  std::optional<ObjectDictionary<Child>> byName;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    // Optional fields are written only when set. An empty string or empty collection still gets
    // its key, which is how the reader tells it from a field that was not there.
    if (title) coder.encodeString("title", *title);
    if (note) coder.encodeString("note", *note);
    coder.encodeBool("flag", flag);
    coder.encodeInt64("count", count);
    coder.encodeInt32("small", small);
    coder.encodeUInt64("big", big);
    coder.encodeDouble("ratio", ratio);
    if (blob) coder.encodeData("blob", *blob);
    if (createdAt) coder.encodeDate("createdAt", *createdAt);
    if (id) coder.encodeUuid("id", *id);
    if (!props.isNull()) coder.encodeValue("props", props);
    // Passed on even when the pointer is empty; a record without a child still archives and reads
    // back with a null child. Inside an array an empty pointer is refused instead.
    coder.encodeObject("child", child);
    if (children) coder.encodeArrayOfObjects("children", *children);
    if (byName) coder.encodeDictionaryOfObjects("byName", *byName);
  }
  static std::shared_ptr<Record> initWithCoder(KeyedUnarchiver& coder) {
    auto record = std::make_shared<Record>();
    record->title = coder.decodeStringForKey("title");
    // Returning null makes the read fail with kErrorInvalidObject when the title is simply
    // missing. When the key holds the wrong type, the coder has already recorded kErrorWrongType,
    // and that is the error the caller sees.
    if (!record->title) return nullptr;
    record->note = coder.decodeStringForKey("note");
    record->flag = coder.decodeBoolForKey("flag");
    record->count = coder.decodeInt64ForKey("count");
    record->small = coder.decodeInt32ForKey("small");
    record->big = coder.decodeUInt64ForKey("big");
    record->ratio = coder.decodeDoubleForKey("ratio");
    record->blob = coder.decodeDataForKey("blob");
    record->createdAt = coder.decodeDateForKey("createdAt");
    record->id = coder.decodeUuidForKey("id");
    record->props = coder.decodeValueForKey("props");
    record->child = coder.decodeObjectOfClass<Child>("child");
    // The set of classes allowed in a nested place is given here by the decoder. The set the
    // caller passes to the unarchiver does not widen it.
    record->children = coder.decodeArrayOfObjectsOfClasses<Child>("children", ClassSet::of<Child>());
    record->byName = coder.decodeDictionaryOfObjectsOfClasses<Child>("byName", ClassSet::of<Child>());
    return record;
  }
};

// A link of a chain. With one reference per object, the length of the chain is the nesting depth,
// and pointing next backwards makes a cycle.
struct Node : Codable {
  static constexpr const char* kClassName = "ArchiveTestNode";
  std::shared_ptr<Node> next;
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject("next", next); }
  static std::shared_ptr<Node> initWithCoder(KeyedUnarchiver& coder) {
    auto node = std::make_shared<Node>();
    // Decoding next runs this same function for the following node before this one returns, so a
    // chain of three nodes is three nested calls. That is why the reader needs both a depth limit
    // and cycle detection.
    node->next = coder.decodeObjectOfClass<Node>("next");
    return node;
  }
};

// Its decoder leaves by an exception, to show that the unarchiver turns a throw into an error
// result rather than letting it reach the caller.
struct Throwing : Codable {
  static constexpr const char* kClassName = "ArchiveTestThrowing";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver&) const override {}
  static std::shared_ptr<Throwing> initWithCoder(KeyedUnarchiver&) { throw std::runtime_error("boom"); }
};

// Must not be used with ClassSet::of or unarchiveObjectOfClass in these tests. Its decoder is to
// be found through the macro registration alone, and the registry test reads it by its name
// string.
struct ByNameOnly : Codable {
  static constexpr const char* kClassName = "ArchiveTestByNameOnly";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver&) const override {}
  static std::shared_ptr<ByNameOnly> initWithCoder(KeyedUnarchiver&) { return std::make_shared<ByNameOnly>(); }
};
PLATFORM_REGISTER_CODABLE(ByNameOnly);

// Carries its expectations inside the decoder, because the key queries can be made only while an
// object is being read. The flag lets the test confirm that they ran at all.
struct Probe : Codable {
  static constexpr const char* kClassName = "ArchiveTestProbe";
  static inline bool checked = false;  // set once the reads below ran
  std::string_view className() const override { return kClassName; }
  // Stores an explicit zero, which decodes to the same number as a missing key; only
  // containsValueForKey tells the two apart.
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeInt64("zero", 0); }
  static std::shared_ptr<Probe> initWithCoder(KeyedUnarchiver& coder) {
    EXPECT_TRUE(coder.containsValueForKey("zero"));
    EXPECT_FALSE(coder.containsValueForKey("missing"));
    EXPECT_EQ(coder.decodeInt64ForKey("zero"), 0);
    EXPECT_EQ(coder.decodeInt64ForKey("missing"), 0);
    EXPECT_FALSE(coder.decodeBoolForKey("missing"));
    EXPECT_EQ(coder.decodeDoubleForKey("missing"), 0.0);
    EXPECT_FALSE(coder.decodeStringForKey("missing"));
    EXPECT_FALSE(coder.decodeUuidForKey("missing"));
    EXPECT_TRUE(coder.decodeValueForKey("missing").isNull());
    EXPECT_EQ(coder.decodeObjectOfClass<Child>("missing"), nullptr);
    EXPECT_FALSE(coder.decodeArrayOfObjectsOfClasses("missing", ClassSet::of<Child>()));
    // Reading absent keys, whatever the type, must leave no error behind; otherwise each optional
    // field would fail its whole archive.
    EXPECT_FALSE(coder.hasFailed());
    checked = true;
    return std::make_shared<Probe>();
  }
};

// Records an error and still returns an object, to check that a non-null result does not hide the
// failure.
struct Picky : Codable {
  static constexpr const char* kClassName = "ArchiveTestPicky";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver&) const override {}
  static std::shared_ptr<Picky> initWithCoder(KeyedUnarchiver& coder) {
    coder.failWithError(Error("picky", 3));
    return std::make_shared<Picky>();  // the recorded error still wins
  }
};

// Reads one object under two keys with different allowed sets.
struct Strict : Codable {
  static constexpr const char* kClassName = "ArchiveTestStrict";
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver&) const override {}
  static std::shared_ptr<Strict> initWithCoder(KeyedUnarchiver& coder) {
    // Both results are dropped and an object is returned regardless, so a refusal can reach the
    // caller only through the error the coder recorded.
    coder.decodeObjectOfClass<Child>("child");
    coder.decodeObjectOfClasses("other", ClassSet::of<Other>());
    return std::make_shared<Strict>();
  }
};

// Writes whatever its script says under any class name, to make archives that a real
// class would never write.
struct Scripted : Codable {
  // Kept per instance rather than as a class constant, so one type can pose as any class.
  // className returns a view into this string, which is valid only while the object lives.
  std::string name;
  std::function<void(KeyedArchiver&)> script;
  Scripted(std::string n, std::function<void(KeyedArchiver&)> s) : name(std::move(n)), script(std::move(s)) {}
  std::string_view className() const override { return name; }
  void encodeWithCoder(KeyedArchiver& coder) const override {
    // An empty script writes an object with a class and no fields. Calling an empty std::function
    // would throw, hence the check.
    if (script) script(coder);
  }
};

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. On failure it gives empty data, which the unarchiver refuses as
// corrupt, so the calling test fails too instead of going on with a null object.
Data archived(const Codable& root) {
  auto data = KeyedArchiver::archivedData(root);
  EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error().description());
  return data.ok() ? *data : Data();
}

// Fills every field except note, which stays unset to show that absence survives. The one shared
// child is placed three times: as child, as the second of children and under "s" in byName. The
// integers sit at the ends of their ranges, where a detour through a double or the wrong
// signedness would change them.
std::shared_ptr<Record> fullRecord() {
  auto shared = std::make_shared<Child>("shared", 2);
  auto record = std::make_shared<Record>();
  record->title = "Grüße 🎉";
  record->flag = true;
  record->count = std::numeric_limits<std::int64_t>::min();
  record->small = -5;
  record->big = std::numeric_limits<std::uint64_t>::max();
  record->ratio = 0.1;
  record->blob = Data{0, 1, 2, 255};
  // Has digits below the microsecond, so a date stored with rounding would not compare equal after
  // the round trip.
  record->createdAt = Date{123456.789012345};
  record->id = Uuid::parse("0E8F7A3C-1D2B-4C5D-9E6F-A0B1C2D3E4F5");
  record->props = Value(Dictionary{{"IsPaired", Value(true)}, {"list", Value(Array{Value(1), Value("two")})}});
  record->child = shared;
  record->children = std::vector<std::shared_ptr<Child>>{std::make_shared<Child>("first", 1), shared};
  // The key "$odd" starts with the character the format reserves for its own markers, so it must
  // come back as an ordinary key.
  record->byName = ObjectDictionary<Child>{{"s", shared}, {"$odd", std::make_shared<Child>("odd", 3)}};
  return record;
}

// Checks domain and code together, so an error passed through from elsewhere with the same number
// does not count. The context names the table case in the failure message.
void expectError(const Error& error, std::int64_t code, const std::string& context = {}) {
  EXPECT_EQ(error.domain(), kErrorDomain) << context;
  EXPECT_EQ(error.code(), code) << context << ": " << error.description();
}

// ---- Editing archives below the API, for damage a writer of ours never makes --------------

using PlistEdit = std::function<void(plist_t document, plist_t objects)>;

// Parses the archive with libplist, lets the callback change the tree and writes it back as
// binary. The tree belongs to this function: nodes the callback inserts are freed with the
// document, so the callback must not free them. The objects argument is borrowed from the document
// and goes invalid if the callback removes the table.
Data edited(const Data& archive, const PlistEdit& edit) {
  plist_t document = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(archive.data()), static_cast<std::uint32_t>(archive.size()), &document);
  EXPECT_NE(document, nullptr);
  if (!document) return {};
  edit(document, plist_dict_get_item(document, "$objects"));
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(document, &bytes, &length);
  plist_free(document);
  // The bytes are copied before libplist's buffer is released; the returned data owns its own
  // memory.
  Data out(reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length);
  plist_to_bin_free(bytes);
  return out;
}

// A binary property list written by hand: each object is its encoded bytes; refs and
// offsets are one byte wide.
Data handmadeBinaryPlist(const std::vector<Data>& objects, std::uint8_t topObject) {
  // The offset of the first object is 8, just after this header, since offsets count from the
  // start of the file.
  Data out = dataFromString("bplist00");
  std::vector<std::uint8_t> offsets;
  for (const auto& object : objects) {
    // One byte per offset means that all objects together with the header must stay below 256
    // bytes. The longest use has 100 objects of two bytes and one of one byte, so its offset table
    // starts at 8 + 200 + 1 = 209.
    offsets.push_back(static_cast<std::uint8_t>(out.size()));
    out.insert(out.end(), object.begin(), object.end());
  }
  const auto tableOffset = static_cast<std::uint8_t>(out.size());
  out.insert(out.end(), offsets.begin(), offsets.end());
  // The trailer is the last 32 bytes. Bytes 6 and 7 give the width of offsets and references; then
  // come three big-endian 64-bit numbers: the object count, the top object and the table offset.
  // Setting only the last byte of each (15, 23, 31) is enough for values up to 255.
  Data trailer(32, 0);
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = static_cast<std::uint8_t>(objects.size());
  trailer[23] = topObject;
  trailer[31] = tableOffset;
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// ---- Round trips ------------------------------------------------------------------------

TEST(ArchiveTest, RecordRoundTripsEveryFieldAndKeepsSharedChildrenShared) {
  auto original = fullRecord();
  auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Record>(archived(*original));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  // The first dereference takes the pointer out of the result, the second takes the record out of
  // the pointer; the assertion above must come first.
  const Record& r = **decoded;
  EXPECT_EQ(r.title, original->title);
  EXPECT_FALSE(r.note);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.count, original->count);
  EXPECT_EQ(r.small, -5);
  EXPECT_EQ(r.big, original->big);
  EXPECT_EQ(r.ratio, 0.1);
  EXPECT_EQ(r.blob, original->blob);
  EXPECT_EQ(r.createdAt, original->createdAt);  // exactly, not to the microsecond
  EXPECT_EQ(r.id, original->id);
  EXPECT_EQ(r.props, original->props);

  // Stops the test here if any of the three is missing, because the lines below dereference them.
  ASSERT_TRUE(r.child && r.children && r.byName);
  ASSERT_EQ(r.children->size(), 2u);
  EXPECT_EQ((*r.children)[0]->name, "first");
  EXPECT_EQ(r.child->name, "shared");
  // Compares pointers, not contents: two equal copies of the child would fail.
  EXPECT_EQ(r.child, (*r.children)[1]) << "one object referred to twice decodes to one object";
  EXPECT_EQ(r.child, r.byName->at("s"));
  EXPECT_EQ(r.byName->at("$odd")->name, "odd");
}

TEST(ArchiveTest, SharedObjectIsStoredOnce) {
  auto shared = std::make_shared<Child>(std::string(500, 'x'), 1);
  Record once, twice;
  once.title = twice.title = "t";
  once.child = twice.child = shared;
  twice.children = std::vector<std::shared_ptr<Child>>{shared, shared, shared};
  // The second record refers to the child three more times and adds an array. A hundred bytes
  // leave room for the references, but not for another copy of the 500-character name.
  EXPECT_LT(archived(twice).size(), archived(once).size() + 100);
}

TEST(ArchiveTest, AbsentFieldsDecodeAsDefaultsAndAreToldApart) {
  // Written under Record's class name but with a single key, so Record's own decoder meets an
  // archive in which every optional field is missing.
  auto data = KeyedArchiver::archivedData(Scripted(Record::kClassName, [](KeyedArchiver& coder) {
    coder.encodeString("title", "only a title");
  }));
  ASSERT_TRUE(data.ok());

  // The checks on single keys happen inside Probe's decoder; the flag on the next line proves that
  // it was called.
  ASSERT_TRUE(KeyedUnarchiver::unarchiveObjectOfClass<Probe>(archived(Probe())).ok());
  EXPECT_TRUE(Probe::checked);

  auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Record>(*data);
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  EXPECT_FALSE((*decoded)->note);
  EXPECT_FALSE((*decoded)->blob);
  EXPECT_FALSE((*decoded)->createdAt);
  EXPECT_EQ((*decoded)->child, nullptr);
  EXPECT_FALSE((*decoded)->children);
  EXPECT_FALSE((*decoded)->byName);
  EXPECT_TRUE((*decoded)->props.isNull());

  // The opposite case: fields that are present but empty. The empty title also passes the
  // required-title check, which asks whether the string is there and not whether it has
  // characters.
  Record empties;
  empties.title = "";
  empties.children.emplace();
  empties.byName.emplace();
  auto back = KeyedUnarchiver::unarchiveObjectOfClass<Record>(archived(empties));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)->title, "");
  ASSERT_TRUE((*back)->children && (*back)->byName) << "empty collections are not absent ones";
  EXPECT_TRUE((*back)->children->empty());
}

TEST(ArchiveTest, ValuesRoundTripExactlyInsideObjectsAndAsRoot) {
  // Each entry strains one part of the encoding: empty and all-zero data, integers at the ends of
  // their ranges, a date far from the reference, control characters in text, and empty containers.
  // Keys such as "$null" and "$$uuid" resemble the format's own markers and must not be taken for
  // them.
  const Value values[] = {
      Value(),
      Value(Data()),
      Value(Data{0, 0, 0}),
      Value(std::numeric_limits<std::uint64_t>::max()),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(-0.0),
      Value(Date{-1e12}),  // far outside the 32-bit seconds of a property-list date
      Value(Uuid::random()),
      Value(std::string("tab\tnew\nline é")),
      Value(Array{}),
      Value(Dictionary{}),
      Value(Dictionary{{"$null", Value(1)}, {"$$uuid", Value(2)}, {"$", Value(3)}, {"plain", Value()}}),
      Value(Array{Value(Array{Value(Dictionary{{"$date", Value(Date{5})}})}), Value(Uuid())}),
  };
  for (const auto& value : values) {
    auto root = KeyedArchiver::archivedDataWithRootValue(value);
    ASSERT_TRUE(root.ok()) << value.description();
    auto back = KeyedUnarchiver::unarchiveRootValue(*root);
    ASSERT_TRUE(back.ok()) << value.description() << ": " << back.error().description();
    EXPECT_EQ(*back, value) << back->description();
    // Equality alone is too weak here, since numbers of different types compare equal when their
    // values match: -0.0 coming back as the integer 0 would pass the line above and fail this one.
    EXPECT_EQ(back->type(), value.type()) << value.description();

    // The same value again, now as a field of an object. The null value takes a different path
    // from the root case: Record does not write it, and the missing key reads back as null.
    Record record;
    record.title = "t";
    record.props = value;
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Record>(archived(record));
    ASSERT_TRUE(decoded.ok()) << value.description() << ": " << decoded.error().description();
    EXPECT_EQ((*decoded)->props, value) << (*decoded)->props.description();
  }
}

// An archive made from a value cannot be read as an object, nor the reverse. Both give
// kErrorWrongType and not kErrorCorrupt, because the bytes themselves are well formed.
TEST(ArchiveTest, RootKindsAreNotInterchangeable) {
  auto valueRoot = KeyedArchiver::archivedDataWithRootValue(Value(Data{1, 2}));
  ASSERT_TRUE(valueRoot.ok());
  auto asObject = KeyedUnarchiver::unarchiveObject(*valueRoot, ClassSet::of<Record>());
  ASSERT_FALSE(asObject.ok());
  expectError(asObject.error(), kErrorWrongType);

  auto asValue = KeyedUnarchiver::unarchiveRootValue(archived(*fullRecord()));
  ASSERT_FALSE(asValue.ok());
  expectError(asValue.error(), kErrorWrongType);
}

// ---- What archiving refuses -------------------------------------------------------------

TEST(ArchiveTest, ArchivingRefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* name;
    std::function<void(KeyedArchiver&)> script;
    std::int64_t code;
  };
  // Strings with a NUL are built with an explicit length, as a plain literal would end at the NUL
  // and archive without complaint. The bytes C3 28 are not UTF-8: C3 opens a two-byte sequence and
  // 28 cannot continue it.
  const Case cases[] = {
      {"NUL in a string", [](KeyedArchiver& c) { c.encodeString("s", std::string("a\0b", 3)); }, kErrorUnsupportedValue},
      {"not UTF-8", [](KeyedArchiver& c) { c.encodeString("s", "\xC3\x28"); }, kErrorUnsupportedValue},
      {"NUL in a key", [](KeyedArchiver& c) { c.encodeBool(std::string_view("k\0x", 3), true); }, kErrorUnsupportedValue},
      {"bad key in a value",
       [](KeyedArchiver& c) { c.encodeValue("v", Value(Dictionary{{"\xFF", Value(1)}})); },
       kErrorUnsupportedValue},
      {"empty object in an array",
       [](KeyedArchiver& c) { c.encodeArrayOfObjects("a", std::vector<std::shared_ptr<Child>>{nullptr}); },
       kErrorUnsupportedValue},
      {"reserved class name",
       [](KeyedArchiver& c) { c.encodeObject("o", std::make_shared<Scripted>("$weird", nullptr)); },
       kErrorUnsupportedValue},
      {"value nested too deep",
       [](KeyedArchiver& c) {
         // The loop runs from 0 through kMaxDepth inclusive, so the integer ends up inside
         // kMaxDepth + 1 arrays.
         Value deep = Value(1);
         for (std::size_t i = 0; i <= kMaxDepth; ++i) deep = Value(Array{deep});
         c.encodeValue("v", deep);
       },
       kErrorTooDeep},
      {"encoder's own error", [](KeyedArchiver& c) { c.failWithError(Error("mine", 42)); }, 42},
  };
  for (const auto& c : cases) {
    // The script runs as the root object's encodeWithCoder, so each refusal is recorded in the
    // middle of encoding and has to surface in the final result.
    auto data = KeyedArchiver::archivedData(Scripted("ArchiveTestScripted", c.script));
    ASSERT_FALSE(data.ok()) << c.name;
    // Compares only the code, because the last case carries an error with a domain of its own,
    // which expectError would reject.
    EXPECT_EQ(data.error().code(), c.code) << c.name << ": " << data.error().description();
  }
  // An empty root pointer is an error result too, not a crash or an archive of nothing.
  EXPECT_FALSE(KeyedArchiver::archivedData(std::shared_ptr<const Codable>()).ok());
}

// A shared object is fine, but one that contains itself is not. The writer is tested with a node
// pointing at itself and with two pointing at each other; the reader needs an edited archive,
// since the writer will not produce one.
TEST(ArchiveTest, CyclesAreRefusedOnBothSides) {
  auto self = std::make_shared<Node>();
  self->next = self;
  auto a = std::make_shared<Node>(), b = std::make_shared<Node>();
  a->next = b;
  b->next = a;
  for (const auto& root : {self, a}) {
    auto data = KeyedArchiver::archivedData(*root);
    ASSERT_FALSE(data.ok());
    expectError(data.error(), kErrorCycle);
  }
  // Opens both loops again: nodes that own each other through shared_ptr would otherwise never be
  // freed.
  self->next.reset();
  a->next.reset();

  // A chain of two whose second node is edited to point back at the first.
  auto first = std::make_shared<Node>();
  first->next = std::make_shared<Node>();
  // Objects are numbered in the table from the root, so entry 0 is the first node and entry 1 the
  // second. Giving entry 1 a next of 0 closes the loop.
  Data cyclic = edited(archived(*first), [](plist_t, plist_t objects) {
    plist_dict_set_item(plist_array_get_item(objects, 1), "next", plist_new_uid(0));
  });
  auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Node>(cyclic);
  ASSERT_FALSE(decoded.ok());
  expectError(decoded.error(), kErrorCycle);
}

TEST(ArchiveTest, NestingIsBoundedOnBothSides) {
  // Builds the chain from its tail: each new node takes the current head as its next. chain(3)
  // loops twice and returns the head of three nodes.
  auto chain = [](std::size_t length) {
    auto head = std::make_shared<Node>();
    for (std::size_t i = 1; i < length; ++i) {
      auto node = std::make_shared<Node>();
      node->next = head;
      head = node;
    }
    return head;
  };
  // Pins the limit from both sides: a chain of exactly kMaxDepth objects is written and read, and
  // one more object is refused.
  auto deepest = chain(kMaxDepth);
  auto data = KeyedArchiver::archivedData(*deepest);
  ASSERT_TRUE(data.ok()) << data.error().description();
  EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectOfClass<Node>(*data).ok());

  auto tooDeep = KeyedArchiver::archivedData(*chain(kMaxDepth + 1));
  ASSERT_FALSE(tooDeep.ok());
  expectError(tooDeep.error(), kErrorTooDeep);

  // Written past the archiver's limit by hand: the reader stops at the same depth.
  Data longer = edited(*data, [](plist_t, plist_t objects) {
    // The chain's tail is the last entry of the table, so the appended object gets the index last
    // + 1. With four entries, last is 3 and the tail is linked to the new entry 4. The chain is
    // then kMaxDepth + 1 long.
    const std::uint32_t last = plist_array_get_size(objects) - 1;
    plist_t extra = plist_new_dict();
    plist_dict_set_item(extra, "$class", plist_new_string(Node::kClassName));
    plist_array_append_item(objects, extra);
    plist_dict_set_item(plist_array_get_item(objects, last), "next", plist_new_uid(last + 1));
  });
  auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Node>(longer);
  ASSERT_FALSE(decoded.ok());
  expectError(decoded.error(), kErrorTooDeep);

  // Containers nested far deeper than any archive, and containers shared so that the
  // parsed tree would be 2^60 nodes: both refused before the property-list parser runs.
  std::vector<Data> nested, shared;
  // A1 starts an array of one element, followed by that element's index. Object i holds only
  // object i + 1, so 100 arrays nest around the boolean that closes the list.
  for (std::uint8_t i = 0; i < 100; ++i) nested.push_back(Data{0xA1, static_cast<std::uint8_t>(i + 1)});
  nested.push_back(Data{0x08});
  // A2 starts an array of two elements, and both name the next object. Each level doubles the
  // expanded tree while adding only three bytes to the file, so a limit on file size or on depth
  // alone would not show how large the tree becomes.
  for (std::uint8_t i = 0; i < 60; ++i)
    shared.push_back(Data{0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
  shared.push_back(Data{0x08});
  auto deepPlist = KeyedUnarchiver::unarchiveRootValue(handmadeBinaryPlist(nested, 0));
  ASSERT_FALSE(deepPlist.ok());
  expectError(deepPlist.error(), kErrorTooDeep);
  auto widePlist = KeyedUnarchiver::unarchiveRootValue(handmadeBinaryPlist(shared, 0));
  ASSERT_FALSE(widePlist.ok());
  // The error differs from the deep list above: here the reader objects to the size the tree would
  // expand to.
  expectError(widePlist.error(), kErrorCorrupt);
}

// ---- What secure reading refuses ---------------------------------------------------------

TEST(ArchiveTest, ClassesOutsideTheAllowedSetsAreRefused) {
  auto other = std::make_shared<Other>();
  // These helpers write under Record's name but take plain Codable pointers, so they can put an
  // object into a field that a real Record could not hold. The scripts capture by value because
  // they run after the helper has returned.
  auto withChild = [](std::shared_ptr<const Codable> object) {
    return Scripted(Record::kClassName, [object](KeyedArchiver& c) {
      c.encodeString("title", "t");
      c.encodeObject("child", object);
    });
  };
  auto withChildren = [](std::vector<std::shared_ptr<const Codable>> objects) {
    return Scripted(Record::kClassName, [objects](KeyedArchiver& c) {
      c.encodeString("title", "t");
      c.encodeArrayOfObjects("children", objects);
    });
  };
  auto withByName = [](std::shared_ptr<const Codable> object) {
    return Scripted(Record::kClassName, [object](KeyedArchiver& c) {
      c.encodeString("title", "t");
      c.encodeDictionaryOfObjects("byName", ObjectDictionary<const Codable>{{"a", std::make_shared<Child>()}, {"b", object}});
    });
  };
  ClassSet::of<Other>();  // registered, so only the allowed set keeps it out

  struct Case {
    const char* name;
    Data data;
    ClassSet allowed;
    std::int64_t code;
  };
  // The set in each row governs the root, while nested places use the sets in Record's decoder.
  // One bad element fails the whole read, even next to a good one. A class that is allowed but has
  // no decoder gives kErrorUnknownClass, which is a different failure from not being allowed.
  const Case cases[] = {
      {"wrong root class", archived(*other), ClassSet::of<Record>(), kErrorClassNotAllowed},
      {"nested object", archived(withChild(other)), ClassSet::of<Record>(), kErrorClassNotAllowed},
      {"one array element", archived(withChildren({std::make_shared<Child>(), other})), ClassSet::of<Record>(),
       kErrorClassNotAllowed},
      {"one dictionary value", archived(withByName(other)), ClassSet::of<Record>(), kErrorClassNotAllowed},
      {"unregistered root", archived(Scripted("ArchiveTestNeverRegistered", nullptr)),
       ClassSet{"ArchiveTestNeverRegistered"}, kErrorUnknownClass},
      {"unregistered nested", archived(withChild(std::make_shared<Scripted>("ArchiveTestNeverRegistered", nullptr))),
       ClassSet::of<Record>(), kErrorUnknownClass},
      // Allowed by name at the root, but not the type the caller asked for.
      {"root not a Record", archived(*other), ClassSet::of<Record, Other>(), kErrorWrongType},
  };
  for (const auto& c : cases) {
    // The template argument asks for a type on top of the allowed set. In the last row Other
    // passes the set and is then refused because it is not a Record.
    auto decoded = KeyedUnarchiver::unarchiveObject<Record>(c.data, c.allowed);
    ASSERT_FALSE(decoded.ok()) << c.name;
    expectError(decoded.error(), c.code, c.name);
  }

  // An object shared by an allowed and a disallowed place is refused at the second.
  auto child = std::make_shared<Child>();
  // Both keys refer to one stored object. Strict reads it as a Child first, so when "other" asks
  // for it the object is already decoded; the class check must be made again for each place and
  // not only on the first decoding.
  Data sharedTwice = archived(Scripted(Strict::kClassName, [child](KeyedArchiver& c) {
    c.encodeObject("child", child);
    c.encodeObject("other", child);
  }));
  auto strict = KeyedUnarchiver::unarchiveObjectOfClass<Strict>(sharedTwice);
  ASSERT_FALSE(strict.ok());
  expectError(strict.error(), kErrorClassNotAllowed);
  EXPECT_EQ(strict.error().userInfo().get(kErrorKeyKey), Value("other"));
}

TEST(ArchiveTest, WrongTypesUnderKeysAreRefused) {
  struct Case {
    const char* name;
    std::function<void(KeyedArchiver&)> script;
  };
  // The coder does not convert as Value's accessors do: 1.0 is no integer here, and 1 is no
  // boolean. The range cases sit just past the limits: 1 << 63 is INT64_MAX + 1, and 1 << 31 is
  // 2147483648, one above the largest 32-bit integer.
  const Case cases[] = {
      {"title as an integer", [](KeyedArchiver& c) { c.encodeInt64("title", 1); }},
      {"title as an object", [](KeyedArchiver& c) { c.encodeObject("title", std::make_shared<Child>()); }},
      {"flag as an integer", [](KeyedArchiver& c) { c.encodeInt64("flag", 1); }},
      {"count as a string", [](KeyedArchiver& c) { c.encodeString("count", "1"); }},
      {"count as a real", [](KeyedArchiver& c) { c.encodeDouble("count", 1.0); }},
      {"count above INT64_MAX", [](KeyedArchiver& c) { c.encodeUInt64("count", std::uint64_t{1} << 63); }},
      {"small outside 32 bits", [](KeyedArchiver& c) { c.encodeInt64("small", std::int64_t{1} << 31); }},
      {"big negative", [](KeyedArchiver& c) { c.encodeInt64("big", -1); }},
      {"ratio as a string", [](KeyedArchiver& c) { c.encodeString("ratio", "0.5"); }},
      {"id as 16 bytes of data", [](KeyedArchiver& c) { c.encodeData("id", Data(16, 1)); }},
      {"createdAt as a real", [](KeyedArchiver& c) { c.encodeDouble("createdAt", 5.0); }},
      {"blob as a string", [](KeyedArchiver& c) { c.encodeString("blob", "x"); }},
      {"child as a string", [](KeyedArchiver& c) { c.encodeString("child", "x"); }},
      {"children as one object", [](KeyedArchiver& c) { c.encodeObject("children", std::make_shared<Child>()); }},
      {"children holding values", [](KeyedArchiver& c) { c.encodeValue("children", Value(Array{Value(1)})); }},
      {"byName as an array", [](KeyedArchiver& c) { c.encodeArrayOfObjects("byName", std::vector<std::shared_ptr<Child>>{}); }},
      {"props holding objects",
       [](KeyedArchiver& c) { c.encodeArrayOfObjects("props", std::vector{std::make_shared<Child>()}); }},
  };
  for (const auto& c : cases) {
    auto data = KeyedArchiver::archivedData(Scripted(Record::kClassName, [&c](KeyedArchiver& coder) {
      // Record gives up when the title is missing, before it reads any other field, so each case
      // needs a valid one unless it tests the title itself. The case's name decides this: a name
      // beginning with "title" means that the script writes that key.
      if (std::string_view(c.name).substr(0, 5) != "title") coder.encodeString("title", "t");
      c.script(coder);
    }));
    ASSERT_TRUE(data.ok()) << c.name;
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<Record>(*data);
    ASSERT_FALSE(decoded.ok()) << c.name;
    expectError(decoded.error(), kErrorWrongType, c.name);
    // The error also names the class that was being decoded, so a failure deep in an archive can
    // be traced to its object.
    EXPECT_EQ(decoded.error().userInfo().get(kErrorClassNameKey), Value(Record::kClassName)) << c.name;
  }
}

TEST(ArchiveTest, DecodersThatRefuseOrThrowFailTheRead) {
  // Three ways for a decoder to give up: returning null, throwing, and recording an error. The
  // first two become kErrorInvalidObject; a recorded error reaches the caller with its own domain
  // and code.
  auto noTitle = KeyedUnarchiver::unarchiveObjectOfClass<Record>(archived(Scripted(Record::kClassName, nullptr)));
  ASSERT_FALSE(noTitle.ok());
  expectError(noTitle.error(), kErrorInvalidObject);

  auto threw = KeyedUnarchiver::unarchiveObjectOfClass<Throwing>(archived(Throwing()));
  ASSERT_FALSE(threw.ok());
  expectError(threw.error(), kErrorInvalidObject);

  auto picky = KeyedUnarchiver::unarchiveObjectOfClass<Picky>(archived(Picky()));
  ASSERT_FALSE(picky.ok());
  EXPECT_EQ(picky.error(), Error("picky", 3));
}

TEST(ArchiveTest, RegistryKeepsTheFirstDecoderAndKnowsMacroRegisteredClasses) {
  auto& registry = CoderRegistry::shared();
  EXPECT_TRUE(registry.registerClass<Child>());
  // Registering the same class again is no conflict and succeeds, so callers need not know whether
  // it was done before.
  EXPECT_TRUE(registry.registerClass<Child>());
  Decoder impostor = [](KeyedUnarchiver&) -> std::shared_ptr<Codable> { return std::make_shared<Other>(); };
  // A different decoder under a taken name is turned down and the first one stays in force;
  // otherwise later code could change what an existing class name decodes to.
  EXPECT_FALSE(registry.registerDecoder(Child::kClassName, impostor));
  EXPECT_NE(registry.decoderFor(Child::kClassName), impostor);
  EXPECT_FALSE(registry.registerDecoder("$reserved", impostor));

  // The set is built from a name string, which allows the class but does not register a decoder
  // for it; an unregistered name fails with kErrorUnknownClass. Success here therefore rests on
  // the macro.
  auto decoded = KeyedUnarchiver::unarchiveObject(archived(ByNameOnly()), ClassSet{ByNameOnly::kClassName});
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  EXPECT_NE(std::dynamic_pointer_cast<ByNameOnly>(*decoded), nullptr);
}

// ---- Damaged bytes ----------------------------------------------------------------------

TEST(ArchiveTest, DamagedArchivesGiveErrors) {
  const Data good = archived(*fullRecord());
  auto child = std::make_shared<Node>();
  auto node = std::make_shared<Node>();
  node->next = child;
  // Two objects, at indexes 0 and 1, so a reference to 2 in the cases below is the first one out
  // of range.
  const Data chain = archived(*node);

  struct Case {
    const char* name;
    Data data;
    std::int64_t code;
  };
  // In the handmade rows D1 starts a dictionary with one pair, followed by the index of its key
  // and of its value. 53 announces three ASCII characters and 62 two UTF-16 units. In the third of
  // these rows key and value are both object 1, the integer 5. The edited rows each break one rule
  // of an otherwise valid archive, so the expected code belongs to that rule alone.
  const Case cases[] = {
      {"empty", Data(), kErrorCorrupt},
      {"text", dataFromString("hello, this is not an archive at all"), kErrorCorrupt},
      // Keys holding a NUL character make libplist abort, so they must not reach it.
      {"key with a NUL", handmadeBinaryPlist({{0xD1, 1, 2}, {0x53, 'a', 0, 'b'}, {0x09}}, 0), kErrorCorrupt},
      {"UTF-16 key with a NUL", handmadeBinaryPlist({{0xD1, 1, 2}, {0x62, 0, 'a', 0, 0}, {0x09}}, 0), kErrorCorrupt},
      {"key that is not a string", handmadeBinaryPlist({{0xD1, 1, 1}, {0x10, 5}}, 0), kErrorCorrupt},
      {"another property list", edited(good, [](plist_t doc, plist_t) { plist_dict_remove_item(doc, "$format"); }),
       kErrorCorrupt},
      {"newer version",
       edited(good, [](plist_t doc, plist_t) { plist_dict_set_item(doc, "$version", plist_new_uint(2)); }),
       kErrorUnsupportedVersion},
      {"no object table", edited(good, [](plist_t doc, plist_t) { plist_dict_remove_item(doc, "$objects"); }),
       kErrorCorrupt},
      {"root out of range",
       edited(good, [](plist_t doc, plist_t) {
         plist_dict_set_item(plist_dict_get_item(doc, "$top"), "root", plist_new_uid(1000));
       }),
       kErrorBadReference},
      {"nested reference out of range",
       edited(chain, [](plist_t, plist_t objects) {
         plist_dict_set_item(plist_array_get_item(objects, 0), "next", plist_new_uid(2));
       }),
       kErrorBadReference},
      {"object without a class",
       edited(chain, [](plist_t, plist_t objects) { plist_dict_remove_item(plist_array_get_item(objects, 1), "$class"); }),
       kErrorCorrupt},
      {"object that is a string",
       edited(chain, [](plist_t, plist_t objects) { plist_array_set_item(objects, plist_new_string("x"), 1); }),
       kErrorCorrupt},
      {"bad UUID marker",
       edited(good,
              [](plist_t, plist_t objects) {
                plist_t marker = plist_new_dict();
                // A UUID is 16 bytes; a marker holding three must be refused rather than padded or
                // read past its end.
                plist_dict_set_item(marker, "$uuid", plist_new_data("abc", 3));
                plist_dict_set_item(plist_array_get_item(objects, 0), "id", marker);
              }),
       kErrorCorrupt},
      {"unescaped reserved key in a value",
       edited(good,
              [](plist_t, plist_t objects) {
                plist_t dict = plist_new_dict();
                plist_dict_set_item(dict, "$x", plist_new_bool(1));
                plist_dict_set_item(dict, "y", plist_new_bool(1));
                plist_dict_set_item(plist_array_get_item(objects, 0), "props", dict);
              }),
       kErrorCorrupt},
  };
  for (const auto& c : cases) {
    // All three classes are allowed, so none of these reads can fail merely because of the allowed
    // set.
    auto decoded = KeyedUnarchiver::unarchiveObject(c.data, ClassSet::of<Record, Child, Node>());
    ASSERT_FALSE(decoded.ok()) << c.name;
    expectError(decoded.error(), c.code, c.name);
  }
}

// A string the archiver would refuse to write (not UTF-8) read in from a damaged file
// would make an object that can never be saved again: the read refuses it instead.
TEST(ArchiveTest, StringsTheArchiverCannotWriteAreRefusedOnRead) {
  // Each four-letter marker stands in a different place: a string field, a key inside a value, and
  // a key in a dictionary of objects. The repeated letters make each one easy to find in the raw
  // bytes.
  Record record;
  record.title = "QQQQ";
  record.props = Value(Dictionary{{"KKKK", Value(true)}});
  record.byName = ObjectDictionary<Child>{{"NNNN", std::make_shared<Child>("c", 1)}};
  const Data good = archived(record);
  // Four ASCII bytes in the binary property list become bytes that are not UTF-8.
  auto damaged = [&](const char* marker) {
    Data data = good;
    auto at = std::search(data.begin(), data.end(), marker, marker + 4);
    EXPECT_NE(at, data.end()) << marker;
    // Overwrites four bytes with four, so the lengths and offsets in the property list stay right
    // and the text is the only damage. FF and FE occur nowhere in UTF-8. The check keeps a marker
    // that was not found from causing a write past the end.
    if (at != data.end()) std::copy_n("\xC3\x28\xFF\xFE", 4, at);
    return data;
  };
  // The untouched archive must read first; only then do the failures below show that the damage is
  // the cause.
  ASSERT_TRUE(KeyedUnarchiver::unarchiveObject(good, ClassSet::of<Record, Child>()).ok());
  for (const char* marker : {"QQQQ", "KKKK", "NNNN"}) {
    auto decoded = KeyedUnarchiver::unarchiveObject(damaged(marker), ClassSet::of<Record, Child>());
    ASSERT_FALSE(decoded.ok()) << marker;
    expectError(decoded.error(), kErrorCorrupt, marker);
  }
  // The same damage in a value archived as the root, where no object's decoder is involved and the
  // value reader has to catch it on its own.
  Data rootValue = *KeyedArchiver::archivedDataWithRootValue(Value(Array{Value("QQQQ")}));
  const std::string_view marker = "QQQQ";
  auto at = std::search(rootValue.begin(), rootValue.end(), marker.begin(), marker.end());
  ASSERT_NE(at, rootValue.end());
  std::copy_n("\xC3\x28\xFF\xFE", 4, at);
  EXPECT_FALSE(KeyedUnarchiver::unarchiveRootValue(rootValue).ok());
}

TEST(ArchiveTest, EveryTruncationFailsAndNoBitFlipCrashes) {
  const Data good = archived(*fullRecord());
  const ClassSet allowed = ClassSet::of<Record, Child>();
  // Covers each length from 0 up to one byte short of the whole. Property-list readers find the
  // trailer in the last 32 bytes, so even a single missing byte shifts everything it says.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    Data prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    auto decoded = KeyedUnarchiver::unarchiveObject(prefix, allowed);
    ASSERT_FALSE(decoded.ok()) << "cut at " << cut;
    EXPECT_EQ(decoded.error().domain(), kErrorDomain);
  }
  for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
    Data flipped = good;
    // Flips one bit per round: bit 19 is bit 3 of byte 2, as 19 / 8 = 2 and 19 % 8 = 3, giving the
    // mask 8.
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto decoded = KeyedUnarchiver::unarchiveObject<Record>(flipped, allowed);
    // Either outcome is accepted, since a flip may only turn one letter of a name into another and
    // leave a valid archive. What must hold is that success comes with an object and failure with
    // an error from the archive's own domain.
    if (decoded.ok()) {
      EXPECT_NE(*decoded, nullptr);
    } else {
      EXPECT_EQ(decoded.error().domain(), kErrorDomain);
    }
  }
}

}  // namespace
}  // namespace platform::archive
