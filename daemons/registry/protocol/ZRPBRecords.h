// Every peer record of the registry daemon: the records exchanged with the paired wrist
// device over the device-to-device messaging service (class-A, class-C, class-D and cloud
// links) and the values of the Bluetooth LE migration characteristics.
//
// What every record class offers, and what it guarantees:
// - Accessors named after the field. An optional scalar has a presence flag: setX() sets
//   the value and the flag, setHasX() changes the flag alone, x() returns the stored value
//   whatever the flag (zero in a new record). An optional string, bytes or embedded record
//   is present exactly when it is not empty (hasX() tests that). A required field has no
//   flag: it is always written, compared, hashed and shown. A repeated field has
//   clearX(), addX(), xCount(), xAtIndex() and xType().
// - writeTo() writes fields in ascending field number: required always, optional when
//   present, repeated once per element. A record with nothing to write encodes to zero
//   bytes. A required string that is empty is written as "".
// - readFrom() reads until the end of its range or an error, as a standard reader does: a
//   known field is read only when its tag carries its declared wire type (any other is an
//   unknown field), unknown fields are skipped by wire type, a later occurrence of a scalar,
//   string or bytes field replaces the earlier one, an embedded record merges into the
//   earlier one and a repeated field appends. Undecodable data (cut-off values, lengths past
//   the end, an end-group tag outside a group, an embedded record that fails, a field that
//   cannot be skipped, a missing required field, more elements than the decoding budget
//   allows) gives false, and fields read before the failure keep their values. A record
//   that fails to read is never to be acted on.
// - copy() is deep; copyTo() shares embedded records and replaces the other's repeated
//   field only when this one has elements; mergeFrom() takes over present scalars, strings
//   and bytes, merges embedded records into existing ones and appends repeated elements.
// - isEqual() needs exactly the same class; a cleared presence flag hides its stored value
//   from equality and hash alike. hash() is for use within one process only.
// - dictionaryRepresentation() is for logs: one entry per present field keyed by field
//   name ("UUIDValue" for uUIDValue). Key material and property contents show as
//   "<private>", so a logged record never carries a secret or a device property's value.
#pragma once

#include "daemons/registry/protocol/ZRPBBTMigration.h"
#include "daemons/registry/protocol/ZRPBDeviceWillUnpair.h"
#include "daemons/registry/protocol/ZRPBMigration.h"
#include "daemons/registry/protocol/ZRPBPairingMode.h"
#include "daemons/registry/protocol/ZRPBPing.h"
#include "daemons/registry/protocol/ZRPBProperties.h"
#include "daemons/registry/protocol/ZRPBPropertyValue.h"
#include "daemons/registry/protocol/ZRPBWatchMigrationCompletionRequest.h"
