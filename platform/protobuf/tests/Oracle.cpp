/*
 * Copies records field by field between the hand-written example classes and the protobuf
 * generated messages, in both directions. Presence travels with the value: an optional field is
 * set on the destination only when the source has it, so a present zero or empty string stays
 * distinct from an absent one. The device-property overloads hand the embedded record to the
 * scalars overloads and call themselves for children, so one call converts a whole tree. The
 * toOracle functions clear nothing in the message they receive, so callers pass a fresh one.
 */
#include "platform/protobuf/tests/Oracle.h"

namespace platform::protobuf::testing {

void toOracle(const TestScalars& r, fixture::Scalars& m) {
  if (r.i32.has()) m.set_i32(r.i32.value());
  if (r.i64.has()) m.set_i64(r.i64.value());
  if (r.u32.has()) m.set_u32(r.u32.value());
  if (r.u64.has()) m.set_u64(r.u64.value());
  if (r.s32.has()) m.set_s32(r.s32.value());
  if (r.s64.has()) m.set_s64(r.s64.value());
  if (r.flag.has()) m.set_flag(r.flag.value());
  // Only declared enum values: the generated setter asserts on any other.
  if (r.kind.has()) m.set_kind(static_cast<fixture::Kind>(r.kind.value()));
  if (r.f32.has()) m.set_f32(r.f32.value());
  if (r.f64.has()) m.set_f64(r.f64.value());
  if (r.sf32.has()) m.set_sf32(r.sf32.value());
  if (r.sf64.has()) m.set_sf64(r.sf64.value());
  if (r.real32.has()) m.set_real32(r.real32.value());
  if (r.real64.has()) m.set_real64(r.real64.value());
  if (r.text) m.set_text(*r.text);
  if (r.blob) m.set_blob(std::string(r.blob->begin(), r.blob->end()));
  if (r.far.has()) m.set_far(r.far.value());
}

void toOracle(const TestDeviceProperty& r, fixture::DeviceProperty& m) {
  // Required and without a presence flag in the record, so it is set unconditionally; a false
  // still reaches the wire.
  m.set_complete(r.complete());
  if (r.name()) m.set_name(*r.name());
  if (r.hasRevision()) m.set_revision(r.revision());
  if (r.payload()) m.set_payload(std::string(r.payload()->begin(), r.payload()->end()));
  if (r.hasBornOn()) m.set_bornon(r.bornOn());
  if (r.hasWeight()) m.set_weight(r.weight());
  // mutable_scalars() marks the field present even if the nested call then sets nothing, which
  // keeps an empty embedded record from vanishing.
  if (r.scalars()) toOracle(*r.scalars(), *m.mutable_scalars());
  for (const auto& child : r.children()) toOracle(*child, *m.add_children());
}

std::shared_ptr<TestScalars> fromOracle(const fixture::Scalars& m) {
  auto r = std::make_shared<TestScalars>();
  if (m.has_i32()) r->i32.set(m.i32());
  if (m.has_i64()) r->i64.set(m.i64());
  if (m.has_u32()) r->u32.set(m.u32());
  if (m.has_u64()) r->u64.set(m.u64());
  if (m.has_s32()) r->s32.set(m.s32());
  if (m.has_s64()) r->s64.set(m.s64());
  if (m.has_flag()) r->flag.set(m.flag());
  if (m.has_kind()) r->kind.set(m.kind());
  if (m.has_f32()) r->f32.set(m.f32());
  if (m.has_f64()) r->f64.set(m.f64());
  if (m.has_sf32()) r->sf32.set(m.sf32());
  if (m.has_sf64()) r->sf64.set(m.sf64());
  if (m.has_real32()) r->real32.set(m.real32());
  if (m.has_real64()) r->real64.set(m.real64());
  if (m.has_text()) r->text = m.text();
  if (m.has_blob()) r->blob = Data(m.blob().begin(), m.blob().end());
  if (m.has_far()) r->far.set(m.far());
  return r;
}

std::shared_ptr<TestDeviceProperty> fromOracle(const fixture::DeviceProperty& m) {
  auto r = std::make_shared<TestDeviceProperty>();
  // There is no has_complete() test: when the field is absent the getter yields its default, and
  // the record has no way to hold the difference.
  r->setComplete(m.complete());
  if (m.has_name()) r->setName(m.name());
  if (m.has_revision()) r->setRevision(m.revision());
  if (m.has_payload()) r->setPayload(Data(m.payload().begin(), m.payload().end()));
  if (m.has_bornon()) r->setBornOn(m.bornon());
  if (m.has_weight()) r->setWeight(m.weight());
  if (m.has_scalars()) r->setScalars(fromOracle(m.scalars()));
  for (const auto& child : m.children()) r->addChildren(fromOracle(child));
  return r;
}

}  // namespace platform::protobuf::testing
